/*
 * Checks ProgressTitle's text over a table of cases, then drives Begin, Note and End against a
 * headless console whose shown title and change count can be read. The exact rates expected after
 * PauseMs show that the pauses move the clock NoteAcknowledgedBytes reads by exactly their length.
 */
#include "transfer/progress_title.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/title.h"
#include "pc/clock.h"
#include "pc/testing.h"
#include "transfer/status_line.h"

namespace transfer {
namespace {

TEST(ProgressTitle, ShowsNameShareRateAndTimeLeft) {
  const struct {
    uint32_t done, total;
    uint64_t elapsedMs;
    std::string expected;
  } cases[] = {
      {0, 10240, 0, "A.TXT 0%"},
      {0, 10240, 5000, "A.TXT 0%"},  // no rate before the first block
      {2048, 10240, 1000, "A.TXT 20% 2048 B/s 0:04 left"},
      {1024, 10240, 1000, "A.TXT 10% 1024 B/s 0:09 left"},
      {1000, 3500, 1500, "A.TXT 28% 666 B/s 0:04 left"},  // time left rounds up
      {10240, 10240, 4000, "A.TXT 100% 2560 B/s 0:00 left"},
      {1024, 4096000, 1000, "A.TXT 0% 1024 B/s 66:39 left"},
      {0, 0, 0, "A.TXT 100%"},  // an empty file is done from the start
      {4294966272u, 4294967295u, 100000, "A.TXT 99% 42949662 B/s 0:01 left"},
  };
  // 2048 of 10240 after 1000 ms: 20%, 2048 B/s, and 8192 bytes left at that rate is 4 s; 1024 of
  // 4096000 leaves 3999 s, shown as 66:39.
  for (const auto& c : cases) {
    EXPECT_EQ(std::string(ProgressTitle("A.TXT", c.done, c.total, c.elapsedMs).view()), c.expected)
        << c.done << " of " << c.total << " after " << c.elapsedMs << " ms";
  }
}

// progress is shared state, so TearDown ends any transfer a test left running; SetUp clears the
// title and fixes fileSize at 10240.
class TransferProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    console::test::UseHeadless();
    console::PutBackTitle();
    statusLine.fileSize = 10240;
  }
  void TearDown() override { EndTransferProgress(); }
};

TEST_F(TransferProgress, TheTitleFollowsAcknowledgedBytesAndIsPutBackAtTheEnd) {
  // The 32-character blank-filled name is shown trimmed to REPORT.TXT.
  BeginTransferProgress("REPORT.TXT                      ");
  EXPECT_EQ(console::test::ShownTitle(), "");  // nothing before the data begin
  NoteAcknowledgedBytes(0);
  EXPECT_EQ(console::test::ShownTitle(), "REPORT.TXT 0%");
  pc::PauseMs(1000);
  NoteAcknowledgedBytes(2048);
  EXPECT_EQ(console::test::ShownTitle(), "REPORT.TXT 20% 2048 B/s 0:04 left");
  EndTransferProgress();
  EXPECT_EQ(console::test::ShownTitle(), "");
}

TEST_F(TransferProgress, TheTitleChangesAtMostTwiceASecondButAtOnceWhenAllIsAcknowledged) {
  BeginTransferProgress("A.TXT");
  NoteAcknowledgedBytes(0);
  int changes = console::test::TitleChanges();
  pc::PauseMs(100);
  // 100 ms after the last change and short of fileSize, so the title stays unchanged.
  NoteAcknowledgedBytes(1024);
  EXPECT_EQ(console::test::TitleChanges(), changes);
  EXPECT_EQ(console::test::ShownTitle(), "A.TXT 0%");
  pc::PauseMs(100);
  NoteAcknowledgedBytes(10240);
  // Reaching fileSize redraws at once: 10240 bytes in 200 ms is 51200 B/s.
  EXPECT_EQ(console::test::ShownTitle(), "A.TXT 100% 51200 B/s 0:00 left");
}

TEST_F(TransferProgress, AFileNameOfBlanksOnlyStartsTheProgressWithAnEmptyName) {
  // Found by fuzzing the key loop: ALT S with a File Name field of 32 blanks.
  BeginTransferProgress("                                ");
  NoteAcknowledgedBytes(0);
  // The empty name leaves only the space before the share.
  EXPECT_EQ(console::test::ShownTitle(), " 0%");
}

TEST_F(TransferProgress, NothingIsShownOutsideATransfer) {
  NoteAcknowledgedBytes(0);
  EXPECT_EQ(console::test::ShownTitle(), "");
  BeginTransferProgress("A.TXT");
  NoteAcknowledgedBytes(0);
  EndTransferProgress();
  int changes = console::test::TitleChanges();
  // After End, NoteAcknowledgedBytes and a second End change nothing.
  NoteAcknowledgedBytes(1024);
  EndTransferProgress();
  EXPECT_EQ(console::test::TitleChanges(), changes);
  EXPECT_EQ(console::test::ShownTitle(), "");
}

}  // namespace
}  // namespace transfer
