// The sending side of a transfer.
#pragma once
void SendFile();
