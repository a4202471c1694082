#include "fuzz/fresh_program.h"

#include "console/testing.h"
#include "control/form.h"
#include "control/startup.h"
#include "link/link_messages.h"
#include "pc/testing.h"
#include "transfer/status_line.h"

namespace fuzz {

void StartFreshPlover() {
  pc::test::Reset();
  ConnectUnits();
  console::test::UseHeadless();
  pc::test::WireMemoryLine(1);
  localAbort = false;
  peerAbort = false;
  remoteToHost = false;
  previousLineByte = 0;
  lastReceived = 256;
  errorCount = 0;
  lastStatus = 0;
  ioResult = 0;
  fileSize = 0;
  insertMode = false;
  currentKey = 0;
  currentRow = kFileNameRow;
  transferFile = pc::DosFile();
}

}  // namespace fuzz
