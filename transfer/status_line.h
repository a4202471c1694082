// The status area of the transfer window and the message tables through
// which the whole program reports.
#pragma once
#include <cstdint>
#include <string_view>

extern uint16_t errorCount;  // shown after "Errors:"
extern uint16_t lastStatus;  // last status shown, or 30 + an I/O result
extern uint16_t ioResult;    // result of the last file operation
extern uint32_t fileSize;    // bytes of the file being transferred
extern uint16_t blockCount;  // blocks of fileSize, set by ShowFileSize

enum StatusCode : uint16_t {
  kStatusUnableToSync = 1,
  kStatusNakInSector = 2,
  kStatusTimeoutInSector = 3,
  kStatusAnotherC = 4,
  kStatusNoAckOnSector = 5,
  kStatusNoAckOnEot = 6,
  kStatusComplete = 7,
  kStatusTimeout = 8,
  kStatusNamesDiffer = 9,
  kStatusNoStartingSoh = 10,
  kStatusAborted = 11,
  kStatusShortBlock = 12,
  kStatusCrcError = 13,
  kStatusDuplicate = 14,
  kStatusSyncError = 15,
  kStatusSectorNumber = 16,
  kStatusAborting = 17,
  kStatusEmpty = 18,
  kStatusFileExists = 19,
  kStatusAbortedByOther = 20,
  kStatusCarrierLost = 21,
};

std::string_view StatusText(uint16_t code);
void ShowStatus(uint16_t code);
void ShowErrorLine(std::string_view text);
void ShowIoError();
void ShowFileSize();
