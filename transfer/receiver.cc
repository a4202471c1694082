#include "transfer/receiver.h"
// Placeholder until the receiver lands.
void ReceiveFile() {}
void DrainLine() {}
