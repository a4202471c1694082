// Fuzz target: the receiving side of a transfer, fed by a far end that the
// input plays (header, frames, EOT, abort bytes, silence) and by keys at
// this end, on the in-memory line and the virtual clock.
//
// Properties checked: no crash or sanitizer report; never more bytes in the
// file than the header announced, and exactly that many when the transfer
// ended without an abort; after the far end has gone quiet, the receiver
// either returns within its own time-outs or keeps asking for a header (the
// one wait that has no limit), and once the cable is pulled it ends within
// the carrier's grace.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "control/form.h"
#include "dos/dos_file.h"
#include "fuzz/fresh_program.h"
#include "fuzz/peer_script.h"
#include "fuzz/scratch_drives.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/testing.h"
#include "transfer/block_format.h"
#include "transfer/receiver.h"
#include "transfer/status_line.h"

namespace {

constexpr int kPort = 1;
constexpr const char* kFileName = "A.B";
// The longest the receiver may go on after the far end fell silent, other
// than by asking for a header again: ten timeouts of frames or of header
// names, each up to three seconds, with their quiet-line drains.
constexpr uint64_t kOwnTimeoutsMs = 60'000;
// Asking for a header is the one wait without a limit; after this many
// requests into silence the receiver is plainly in it, and the cable is
// pulled rather than waiting out kOwnTimeoutsMs.
constexpr int kHeaderRequestsIntoSilence = 3;
// Carrier grace (1 s) and one more read.
constexpr uint64_t kEndAfterCableMs = 5'000;

[[noreturn]] void Fail(const char* what, uint64_t nowMs) {
  std::fprintf(stderr, "receiver_fuzz: %s (virtual time %llu ms)\n", what,
               static_cast<unsigned long long>(nowMs));
  std::abort();
}

void StartFresh() {
  fuzz::StartFreshPlover();
  if (!serial::OpenPort(kPort)) Fail("the in-memory port did not open", 0);
  console::SetWindow(19, 10, 63, 18);
  for (control::FieldText& field : control::form.fieldText)
    field.Assign(std::string(transfer::kHeaderNameBytes, ' '));
  std::string name = kFileName;
  control::FieldOfRow(control::kFileNameRow)
      .Assign(name + std::string(transfer::kHeaderNameBytes - name.size(), ' '));
  control::form.editLine.CopyFrom(control::FieldOfRow(control::kFileNameRow));
  control::form.cursorColumn = 14;
  pc::Assign(transfer::blockFormat.transferFile, std::string("C:\\") + kFileName);
  pc::Rewrite(transfer::blockFormat.transferFile);
  if (pc::IoResult() != 0) Fail("the file to receive into could not be created", 0);
}

long long SizeOnDisk(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::ScratchDrives& drives = fuzz::SetUpScratchDrives();
  fuzz::EnterDriveC();
  StartFresh();
  fuzz::PeerScript script(data, size);
  int headerRequests = 0;  // sent since the far end fell silent
  uint64_t cablePulledMs = 0;
  script.onProgramSends = [&script, &headerRequests](uint8_t b) {
    if (script.QuietForMs() == 0) return;
    if (b == serial::kHeaderRequest) {
      ++headerRequests;
    } else if (script.QuietForMs() > kOwnTimeoutsMs) {
      Fail("still busy past its own time-outs after the far end fell silent", pc::test::NowMs());
    } else {
      headerRequests = 0;
    }
  };
  script.onClockAdvance = [&script, &headerRequests, &cablePulledMs](uint64_t nowMs) -> uint64_t {
    uint64_t quietMs = script.QuietForMs();
    if (quietMs == 0) headerRequests = 0;
    if (!script.CablePulled()) {
      if (quietMs < kOwnTimeoutsMs && headerRequests < kHeaderRequestsIntoSilence) {
        return nowMs + (kOwnTimeoutsMs - quietMs);
      }
      script.PullCable();
      cablePulledMs = nowMs;
    }
    if (nowMs > cablePulledMs + kEndAfterCableMs)
      Fail("did not end after the cable was pulled", nowMs);
    return cablePulledMs + kEndAfterCableMs + 1;
  };
  script.Attach(kPort);

  bool returned = true;
  try {
    transfer::ReceiveFile();
  } catch (const pc::test::ProcessEnded&) {
    returned = false;  // the carrier was lost
  }
  bool aborted = serial::linkState.localAbort || serial::linkState.peerAbort;
  uint32_t announced = transfer::statusLine.fileSize;
  pc::Close(transfer::blockFormat.transferFile);
  pc::IoResult();
  serial::ClosePort();

  long long stored = SizeOnDisk(drives.driveC + "/" + kFileName);
  if (stored > static_cast<long long>(announced)) Fail("more bytes stored than announced", 0);
  if (returned && !aborted && stored != static_cast<long long>(announced)) {
    Fail("a transfer without an abort left a file of another size than announced", 0);
  }
  fuzz::ClearDrives();
  fuzz::LeaveDriveC();
  return 0;
}
