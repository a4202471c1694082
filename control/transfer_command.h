// ALT S: the transfer of one file, at both ends.
//
// Principles of operation. The key reaches both ends, so the command runs
// at both at about the same time. Each end builds its local path from its
// own copy of the form and decides from its role and the direction whether
// it sends or receives. The receiving end asks before it replaces an
// existing file (ten FileExistsMarks make the sender ask the same question)
// and receives into a fresh file beside the target, which takes the
// target's place only when the transfer completed: a failed or cancelled
// transfer leaves the old file exactly as it was and no partial file
// behind, also when the process ends in the middle of it, however it
// ends (the fresh file has no name until it is put in place). After the
// engine returns, an end that gave up runs the cancel exchange and relays
// its last status; an end whose partner gave up acknowledges and drains the
// cancel pairs. The command leaves both abort flags clear, the file closed
// and the decoder in step with the line.
#pragma once
#include <cstdint>

#include "dos/dos_file.h"
#include "pc/process.h"

namespace control {

struct TransferCommandState {
  // The file a received file replaces; transferFile is then the fresh file
  // beside it that the receiver writes.
  pc::DosFile receiveTarget;
  // The receiver is writing transferFile: a way out now removes it.
  bool receiving = false;
  void Reset();  // no target, no reception
};
extern TransferCommandState transferCommand;

// The first step of the way out (ExitHandler): a reception in progress
// loses its partial file. Does nothing otherwise.
void RemovePartialReception();
// The ALT S case of RunCommand.
void TransferCommand();

// Builds filePath from this end's path field and the File Name field.
void BuildFilePath();
// True when this end sends the file (its role and the direction).
bool IsSendingEnd();
// The remembered byte the line decoder continues with after a transfer.
uint8_t DecoderByteAfterTransfer(uint16_t lastValue);

}  // namespace control
