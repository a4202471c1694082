// The version the four programs report (--version) and the manual pages
// carry. One number for the whole release: the programs are made to work
// together and are installed together.
#pragma once
#include <string_view>

namespace pc {

inline constexpr std::string_view kVersion = "1.0.0";

}  // namespace pc
