/*
 * Checks ScriptExitCode over combinations of window reached, all files complete and halt code, and
 * checks FormatResultLine for a timed transfer and for an empty one.
 */
#include "control/script_report.h"

#include <cstdint>

#include "control/script_fixture.h"
#include "dos/text.h"

namespace control::test {
namespace {

TEST_F(ScriptTest, ExitCodeFollowsHowTheRunEnded) {
  struct Case {
    bool windowReached, allComplete;
    uint8_t haltCode, expected;
  };
  // A nonzero halt code passes through unchanged; with halt code 0, no window gives 2 and an
  // incomplete file gives 3.
  const Case cases[] = {
      {true, true, 0, 0},      {true, false, 0, 3},    {false, false, 0, 2},
      {true, false, 1, 1},     {true, true, 1, 1},     {false, false, 2, 2},
      {true, false, 143, 143}, {true, true, 130, 130}, {false, false, 143, 143},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScriptExitCode(c.windowReached, c.allComplete, c.haltCode), c.expected)
        << c.windowReached << c.allComplete << int(c.haltCode);
  }
}

TEST_F(ScriptTest, AResultLineGivesNameBytesSecondsRateAndOutcome) {
  ScriptFile file{};
  file.name.Assign("DATA.BIN");
  file.bytes = 300000;
  // 27410 ms prints as "27.4 s" (27 whole seconds, 410 / 100 = 4 tenths); the rate is 300000 *
  // 1000 / 27410 = 10944, truncated.
  file.milliseconds = 27410;
  pc::Text<255> line;
  FormatResultLine(file, "complete", line);
  EXPECT_EQ(line.view(), "DATA.BIN 300000 bytes 27.4 s 10944 bytes/s complete");
  file.bytes = 0;
  // Zero milliseconds gives a rate of 0 instead of a division by zero.
  file.milliseconds = 0;
  FormatResultLine(file, "File not found", line);
  EXPECT_EQ(line.view(), "DATA.BIN 0 bytes 0.0 s 0 bytes/s File not found");
}

}  // namespace
}  // namespace control::test
