// The receiving side of a transfer.
#pragma once
void ReceiveFile();
// Reads and drops bytes until the line has been quiet for a second.
void DrainLine();
