#include "control/transfer_command.h"
// Placeholder until the transfer command lands.
void TransferCommand() {}
