/*
 * Tests the status-row functions in a headless console whose window is the transfer window's inner
 * area, reading the screen back through console::test::RowText. The fixture resets the pc layer
 * and the program, then sets the form's edit position to row 2, column 20, so the tests can check
 * that the cursor is put back. The cases cover every status text, the counting rule, I/O error
 * texts and their undefined fallback, cutting and wrapping of long lines, block-count arithmetic
 * and cursor restoration.
 */
#include "transfer/status_line.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/console.h"
#include "control/form.h"
#include "control/program.h"
#include "control/startup.h"
#include "control/transfer_window.h"
#include "pc/testing.h"

namespace transfer {
namespace {

class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    control::ResetProgram();
    console::test::UseHeadless();
    console::SetWindow(control::kInnerLeft, control::kInnerTop, control::kInnerRight,
                       control::kInnerBottom);
    control::form.currentRow = 2;
    control::form.cursorColumn = 20;
  }

  // Text of the inner window's row from an inner column to its right edge.
  static std::string InnerText(int column, int row) {
    // Inner row r is screen row kInnerTop + r − 1. Inner column c sits at string index kInnerLeft
    // + c − 2, because screen columns start at 1 and the string at 0. The slice runs to
    // kInnerRight.
    std::string screenRow = console::test::RowText(control::kInnerTop + row - 1);
    return screenRow.substr(control::kInnerLeft + column - 2,
                            control::kInnerRight - (control::kInnerLeft + column - 1) + 1);
  }
  static std::string Trimmed(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  static std::string StatusShown() { return Trimmed(InnerText(kValueColumn, kStatusRow)); }
  static std::string ErrorsShown() { return Trimmed(InnerText(kRightValueColumn, kCountRow)); }

  static void ExpectCursorAtEditPosition() {
    EXPECT_EQ(console::test::CursorScreenX(), control::kInnerLeft + control::form.cursorColumn - 1);
    EXPECT_EQ(console::test::CursorScreenY(), control::kInnerTop + control::form.currentRow - 1);
  }
};

// Every code of the table shows a text of its own on the status row; only
// the blanking code shows nothing, and so does every code beyond the table
// (the relay carries codes up to 29).
TEST_F(StatusLineTest, EachStatusShowsItsOwnTextAndUnknownCodesShowNothing) {
  std::set<std::string> seen;
  for (uint16_t code = serial::kStatusUnableToSync; code <= serial::kStatusCarrierLost; ++code) {
    // Showing a non-empty text first means that an empty status has to blank the row.
    ShowStatus(serial::kStatusComplete);  // something to overwrite
    ShowStatus(code);
    std::string shown = StatusShown();
    // Trimming is needed because some texts, such as "Duplicate sector ", end in spaces that read
    // back the same as blanks.
    EXPECT_EQ(shown, Trimmed(std::string(StatusText(code)))) << "code " << code;
    EXPECT_EQ(shown.empty(), code == serial::kStatusEmpty) << "code " << code;
    if (!shown.empty()) {
      EXPECT_TRUE(seen.insert(shown).second) << "code " << code << " repeats";
    }
  }
  // Codes outside 1..21, which StatusText maps to the empty text.
  for (uint16_t code : {0, 22, 29, 0xFFFF}) {
    ShowStatus(serial::kStatusComplete);
    ShowStatus(code);
    EXPECT_EQ(StatusShown(), "") << "code " << code;
  }
  // The texts users and the end-to-end runs look for.
  EXPECT_EQ(StatusText(serial::kStatusComplete), "Transfer complete");
  EXPECT_EQ(StatusText(serial::kStatusCarrierLost), "Carrier Lost");
  EXPECT_EQ(StatusText(serial::kStatusAbortedByOther), "Aborted by other end.");
}

TEST_F(StatusLineTest, ShowStatusWritesTheTextAndTheCountBeforeIt) {
  statusLine.errorCount = 4;
  ShowStatus(serial::kStatusComplete);
  EXPECT_EQ(StatusShown(), "Transfer complete");
  // The count shown is the value before the increment.
  EXPECT_EQ(ErrorsShown(), "4");
  EXPECT_EQ(statusLine.errorCount, 5);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusComplete);
}

TEST_F(StatusLineTest, FileExistsQuestionDoesNotCountAsAnError) {
  statusLine.errorCount = 3;
  ShowStatus(serial::kStatusCrcError);  // shows 3, counts to 4
  ShowStatus(serial::kStatusFileExists);
  EXPECT_EQ(StatusShown(), "File exists. overwrite?");
  // The untrimmed row confirms the question's trailing space is written.
  EXPECT_EQ(InnerText(kValueColumn, kStatusRow).substr(0, 25), "File exists. overwrite?  ");
  // The question leaves both the shown 3 and the stored 4 untouched.
  EXPECT_EQ(ErrorsShown(), "3");
  EXPECT_EQ(statusLine.errorCount, 4);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusFileExists);
}

TEST_F(StatusLineTest, EmptyStatusBlanksTheLineAndStillCounts) {
  statusLine.errorCount = 12;
  ShowStatus(serial::kStatusSyncError);
  ShowStatus(serial::kStatusEmpty);
  EXPECT_EQ(StatusShown(), "");
  EXPECT_EQ(ErrorsShown(), "13");
  EXPECT_EQ(statusLine.errorCount, 14);
  EXPECT_EQ(statusLine.lastStatus, serial::kStatusEmpty);
}

TEST_F(StatusLineTest, IoErrorRingsTheBellAndLeavesCountAndLastStatusAlone) {
  const struct {
    uint16_t code;
    const char* shown;
  } cases[] = {
      {2, "File not found"},
      {17, "Cannot rename accross drives"},
      {101, "Disk write error"},
      {150, "Disk is write protected"},
      {162, "Hardware failure"},
      {1, "Undefined I/O ERROR:    1"},
      {7, "Undefined I/O ERROR:    7"},
      {163, "Undefined I/O ERROR:  163"},
      {1000, "Undefined I/O ERROR:  1000"},
  };
  // Codes 1 and 7 are missing from the table; 1000 is wider than the three-column field and prints
  // all its digits.
  for (const auto& c : cases) {
    statusLine.errorCount = 2;
    // lastStatus is preset to a value ShowIoError must leave alone.
    statusLine.lastStatus = 30 + c.code;
    int bells = console::test::BellCount();
    statusLine.ioResult = c.code;
    ShowIoError();
    EXPECT_EQ(StatusShown(), c.shown) << "code " << c.code;
    EXPECT_EQ(console::test::BellCount(), bells + 1);
    EXPECT_EQ(statusLine.errorCount, 2);
    EXPECT_EQ(statusLine.lastStatus, 30 + c.code);
  }
}

TEST_F(StatusLineTest, LongestIoErrorTextWrapsItsEndToTheNextRow) {
  // The 34-character text exceeds the 31 columns from column 15 to the right border of a 45-column
  // area. The first 31 characters fill the row and "gth" wraps to column 1 of the next row.
  statusLine.ioResult = 155;
  ShowIoError();
  EXPECT_EQ(InnerText(kValueColumn, kStatusRow), "Bad drive request structure len");
  EXPECT_EQ(InnerText(1, kStatusRow + 1).substr(0, 4), "gth ");
}

TEST_F(StatusLineTest, ErrorLineIsCutAtEightyCharactersAndLeavesTheCursorAfterIt) {
  ShowErrorLine("short");
  EXPECT_EQ(StatusShown(), "short");
  EXPECT_EQ(console::test::CursorScreenX(), control::kInnerLeft + kValueColumn - 1 + 5);
  EXPECT_EQ(console::test::CursorScreenY(), control::kInnerTop + kStatusRow - 1);

  // In an 80-column window the 81-character text is cut to 80, so its final 'c' never appears.
  console::SetWindow(1, 1, 80, 25);  // room to see the whole text
  std::string longText(79, 'a');
  longText += "bc";
  ShowErrorLine(longText);
  std::string rows = console::test::RowText(kStatusRow).substr(kValueColumn - 1) +
                     console::test::RowText(kStatusRow + 1);
  EXPECT_EQ(Trimmed(rows), std::string(79, 'a') + "b");
}

TEST_F(StatusLineTest, FileSizeGivesBlocksOfKilobytesCutTo16Bits) {
  const struct {
    uint32_t size;
    uint16_t blocks;
  } cases[] = {
      {0, 0},
      {1, 1},
      {1024, 1},
      {1025, 2},
      {2048, 2},
      {2049, 3},
      {70000u * 1024u, 70000 & 0xFFFF},
      {65536u * 1024u, 0},
      {0xFFFFFFFFu, 0},
  };
  for (const auto& c : cases) {
    statusLine.fileSize = c.size;
    ShowFileSize();
    EXPECT_EQ(statusLine.blockCount, c.blocks) << "size " << c.size;
    EXPECT_EQ(Trimmed(InnerText(kValueColumn, kSizeRow).substr(0, 10)), std::to_string(c.size));
    EXPECT_EQ(Trimmed(InnerText(kRightValueColumn, kSizeRow)), std::to_string(c.blocks));
  }
}

TEST_F(StatusLineTest, StatusOutputPutsTheCursorBackWhereTheUserTypes) {
  const struct {
    const char* name;
    void (*show)();
  } cases[] = {
      {"status", [] { ShowStatus(serial::kStatusCrcError); }},
      {"file-exists question", [] { ShowStatus(serial::kStatusFileExists); }},
      {"known I/O error",
       [] {
         statusLine.ioResult = 5;
         ShowIoError();
       }},
      {"undefined I/O error",
       [] {
         statusLine.ioResult = 1;
         ShowIoError();
       }},
      {"file size",
       [] {
         statusLine.fileSize = 123456;
         ShowFileSize();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two different edit positions, row 1 column 24 and row 3 column 44, show that placeCursor
    // follows the form's current values rather than a fixed spot.
    for (uint16_t row : {1, 3}) {
      control::form.currentRow = row;
      control::form.cursorColumn = static_cast<uint16_t>(14 + 10 * row);
      c.show();
      ExpectCursorAtEditPosition();
    }
  }
}

TEST_F(StatusLineTest, ShorterFileSizeBlanksTheDigitsOfALongerOne) {
  // Eight digits, exactly the width ShowFileSize blanks before writing.
  statusLine.fileSize = 12345678;
  ShowFileSize();
  statusLine.fileSize = 5;
  ShowFileSize();
  EXPECT_EQ(InnerText(kValueColumn, kSizeRow).substr(0, 9), "5        ");
  EXPECT_EQ(Trimmed(InnerText(kRightValueColumn, kSizeRow)), "1");
}

}  // namespace
}  // namespace transfer
