#include "transfer/status_line.h"
// Placeholder until the status line lands.
uint16_t errorCount = 0;
uint16_t lastStatus = 0;
uint16_t ioResult = 0;
uint32_t fileSize = 0;
uint16_t blockCount = 0;
std::string_view StatusText(uint16_t) { return ""; }
void ShowStatus(uint16_t) {}
void ShowErrorLine(std::string_view) {}
void ShowIoError() {}
void ShowFileSize() {}
