// engine_peer: one end of a file transfer made by the block engines alone,
// without the transfer window's key loop. The two-process test and the
// benchmark run two of these, one on each side of a pseudo-terminal pair.
//
//   engine_peer send NAME HOSTFILE      sends HOSTFILE under the name NAME
//   engine_peer receive NAME HOSTFILE   receives NAME into HOSTFILE
//
// HOSTFILE's folder is drive C:. COM1 is wired by PLOVER_COM1. The screen
// is the headless console (nothing is drawn). Prints one line: the final status, its text and the
// flags; ends with 0 when the transfer completed, 1 when it did not, 2 on bad usage.
#include <cstdio>
#include <string>
#include <string_view>

#include "console/console.h"
#include "control/form.h"
#include "control/startup.h"
#include "dos/dos_file.h"
#include "dos/drive.h"
#include "dos/replacement.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/process.h"
#include "transfer/block_format.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_line.h"

namespace {

// The host file's folder becomes drive C:; the file is then C:\NAME on it.
bool MountFolderOf(const std::string& hostFile, std::string& dosName) {
  size_t slash = hostFile.rfind('/');
  std::string folder = slash == 0 ? "/" : hostFile.substr(0, slash);
  std::string error;
  if (!pc::MountDrive('C', folder, error)) {
    std::fprintf(stderr, "engine_peer: %s\n", error.c_str());
    return false;
  }
  dosName = "C:\\" + hostFile.substr(slash + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 ||
      (std::string_view(argv[1]) != "send" && std::string_view(argv[1]) != "receive") ||
      std::string_view(argv[2]).size() > transfer::kHeaderNameBytes || argv[3][0] != '/') {
    std::fprintf(stderr, "usage: engine_peer send|receive NAME /ABSOLUTE/HOSTFILE\n");
    return 2;
  }
  bool sending = std::string_view(argv[1]) == "send";
  console::test::UseHeadless();
  control::ConnectUnits();
  console::SetWindow(19, 10, 63, 18);
  std::string name = argv[2];
  name.resize(transfer::kHeaderNameBytes, ' ');  // as the form keeps the File Name field
  control::FieldOfRow(control::kFileNameRow).Assign(name);
  std::string dosName;
  if (!MountFolderOf(argv[3], dosName)) return 2;
  pc::Assign(transfer::blockFormat.transferFile, dosName);
  if (!serial::OpenPort(1)) {
    std::fprintf(stderr, "engine_peer: COM1 cannot be opened\n");
    return 1;
  }
  if (sending) {
    pc::Reset(transfer::blockFormat.transferFile);
    transfer::statusLine.ioResult = pc::IoResult();
    if (transfer::statusLine.ioResult == 0) {
      transfer::statusLine.fileSize = pc::FileSize(transfer::blockFormat.transferFile);
      transfer::SendFile();
    } else {
      serial::linkState.localAbort = true;
      transfer::statusLine.lastStatus = serial::IoResultStatus(transfer::statusLine.ioResult);
    }
  } else {
    // Received into a replacement beside the file, which takes the file's
    // place only when the transfer completed: a partial file never stays
    // behind, also when this process is killed.
    pc::DosFile target;
    pc::Assign(target, dosName);
    pc::RewriteBeside(transfer::blockFormat.transferFile, target);
    transfer::statusLine.ioResult = pc::IoResult();
    if (transfer::statusLine.ioResult == 0) {
      transfer::ReceiveFile();
    } else {
      serial::linkState.localAbort = true;
      transfer::statusLine.lastStatus = serial::IoResultStatus(transfer::statusLine.ioResult);
    }
    pc::Close(transfer::blockFormat.transferFile);
    pc::IoResult();
    bool placed = false;
    if (transfer::statusLine.ioResult == 0 && !serial::linkState.localAbort &&
        !serial::linkState.peerAbort) {
      pc::ReplaceFile(transfer::blockFormat.transferFile, target);
      transfer::statusLine.ioResult = pc::IoResult();
      placed = transfer::statusLine.ioResult == 0;
      if (!placed) {
        serial::linkState.localAbort = true;
        transfer::statusLine.lastStatus = serial::IoResultStatus(transfer::statusLine.ioResult);
      }
    }
    if (!placed) pc::Erase(transfer::blockFormat.transferFile);
  }
  pc::Close(transfer::blockFormat.transferFile);
  pc::IoResult();
  serial::ClosePort();
  bool complete = transfer::statusLine.lastStatus == serial::kStatusComplete &&
                  !serial::linkState.localAbort && !serial::linkState.peerAbort;
  std::printf("%s: status %u \"%.*s\"%s%s\n", argv[1], transfer::statusLine.lastStatus,
              static_cast<int>(transfer::StatusText(transfer::statusLine.lastStatus).size()),
              transfer::StatusText(transfer::statusLine.lastStatus).data(),
              serial::linkState.localAbort ? " localAbort" : "",
              serial::linkState.peerAbort ? " peerAbort" : "");
  // Through the virtual PC's end, like every program on it: the line's last
  // bytes (the final ACK) go out before the process ends.
  pc::Halt(complete ? 0 : 1);
}
