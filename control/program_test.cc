#include "control/program.h"

#include <gtest/gtest.h>

#include "control/form.h"
#include "control/script.h"
#include "control/startup.h"
#include "control/transfer_command.h"
#include "control/transfer_window.h"
#include "link/link_messages.h"
#include "link/reactions.h"
#include "link/serial_port.h"
#include "pc/testing.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_line.h"

namespace control {
namespace {

void Scribble() {
  serial::serialPort.portOpen = true;
  serial::serialPort.ringHead = 7;
  serial::linkState = {true, true, true, 0x5A, 0x41};
  transfer::statusLine = {9, 13, 101, 4096, 4};
  transfer::blockFormat.crcAccumulator = 0x1234;
  transfer::senderState.attemptCount = 9;
  transfer::receiverState.badBlock = true;
  form.currentRow = 3;
  form.cursorColumn = 40;
  form.insertMode = true;
  form.currentKey = 'Y';
  startup.portNumber = 2;
  startup.exitHandlerStarted = true;
  transferCommand.receiving = true;
  transfer::progress.running = true;
  scriptPlan.fileCount = 3;
  scriptMessage.Assign("refused");
  transfer::formAccess = {};
  serial::linkReactions = {};
  linkStatusWatch.seen = nullptr;
}

// A test that left any unit's state behind must not leak it into the next:
// the one reset brings back every value a fresh process starts with,
// including those no fixture used to reset by hand.
TEST(ResetProgramTest, EveryUnitStartsAsAFreshProcessDoes) {
  pc::test::Reset();
  Scribble();
  ResetProgram();
  EXPECT_FALSE(serial::serialPort.portOpen);
  EXPECT_EQ(serial::serialPort.ringHead, serial::serialPort.ringTail);
  EXPECT_FALSE(serial::linkState.localAbort);
  EXPECT_FALSE(serial::linkState.peerAbort);
  EXPECT_FALSE(serial::linkState.remoteToHost) << "HOST > REMOTE until a direction pair";
  EXPECT_EQ(serial::linkState.previousLineByte, 0x00);
  EXPECT_EQ(serial::linkState.lastReceived, serial::kTimedOut);
  EXPECT_EQ(transfer::statusLine.errorCount, 0);
  EXPECT_EQ(transfer::statusLine.lastStatus, 0);
  EXPECT_EQ(transfer::statusLine.ioResult, 0);
  EXPECT_EQ(transfer::statusLine.fileSize, 0u);
  EXPECT_EQ(transfer::blockFormat.crcAccumulator, 0);
  EXPECT_EQ(transfer::blockFormat.transferFile.fd, -1);
  EXPECT_EQ(transfer::senderState.attemptCount, 0);
  EXPECT_FALSE(transfer::receiverState.badBlock);
  EXPECT_EQ(form.currentRow, 1);
  EXPECT_EQ(form.cursorColumn, 14);
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(form.currentKey, 0);
  EXPECT_EQ(startup.portNumber, 1);
  EXPECT_FALSE(startup.exitHandlerStarted);
  EXPECT_FALSE(transferCommand.receiving);
  EXPECT_FALSE(transfer::progress.running);
  EXPECT_EQ(scriptPlan.fileCount, 0);
  EXPECT_TRUE(scriptMessage.view().empty());
  EXPECT_EQ(transfer::formAccess.placeCursor, &PlaceFormCursor) << "the units are connected again";
  EXPECT_EQ(serial::linkReactions.exitHandler, &ExitHandler);
  EXPECT_NE(linkStatusWatch.seen, nullptr) << "the scripted run's watch is back to its default";
}

}  // namespace

namespace {

// The objects are static: a process starts with their default values, with
// no Reset run. Those must be the values Reset gives, or the first transfer
// of a real run would leave the decoder on a wrong byte (lastReceived 0 in
// place of "nothing received" turned the next extended key into a key FFh).
TEST(ProgramStartTest, AProcessStartsWithTheValuesResetGives) {
  const serial::LinkState link;
  EXPECT_EQ(link.lastReceived, serial::kTimedOut);
  EXPECT_EQ(link.previousLineByte, 0x00);
  EXPECT_FALSE(link.remoteToHost);
  const FormState formAtStart;
  EXPECT_EQ(formAtStart.currentRow, 1);
  EXPECT_EQ(formAtStart.cursorColumn, 14);
  const StartupState startupAtStart;
  EXPECT_EQ(startupAtStart.portNumber, 1);
  EXPECT_EQ(startupAtStart.exitHandlerCode, pc::kExitCodes.quit);
}

}  // namespace
}  // namespace control
