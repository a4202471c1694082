/*
 * Checks the transfer window against the test console, keyboard and ports of the ControlTest
 * fixture. It covers the frame, colours and labels at their screen coordinates, the start row for
 * each role, the exact accepted-key set, a table of editing cases, and how keys pass between the
 * two ends. Most tests call OpenTransferWindow, then either press keys and run them with
 * RunPressedKeys, or feed bytes from the peer and step KeyLoopStep. TakeSent(1) drains what the
 * window sent before the keys under test.
 */
#include "control/transfer_window.h"

#include <string>
#include <vector>

#include "control/test_fixture.h"

namespace control::test {
namespace {

// The same colour numbers the window uses: yellow text on a blue background.
constexpr uint8_t kYellow = 14, kBlue = 1;

// Inner-window column and row to screen coordinates.
int ScreenX(int column) {
  // Inner column 1 is screen column 19, so form column 14 is screen column 32.
  return column + 18;
}
int ScreenY(int row) {
  // Inner row 1 is screen row 10, so form rows 1 to 3 are screen rows 10 to 12 and the direction
  // row 7 is screen row 16.
  return row + 9;
}

class TransferWindowTest : public ControlTest {};

TEST_F(TransferWindowTest, FrameTitleAndLabelsStandAtTheirScreenPositions) {
  SetField(kHostPathRow, "C:\\IN");
  SetField(kRemotePathRow, "D:\\OUT");
  OpenTransferWindow();

  EXPECT_EQ(console::test::CharAt(16, 6), 0xC9);
  EXPECT_EQ(console::test::CharAt(64, 6), 0xBB);
  // Between the corners lie 47 double horizontals on columns 17 to 63.
  EXPECT_EQ(ScreenText(6, 17, 63), std::string(47, '\xCD'));
  // The left side bar covers the title's first space, leaving twelve spaces before the words.
  EXPECT_EQ(ScreenText(7, 16, 51), "\xBA            Kestrel transfer window");
  EXPECT_EQ(console::test::CharAt(64, 7), 0xBA);
  EXPECT_EQ(ScreenText(8, 16, 64), "\xC7" + std::string(47, '\xC4') + "\xB6");
  for (int row = 9; row <= 17; ++row) {
    EXPECT_EQ(console::test::CharAt(16, row), 0xBA) << "row " << row;
    EXPECT_EQ(console::test::CharAt(64, row), 0xBA) << "row " << row;
  }
  EXPECT_EQ(ScreenText(18, 16, 64), "\xC8" + std::string(47, '\xCD') + "\xBC");

  EXPECT_EQ(ScreenText(10, 19, 28), "File Name:");
  EXPECT_EQ(ScreenText(11, 19, 28), "Host Path:");
  EXPECT_EQ(ScreenText(12, 19, 30), "Remote Path:");
  EXPECT_EQ(ScreenText(13, 19, 47), "File Size:            Blocks:");
  EXPECT_EQ(ScreenText(14, 19, 47), "Block Number:         Errors:");
  EXPECT_EQ(ScreenText(15, 19, 29), "Last Error:");
  EXPECT_EQ(ScreenText(16, 19, 50), "Transfer is from:  HOST > REMOTE");
  EXPECT_EQ(ScreenText(17, 19, 61), "(ALT D to switch directions ALT S to Start)");
  // Path fields start at inner column 14, screen column 32, and are padded to 30 characters.
  EXPECT_EQ(ScreenText(11, 32, 61), "C:\\IN" + std::string(25, ' '));
  EXPECT_EQ(ScreenText(12, 32, 61), "D:\\OUT" + std::string(24, ' '));
  EXPECT_EQ(FieldOfRow(kHostPathRow).length, 30);
  EXPECT_EQ(FieldOfRow(kRemotePathRow).length, 30);
  // OpenTransferWindow does not reset the File Name field to 30, so it keeps a length of 32.
  EXPECT_EQ(FieldOfRow(kFileNameRow).length, 32);
}

TEST_F(TransferWindowTest, WindowIsYellowOnBlueInsideTheFrameOnly) {
  OpenTransferWindow();
  for (auto [x, y] :
       std::vector<std::pair<int, int>>{{16, 6}, {64, 18}, {40, 12}, {19, 10}, {63, 18}}) {
    EXPECT_EQ(console::test::TextColorAt(x, y), kYellow) << x << "," << y;
    EXPECT_EQ(console::test::BackgroundAt(x, y), kBlue) << x << "," << y;
  }
  // Cells just outside the frame, and the screen's first cell, keep background 0.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{15, 6}, {16, 5}, {16, 19}, {1, 1}}) {
    EXPECT_EQ(console::test::BackgroundAt(x, y), 0) << x << "," << y;
  }
}

TEST_F(TransferWindowTest, RemoteStartsOnRowOneHostOnRowTwoInInsertModeWithBlockCursor) {
  struct Case {
    const char* role;
    int row;
  };
  // Only the exact role HOST starts on row 2; HOSTS starts on row 1, as REMOTE does.
  for (Case c : {Case{"REMOTE", 1}, Case{"HOST", 2}, Case{"HOSTS", 1}}) {
    SCOPED_TRACE(c.role);
    startup.firstParameter.Assign(c.role);
    // Cleared first, because OpenTransferWindow toggles insert mode rather than setting it.
    form.insertMode = false;
    SetField(kHostPathRow, "PATH");
    OpenTransferWindow();
    EXPECT_EQ(form.currentRow, c.row);
    EXPECT_EQ(form.editLine.view(), FieldOfRow(c.row).view());
    EXPECT_TRUE(form.insertMode);
    EXPECT_EQ(console::test::CursorStartLine(), 1);
    // Screen column 32 is form column 14.
    EXPECT_EQ(console::test::CursorScreenX(), 32);
    EXPECT_EQ(console::test::CursorScreenY(), ScreenY(c.row));
  }
}

TEST_F(TransferWindowTest, AcceptedKeySetIsExactlyTheFormsCharacters) {
  // The printable keys the form takes; six further codes are added below.
  std::string accepted = "!#$%&'()-.0123456789:@\\_`{}";
  for (char c = 'A'; c <= 'Z'; ++c) accepted += c;
  for (char c = 'a'; c <= 'z'; ++c) accepted += c;
  std::vector<bool> expected(256, false);
  for (char c : accepted) expected[static_cast<uint8_t>(c)] = true;
  for (int code : {0x00, 0x08, 0x0D, 0x1B, 0x1F, 0x20}) expected[code] = true;
  // All 256 codes are compared, so any code added to or dropped from the table fails here.
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(IsAcceptedKey(static_cast<uint8_t>(code)), expected[code]) << "code " << code;
  }
  // Codes next to the accepted ranges, and codes above 7Fh, each expected to be refused.
  for (int rejected : {0x0A, 0x0B, 0x18, 0x22, 0x2A, 0x2B, 0x2C, 0x2F, 0x3B, 0x3F, 0x5B, 0x5D, 0x5E,
                       0x7C, 0x7E, 0x7F, 0x80, 0xFF}) {
    EXPECT_FALSE(IsAcceptedKey(static_cast<uint8_t>(rejected))) << "code " << rejected;
  }
}

// One editing case: the Host Path row holds `before`, the cursor stands on
// `column` of `row`, the keys are pressed; the row being looked at (`row`,
// whichever row the cursor is on afterwards) must hold `after`, on screen
// too, and the cursor must stand on (`endColumn`, `endRow`).
struct EditCase {
  const char* name;
  std::string before;
  int row;
  // The form column, 14 to 43, that the cursor is put on before the keys are pressed.
  int column;
  bool insert;
  // Raw codes as the keyboard gives them: an extended key is kExt followed by its scan code.
  std::vector<uint8_t> keys;
  // Expected text of positions 1 to 30, before padding.
  std::string after;
  int endColumn;
  int endRow;
};

std::string Padded(std::string text) {
  // Field positions 1 to 30, with blanks after the text, as a field is stored and shown.
  text.resize(30, ' ');
  return text;
}

constexpr uint8_t kExt = 0x00;
// kF1 lies outside the accepted set, unlike the other scan codes here.
constexpr uint8_t kRight = 0x4D, kLeft = 0x4B, kHome = 0x47, kEnd = 0x4F, kUp = 0x48, kDown = 0x50,
                  kDelete = 0x53, kF1 = 0x3B;

TEST_F(TransferWindowTest, EditingKeysMoveAndChangeTheFormAsTabled) {
  const std::string letters = "ABCDEFG";
  const std::string full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  // Delete at column 43 works on position 30, so only the last character turns blank. Backspace at
  // column 20 moves to column 19 and deletes position 6, the F. Inserting X at column 18 (position
  // 5) pushes E F G right and drops the Z at position 30. F1 is refused, so x becomes the command
  // and does nothing. '+' is dropped, so a lands on position 1.
  const std::vector<EditCase> cases = {
      {"Right at 43 stays", letters, 2, 43, true, {kExt, kRight}, letters, 43, 2},
      {"Right moves one", letters, 2, 20, true, {kExt, kRight}, letters, 21, 2},
      {"Left at 14 stays", letters, 2, 14, true, {kExt, kLeft}, letters, 14, 2},
      {"Left moves one", letters, 2, 20, true, {kExt, kLeft}, letters, 19, 2},
      {"Home", letters, 2, 30, true, {kExt, kHome}, letters, 14, 2},
      {"End on blanks", "", 2, 30, true, {kExt, kEnd}, "", 14, 2},
      {"End after a 7-character path", "C:\\DATA", 2, 14, true, {kExt, kEnd}, "C:\\DATA", 21, 2},
      {"End ignores position 30",
       std::string(29, ' ') + "Z",
       2,
       20,
       true,
       {kExt, kEnd},
       std::string(29, ' ') + "Z",
       14,
       2},
      {"End on a full field", full, 2, 14, true, {kExt, kEnd}, full, 43, 2},
      {"Down on row 3 wraps to row 1", letters, 3, 25, true, {kExt, kDown}, letters, 25, 1},
      {"Up on row 1 wraps to row 3", letters, 1, 25, true, {kExt, kUp}, letters, 25, 3},
      {"Delete at 43 blanks position 30 only",
       full,
       2,
       43,
       true,
       {kExt, kDelete},
       full.substr(0, 29),
       43,
       2},
      {"Delete pulls the rest left", letters, 2, 16, true, {kExt, kDelete}, "ABDEFG", 16, 2},
      {"Backspace at 14 does nothing", letters, 2, 14, true, {0x08}, letters, 14, 2},
      {"Backspace at 20 removes position 6", letters, 2, 20, true, {0x08}, "ABCDEG", 19, 2},
      {"Insert shifts E F G right, position 30 lost",
       letters + std::string(22, ' ') + "Z",
       2,
       18,
       true,
       {'X'},
       "ABCDXEFG",
       19,
       2},
      {"Overwrite replaces", letters, 2, 18, false, {'X'}, "ABCDXFG", 19, 2},
      {"Typing at 43 in insert mode", full, 2, 43, true, {'x'}, full.substr(0, 29) + "x", 43, 2},
      {"Typing at 43 in overwrite mode",
       full,
       2,
       43,
       false,
       {'x'},
       full.substr(0, 29) + "x",
       43,
       2},
      {"Typing twice at 43 replaces position 30 again",
       full,
       2,
       43,
       true,
       {'x', 'y'},
       full.substr(0, 29) + "y",
       43,
       2},
      {"F1 then x types nothing", letters, 2, 14, true, {kExt, kF1, 'x'}, letters, 14, 2},
      {"Plus is not shown", "", 2, 14, true, {'+', 'a'}, "a", 15, 2},
      {"Enter on row 3 goes to row 1 column 14", letters, 3, 25, true, {0x0D}, letters, 14, 1},
      {"Enter on row 2 goes to row 3 column 14", letters, 2, 25, true, {0x0D}, letters, 14, 3},
      {"PgUp does nothing", letters, 2, 20, true, {kExt, 0x49}, letters, 20, 2},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh fixture, as the HOST, whose window opens on row 2.
    Restart();
    startup.firstParameter.Assign("HOST");
    SetField(c.row, c.before);
    OpenTransferWindow();
    // Moves to the case's row the way ChangeRow does: the line being edited goes back to its field
    // before another is loaded.
    FieldOfRow(form.currentRow).CopyFrom(form.editLine);
    form.currentRow = static_cast<uint16_t>(c.row);
    form.editLine.CopyFrom(FieldOfRow(c.row));
    form.cursorColumn = static_cast<uint16_t>(c.column);
    form.insertMode = c.insert;
    // Puts the screen cursor on the case's column, as the editing code expects before keys arrive.
    PlaceFormCursor();
    console::test::PressKeys(c.keys);
    RunPressedKeys();

    // If the keys moved the cursor off the case's row, its text was copied back to its field;
    // otherwise the text is still only in editLine.
    const FieldText& looked = (form.currentRow == c.row) ? form.editLine : FieldOfRow(c.row);
    EXPECT_EQ(std::string(looked.view().substr(0, 30)), Padded(c.after));
    // The File Name row is not drawn from its field when the window opens, so only the path rows
    // are compared on screen.
    if (c.row != kFileNameRow) {
      EXPECT_EQ(ScreenText(ScreenY(c.row), 32, 61), Padded(c.after));
    }
    EXPECT_EQ(form.cursorColumn, c.endColumn);
    EXPECT_EQ(form.currentRow, c.endRow);
    EXPECT_EQ(console::test::CursorScreenX(), ScreenX(c.endColumn));
    EXPECT_EQ(console::test::CursorScreenY(), ScreenY(c.endRow));
    // Editing never changes a field's length: 32 for File Name and 30 for the paths.
    EXPECT_EQ(FieldOfRow(c.row).length, c.row == kFileNameRow ? 32 : 30);
  }
}

TEST_F(TransferWindowTest, TextEditedOnARowStaysInItsFieldWhenTheRowChanges) {
  OpenTransferWindow();
  // Starting on row 1 at column 14, REP fills positions 1 to 3. Up wraps to row 3 on column 17, so
  // Q lands on position 4. Down then wraps back to row 1 with the cursor on column 18.
  console::test::PressKeys(std::vector<uint8_t>{'R', 'E', 'P', kExt, kUp, 'Q', kExt, kDown});
  RunPressedKeys();
  EXPECT_EQ(FieldOfRow(kFileNameRow).view().substr(0, 3), "REP");
  EXPECT_EQ(FieldOfRow(kRemotePathRow).view().substr(0, 5), "   Q ");
  EXPECT_EQ(form.currentRow, 1);
  EXPECT_EQ(form.cursorColumn, 18);
  EXPECT_EQ(form.editLine.view().substr(0, 3), "REP");
}

TEST_F(TransferWindowTest, InsertKeyTogglesModeAndCursorShape) {
  OpenTransferWindow();
  // 0x52 is the Insert scan code; the window opened in insert mode, so the first press turns it
  // off.
  console::test::PressKeys(std::vector<uint8_t>{kExt, 0x52});
  RunPressedKeys();
  EXPECT_FALSE(form.insertMode);
  EXPECT_EQ(console::test::CursorStartLine(), 6);
  console::test::PressKeys(std::vector<uint8_t>{kExt, 0x52});
  RunPressedKeys();
  EXPECT_TRUE(form.insertMode);
  EXPECT_EQ(console::test::CursorStartLine(), 1);
}

TEST_F(TransferWindowTest, EveryLocalKeyGoesToTheOtherEndBeforeItIsActedOn) {
  OpenTransferWindow();
  // Drops what was sent before the keys under test.
  pc::test::TakeSent(1);
  // '+', 18h and 0Bh are refused, and so is F1, so x becomes the command after the prefix; only a
  // and b reach the form.
  console::test::PressKeys(std::vector<uint8_t>{'+', 'a', 0x18, kExt, kF1, 'x', 0x0B, 'b'});
  RunPressedKeys();
  // Every key goes out in order, refused ones included; 18h and 0Bh both go out as the same two
  // bytes.
  EXPECT_EQ(pc::test::TakeSent(1), Joined({KeyMessage('+'),
                                           KeyMessage('a'),
                                           {0x0B, 0x0B},
                                           KeyMessage(0),
                                           KeyMessage(kF1),
                                           KeyMessage('x'),
                                           {0x0B, 0x0B},
                                           KeyMessage('b')}));
  EXPECT_EQ(form.editLine.view().substr(0, 3), "ab ");
}

TEST_F(TransferWindowTest, KeysFromTheOtherEndEditTheFormLikeLocalOnes) {
  OpenTransferWindow();
  // '+' is skipped inside NextKey, so the four steps are A, B, the prefix with Left, and C.
  pc::test::PeerSends(1, Joined({KeyMessages("AB"), KeyMessage(kExt), KeyMessage(kLeft),
                                 KeyMessage('+'), KeyMessage('C')}));
  for (int step = 0; step < 4; ++step) KeyLoopStep();
  // A and B fill positions 1 and 2, Left moves back to column 15, and C is inserted there, pushing
  // B to position 3.
  EXPECT_EQ(form.editLine.view().substr(0, 4), "ACB ");
  EXPECT_EQ(ScreenText(10, 32, 35), "ACB ");
  EXPECT_EQ(form.cursorColumn, 16);
  // Every byte the peer sent has been consumed.
  EXPECT_EQ(pc::test::PendingForProgram(1), 0u);
}

TEST_F(TransferWindowTest, AltDSwitchesDirectionAndOnlyTheRemoteSendsTheDirectionPair) {
  struct Case {
    const char* role;
    bool startToHost;
    std::vector<uint8_t> extraSent;
    const char* shown;
  };
  // Only the REMOTE adds a direction pair after the echoed keys; the HOST sends just the two keys.
  const std::vector<Case> cases = {
      {"REMOTE", false, {0x02, 0x02}, "REMOTE > HOST"},
      {"REMOTE", true, {0x01, 0x01}, "HOST > REMOTE"},
      {"HOST", false, {}, "REMOTE > HOST"},
      {"HOST", true, {}, "HOST > REMOTE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.startToHost ? " to host" : " to remote"));
    Restart();
    startup.firstParameter.Assign(c.role);
    serial::linkState.remoteToHost = c.startToHost;
    OpenTransferWindow();
    pc::test::TakeSent(1);
    console::test::PressKeys(std::vector<uint8_t>{kExt, 0x20});
    RunPressedKeys();
    EXPECT_EQ(serial::linkState.remoteToHost, !c.startToHost);
    EXPECT_EQ(pc::test::TakeSent(1), Joined({KeyMessage(kExt), KeyMessage(0x20), c.extraSent}));
    // Columns 38 to 50 follow the 19-character lead on the direction row.
    EXPECT_EQ(ScreenText(16, 38, 50), c.shown);
    EXPECT_EQ(console::test::CursorScreenY(), ScreenY(form.currentRow));
  }
}

TEST_F(TransferWindowTest, HostFollowsTheRemotesAltDAndItsDirectionPair) {
  startup.firstParameter.Assign("HOST");
  OpenTransferWindow();
  // The HOST reads the prefix and the Alt D code from the line and flips the direction itself; the
  // remote's pair follows them.
  pc::test::PeerSends(1, Joined({KeyMessage(kExt), KeyMessage(0x20), {0x02, 0x02}}));
  KeyLoopStep();
  EXPECT_TRUE(serial::linkState.remoteToHost);
  // The pair confirms the direction; the key loop decodes it while it waits.
  pc::test::PeerSends(1, KeyMessage('k'), 10);
  KeyLoopStep();
  // The pair does not flip the direction a second time.
  EXPECT_TRUE(serial::linkState.remoteToHost);
  EXPECT_EQ(ScreenText(16, 38, 50), "REMOTE > HOST");
  // Keys arriving from the line are not sent back, so the HOST sends nothing.
  EXPECT_TRUE(pc::test::TakeSent(1).empty());
}

}  // namespace
}  // namespace control::test
