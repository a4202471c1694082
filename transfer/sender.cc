#include "transfer/sender.h"
// Placeholder until the sender lands.
void SendFile() {}
