/*
 * Checks the CRC against fixed values and against a bit-at-a-time form of its definition, the
 * block count at its edges, and the byte, block-number and key-abort operations on the test
 * fixture's port, console and form. CRC cases fold bytes into a local value starting at 0; the
 * fixture cases use the shared crcAccumulator, so each of them sets it to 0 first.
 */
#include "transfer/block_format.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine_testing.h"

namespace transfer {
namespace {

using engine_test::Bytes;
using engine_test::EngineTest;
using engine_test::kPort;

struct CrcCase {
  const char* what;
  Bytes data;
  uint16_t crc;
};

TEST(Crc, MatchesTheKnownValuesOfXmodemCrc) {
  const std::string digits = "123456789";
  const CrcCase cases[] = {
      {"nothing", {}, 0x0000},
      {"the digits 1 to 9", Bytes(digits.begin(), digits.end()), 0x31C3},
      {"1024 zero bytes", Bytes(1024, 0), 0x0000},
      {"the letter A", {'A'}, 0x58E5},
      {"one FFh byte", {0xFF}, 0x1EF0},
  };
  // Each case starts from 0, the start value the header prescribes; with that start a run of zero
  // bytes keeps the CRC at 0, since table entry 0 is 0.
  for (const CrcCase& c : cases) {
    uint16_t crc = 0;
    for (uint8_t b : c.data) crc = UpdateCrc(crc, b);
    EXPECT_EQ(crc, c.crc) << c.what;
  }
}

// The polynomial applied one bit at a time, as the CRC is defined.
uint16_t CrcBitByBit(uint16_t crc, uint8_t value) {
  // XORing the byte into the high half first and shifting eight times gives the same result as the
  // table look-up indexed by (crc >> 8) ^ value.
  crc ^= static_cast<uint16_t>(value << 8);
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                         : static_cast<uint16_t>(crc << 1);
  return crc;
}

// Exhaustive: all 65536 CRC values times all 256 bytes, 16777216 pairs, so no table entry can be
// wrong unnoticed.
TEST(Crc, FoldsEveryByteIntoEveryCrcValueAsTheBitByBitDefinitionDoes) {
  int differing = 0;
  for (uint32_t crc = 0; crc <= 0xFFFF; ++crc)
    for (uint32_t value = 0; value <= 0xFF; ++value)
      if (UpdateCrc(static_cast<uint16_t>(crc), static_cast<uint8_t>(value)) !=
          CrcBitByBit(static_cast<uint16_t>(crc), static_cast<uint8_t>(value)))
        ++differing;
  EXPECT_EQ(differing, 0);
}

// Size 0 is special-cased because size - 1 would wrap; otherwise ((size - 1) >> 10) + 1, e.g.
// 300000 gives 299999 >> 10 = 292, plus 1 is 293, and 0xFFFFFFFF gives 4194303 + 1.
TEST(BlocksForSize, CountsWholeBlocksInThirtyTwoBits) {
  const struct {
    uint32_t size;
    uint32_t blocks;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1023, 1},
      {1024, 1},
      {1025, 2},
      {2048, 2},
      {300000, 293},
      {65535u * 1024, 65535},
      {65535u * 1024 + 1, 65536},
      {0xFFFFFFFFu, 4194304},
  };
  for (const auto& c : cases) EXPECT_EQ(BlocksForSize(c.size), c.blocks) << c.size;
}

class ByteOperations : public EngineTest {};

TEST_F(ByteOperations, SendByteWithCrcFoldsTheByteInAndSendsIt) {
  blockFormat.crcAccumulator = 0;
  for (char c : std::string("123456789")) SendByteWithCrc(static_cast<uint8_t>(c));
  EXPECT_EQ(blockFormat.crcAccumulator, 0x31C3);
  EXPECT_EQ(pc::test::TakeSent(kPort), Bytes({'1', '2', '3', '4', '5', '6', '7', '8', '9'}));
}

TEST_F(ByteOperations, ReceiveByteWithCrcFoldsBytesAndLeavesTheCrcAloneOnATimeout) {
  pc::test::PeerSends(kPort, {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  blockFormat.crcAccumulator = 0;
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ReceiveByteWithCrc(1), '1' + i);
  EXPECT_EQ(blockFormat.crcAccumulator, 0x31C3);
  // A timeout comes back as 256, above any byte value, and is not folded, so the CRC still equals
  // the nine digits' value.
  EXPECT_EQ(ReceiveByteWithCrc(1), 256);
  EXPECT_EQ(blockFormat.crcAccumulator, 0x31C3);
}

TEST_F(ByteOperations, ShowBlockNumberClearsTheFieldAndWritesAtColumnFifteen) {
  ShowBlockNumber(123456);
  // Writing a short number after a long one shows the field was blanked: "7" followed by seven
  // spaces, with no digits of 123456 left over.
  ShowBlockNumber(7);
  EXPECT_EQ(engine_test::WindowRow(5).substr(14, 8), "7       ");
  // The cursor ends at the form's current row and column, not after the number.
  EXPECT_EQ(console::test::CursorScreenX(), 19 + control::form.cursorColumn - 1);
  EXPECT_EQ(console::test::CursorScreenY(), 10 + control::form.currentRow - 1);
}

TEST_F(ByteOperations, KeyAbortTakesEveryKeyButAbortsOnlyOnCtrlXOrCtrlK) {
  const struct {
    uint8_t key;
    bool aborts;
  } cases[] = {{'a', false}, {0x1B, false}, {0x18, true}, {0x0B, true}};
  for (const auto& c : cases) {
    serial::linkState.localAbort = false;
    console::test::PressKeys(std::vector<uint8_t>{c.key});
    EXPECT_EQ(KeyAbort(), c.aborts) << int(c.key);
    // Every key is consumed, Escape and 'a' included, even when it does not abort.
    EXPECT_EQ(console::test::KeysWaiting(), 0u);
    EXPECT_EQ(serial::linkState.localAbort, c.aborts);
    EXPECT_EQ(pc::test::TakeSent(kPort), c.aborts ? Bytes{0x0B} : Bytes{}) << int(c.key);
    if (c.aborts) {
      EXPECT_EQ(statusLine.lastStatus, serial::kStatusAborted);
    }
  }
  // With no key waiting KeyAbort returns before reading, so nothing is taken or sent.
  EXPECT_FALSE(KeyAbort());  // no key: nothing read, nothing sent
}

}  // namespace
}  // namespace transfer
