// For tests of the file layer: host files read and written directly, beside
// the DOS files under test.
#pragma once
#include <fstream>
#include <sstream>
#include <string>

namespace pc::test {

inline std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteHostFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

}  // namespace pc::test
