#include "kestrel/console.h"

#include <cstdio>

#include "dos/text.h"
#include "pc/ascii.h"

namespace kestrel {

namespace {

constexpr uint8_t kDelete = 0x7F;
constexpr uint8_t kFirstPrintable = 0x20;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The next word of text from pos on (blanks skipped), upper-cased.
std::string NextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  std::string word;
  while (pos < text.size() && !IsBlank(text[pos])) {
    char c = text[pos++];
    word.push_back(pc::UpperCase(c));
  }
  return word;
}

}  // namespace

Verdict JudgeLine(std::string_view line) {
  size_t pos = 0;
  std::string first = NextWord(line, pos);
  if (first.empty()) return Verdict::kEmpty;
  std::string second = NextWord(line, pos);
  std::string third = NextWord(line, pos);
  if (first == "PLOVER" && second == "HOST" && third.empty()) return Verdict::kLaunch;
  return Verdict::kRefused;
}

bool FeedByte(LineEditor& editor, uint8_t byte, std::string& echo) {
  if (byte == pc::kCarriageReturn) {
    echo += "\r\n";
    return true;
  }
  if (byte == pc::kBackspace || byte == kDelete) {
    if (editor.length > 0 && !editor.overlong) {
      --editor.length;
      echo += "\b \b";
    }
    return false;
  }
  // Any other byte that cannot be typed on a command line (a control byte,
  // one from 80h up) is noise: what was typed before it is dropped and the
  // line starts again after it. Nothing of it is echoed.
  if (byte < kFirstPrintable || byte >= kDelete) {
    Clear(editor);
    return false;
  }
  if (editor.length >= kMaxLine) {
    if (!editor.overlong) echo += static_cast<char>(pc::kBell);
    editor.overlong = true;
    return false;
  }
  editor.chars[editor.length++] = static_cast<char>(byte);
  echo += static_cast<char>(byte);
  return false;
}

Verdict JudgeEditor(const LineEditor& editor) {
  if (editor.overlong) return Verdict::kTooLong;
  return JudgeLine(std::string_view(editor.chars, static_cast<size_t>(editor.length)));
}

void Clear(LineEditor& editor) {
  editor.length = 0;
  editor.overlong = false;
}

std::string Printable(std::string_view line) {
  std::string shown;
  for (char c : line) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F) {
      shown.push_back(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

}  // namespace kestrel
