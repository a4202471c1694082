// ALT S: the transfer of one file, at both ends.
#pragma once
void TransferCommand();
