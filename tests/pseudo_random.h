// Pseudo-random data for tests and benchmarks: the same bytes for the same
// seed on every platform and compiler, so a failing case runs again exactly
// as it failed.
//
// Principles of operation. One linear congruential generator (the
// constants of the C standard's sample rand()); each step's bits 16..23 are
// the next byte, since an LCG's low bits repeat with short periods. Fast
// and small, and not for anything that must be unpredictable.
#pragma once
#include <cstddef>
#include <cstdint>

namespace testdata {

class PseudoRandom {
 public:
  explicit PseudoRandom(uint32_t seed) : state_(seed) {}
  // The next byte of the sequence.
  uint8_t NextByte() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<uint8_t>(state_ >> 16);
  }

 private:
  uint32_t state_;
};

// count bytes from seed, in any container of byte-sized elements
// (std::string, std::vector<char>, std::vector<uint8_t>).
template <typename Bytes>
Bytes PseudoRandomBytes(size_t count, uint32_t seed) {
  PseudoRandom random(seed);
  Bytes bytes(count, 0);
  for (auto& byte : bytes) byte = static_cast<typename Bytes::value_type>(random.NextByte());
  return bytes;
}

}  // namespace testdata
