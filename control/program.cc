/*
 * Puts every unit's state object and its upward calls back to their process-start values, then
 * connects the units again.
 */
#include "control/program.h"

#include "control/form.h"
#include "control/script.h"
#include "control/startup.h"
#include "control/transfer_command.h"
#include "link/link_messages.h"
#include "link/reactions.h"
#include "link/serial_port.h"
#include "transfer/block_format.h"
#include "transfer/form_access.h"
#include "transfer/progress_title.h"
#include "transfer/receiver.h"
#include "transfer/sender.h"
#include "transfer/status_line.h"

namespace control {

void ResetProgram() {
  serial::serialPort.Reset();
  serial::linkState.Reset();
  transfer::statusLine.Reset();
  transfer::blockFormat.Reset();
  transfer::senderState.Reset();
  transfer::receiverState.Reset();
  form.Reset();
  startup.Reset();
  transferCommand.Reset();
  serial::linkReactions.Reset();
  transfer::formAccess.Reset();
  linkStatusWatch.Reset();
  transfer::progress.Reset();
  ResetScript();
  // ConnectUnits runs after every Reset, so no later Reset in this list can undo the connections
  // it makes.
  ConnectUnits();
}

}  // namespace control
