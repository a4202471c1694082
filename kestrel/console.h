// kestrel's console on the line: the one line being typed and its verdict.
//
// Principles of operation. kestrel answers the line like a minimal console:
// what arrives is echoed, a carriage return ends the line and the line is
// judged. The only command it runs is the launch command "PLOVER HOST" (any
// case, blanks around and between the words ignored); every other line is
// refused and never reaches a shell. The line is bounded: characters past
// kMaxLine are not kept and the line is refused as too long.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrel {

inline constexpr int kMaxLine = 80;
inline constexpr const char* kPrompt = "C:\\>";
inline constexpr const char* kRefusal = "Only PLOVER HOST can be run here";
inline constexpr const char* kTooLong = "Line too long";

enum class Verdict { kEmpty, kLaunch, kRefused, kTooLong };

struct LineEditor {
  char chars[kMaxLine] = {};
  int length = 0;
  bool overlong = false;
};

// The verdict on a finished line.
Verdict JudgeLine(std::string_view line);

// Takes one byte from the line; appends to echo what goes back on the line.
// Returns true when a carriage return finished the line (then the editor
// still holds it; Clear starts the next one).
bool FeedByte(LineEditor& editor, uint8_t byte, std::string& echo);
Verdict JudgeEditor(const LineEditor& editor);
void Clear(LineEditor& editor);

// The line as it may be shown on kestrel's terminal: printable ASCII as is,
// every other byte as \xHH, so that nothing from the line can drive the
// terminal.
std::string Printable(std::string_view line);

}  // namespace kestrel
