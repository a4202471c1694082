// The shared transfer form: its three fields, the edit line and cursor, the
// key in hand and the local path of the file being transferred.
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/dos_file.h"
#include "dos/text.h"
#include "link/link_messages.h"
#include "link/protocol.h"
#include "transfer/form_access.h"

namespace control {

using FieldText = pc::Text<34>;

// The key codes the form acts on: an extended key comes as kExtendedPrefix
// and then its scan code. The launch handshake and the scripted user type
// them as a person would.
enum FormKey : uint8_t {
  kExtendedPrefix = 0x00,
  kAltS = 0x1F,
  kAltD = 0x20,
  kHome = 0x47,
  kUp = 0x48,
  kLeft = 0x4B,
  kRight = 0x4D,
  kEnd = 0x4F,
  kDown = 0x50,
  kInsert = 0x52,
  kDelete = 0x53,
};

inline constexpr int kFileNameRow = 1;
inline constexpr int kHostPathRow = 2;
inline constexpr int kRemotePathRow = 3;

struct FormState {
  FieldText fieldText[3];      // rows 1..3 at indices 0..2; see FieldOfRow
  FieldText editLine;          // working copy of the row being edited
  uint16_t currentRow = 1;     // 1..3
  uint16_t cursorColumn = 14;  // 14..43 of the inner window
  bool insertMode = false;
  uint8_t currentKey = 0;
  pc::Text<80> filePath;  // the local path of the file being transferred
  // Empty fields, row 1, column 14, overwrite mode, no key, no path.
  void Reset();
};
extern FormState form;

inline FieldText& FieldOfRow(int row) {
  return form.fieldText[row - 1];
}

}  // namespace control
