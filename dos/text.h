// Length-prefixed texts of a fixed capacity, as the DOS programs keep them.
// Every assignment and append cuts at the capacity; nothing is allocated.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

namespace pc {

// The runtime's UpCase: a..z to A..Z, every other code as it is.
constexpr uint8_t UpperCase(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
constexpr char UpperCase(char c) {
  return static_cast<char>(UpperCase(static_cast<uint8_t>(c)));
}

template <int Capacity>
struct Text {
  static_assert(Capacity > 0 && Capacity <= 255);
  uint8_t length = 0;
  char chars[Capacity] = {};

  static constexpr int capacity = Capacity;
  std::string_view view() const { return std::string_view(chars, length); }
  // 1-based access, as positions are counted in the form.
  char& at(int position) { return chars[position - 1]; }
  char at(int position) const { return chars[position - 1]; }
  void Assign(std::string_view text) {
    length = static_cast<uint8_t>(text.size() < Capacity ? text.size() : Capacity);
    // An empty view may have no data at all, and memcpy must not see that.
    if (length > 0) std::memcpy(chars, text.data(), length);
  }
  void Append(std::string_view text) {
    for (char c : text) {
      if (length >= Capacity) break;
      chars[length++] = c;
    }
  }
  void Append(char c) {
    if (length < Capacity) chars[length++] = c;
  }
  // Sets the length; characters past the old length keep what they held.
  void SetLength(int newLength) {
    length =
        static_cast<uint8_t>(newLength < 0 ? 0 : (newLength > Capacity ? Capacity : newLength));
  }
  template <int Other>
  void CopyFrom(const Text<Other>& other) {
    Assign(other.view());
  }
  bool operator==(std::string_view text) const { return view() == text; }
};

}  // namespace pc
