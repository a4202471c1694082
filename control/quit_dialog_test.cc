/*
 * Tests the quit dialog against a simulated PC, a simulated peer on port 1 and a simulated screen.
 * The fixture puts the REMOTE's form in the window with the Remote Path row being edited. Each
 * test can then check what one answer does to that edit, to the screen, to the bytes sent and to
 * PLOVER.CNF on disk.
 */
#include "control/quit_dialog.h"

#include <string>
#include <vector>

#include "control/test_fixture.h"
#include "control/transfer_window.h"

namespace control::test {
namespace {

const std::string kHelpFirst = "Y)es exits and saves the configuration file";
const std::string kHelpSecond = "N)o returns you to the plover window";
const std::string kHelpThird = "Q)uit exits leaving the configuration file unchanged";
const std::string kQuestion = "Do you wish to Quit (Y/N/Q)";
const std::string kKeyHint = "(ALT D to switch directions ALT S to Start)";

class QuitDialogTest : public ControlTest {
 protected:
  // The REMOTE's form in the window, the Remote Path row being edited and
  // changed but not yet left.
  void OpenWindowEditingRemotePath() {
    SetField(kHostPathRow, "C:\\IN");
    SetField(kRemotePathRow, "D:\\OLD");
    OpenTransferWindow();
    // Stores whatever row the window opened on, then opens Remote Path for editing, as leaving a
    // row does.
    FieldOfRow(form.currentRow).CopyFrom(form.editLine);
    form.currentRow = kRemotePathRow;
    form.editLine.CopyFrom(FieldOfRow(form.currentRow));
    // Positions are 1-based here: 4 to 6 turn D:\OLD into D:\NEW, and only in the edit line, not
    // in the field.
    form.editLine.at(4) = 'N';
    form.editLine.at(5) = 'E';
    form.editLine.at(6) = 'W';
    form.cursorColumn = 20;
    PlaceFormCursor();
    // Drops what opening the window sent, so each test sees only the dialog's own bytes.
    pc::test::TakeSent(1);
  }
  // The other end answers the first FFh FFh it hears with `answer`.
  void OtherEndAnswersGoodbyeWith(Bytes answer) {
    pc::test::OnPeerReceives(1, [this, answer](uint8_t b) {
      // Counts FFh bytes in a row; any other byte starts the count again, so only an unbroken pair
      // sets off the answer.
      ffSeen_ = (b == 0xFF) ? ffSeen_ + 1 : 0;
      if (ffSeen_ == 2 && !answer.empty()) pc::test::PeerSends(1, answer, 20);
    });
  }
  int ffSeen_ = 0;
};

TEST_F(QuitDialogTest, QuestionAndHelpBoxAreShownWhileWaiting) {
  OpenWindowEditingRemotePath();
  std::vector<std::string> seen;
  // The first byte out is the mirrored answer key, sent while the question and help box still
  // stand, so the screen is captured at that moment.
  pc::test::OnPeerReceives(1, [&seen](uint8_t) {
    if (!seen.empty()) return;
    for (int row = 20; row <= 22; ++row) seen.push_back(ScreenText(row, 15, 68));
    seen.push_back(ScreenText(17, 19, 63));
    seen.push_back(std::to_string(console::test::TextColorAt(15, 20)) + "/" +
                   std::to_string(console::test::BackgroundAt(15, 20)));
  });
  console::test::PressKeys("n");
  QuitDialog();
  ASSERT_EQ(seen.size(), 5u);
  // The help box is 54 columns wide (15 to 68) and each line is padded with blanks to that width;
  // the question row spans 45 (19 to 63).
  EXPECT_EQ(seen[0], kHelpFirst + std::string(54 - kHelpFirst.size(), ' '));
  EXPECT_EQ(seen[1], kHelpSecond + std::string(54 - kHelpSecond.size(), ' '));
  EXPECT_EQ(seen[2], kHelpThird + std::string(54 - kHelpThird.size(), ' '));
  EXPECT_EQ(seen[3], kQuestion + std::string(45 - kQuestion.size(), ' '));
  EXPECT_EQ(seen[4], "7/0");
}

TEST_F(QuitDialogTest, AnswerNoReturnsToTheFormAsItWas) {
  // Keys other than Y, N and Q are passed over until N comes, yet each one is still mirrored to
  // the other end.
  for (std::vector<uint8_t> keys : {std::vector<uint8_t>{'n'}, std::vector<uint8_t>{'N'},
                                    std::vector<uint8_t>{'x', '+', 0x0D, 'N'}}) {
    Restart();
    OpenWindowEditingRemotePath();
    FieldText before = form.editLine;
    console::test::PressKeys(keys);
    QuitDialog();
    EXPECT_EQ(form.editLine.view(), before.view());
    EXPECT_EQ(form.currentRow, kRemotePathRow);
    EXPECT_EQ(form.cursorColumn, 20);
    EXPECT_EQ(console::test::KeysWaiting(), 0u);
    EXPECT_EQ(ScreenText(17, 19, 63), kKeyHint + "  ");
    for (int row = 20; row <= 22; ++row) {
      EXPECT_EQ(ScreenText(row, 15, 68), std::string(54, ' ')) << "row " << row;
    }
    // The cursor is back at column 20 of the inner window, which is screen column 38.
    EXPECT_EQ(console::test::CursorScreenX(), 20 + 18);
    EXPECT_EQ(console::test::CursorScreenY(), kRemotePathRow + 9);
    EXPECT_EQ(console::test::TextColorAt(38, 12), 14);
    EXPECT_EQ(pc::test::TakeSent(1), KeyMessages(keys));
    EXPECT_FALSE(std::filesystem::exists("PLOVER.CNF"));
  }
}

TEST_F(QuitDialogTest, EscapeInTheKeyLoopAsksAndNoGoesBackToEditing) {
  OpenWindowEditingRemotePath();
  console::test::PressKeys(std::vector<uint8_t>{0x1B, 'n', 'Z'});
  // The first step reads ESC, and the dialog takes n, leaving Z queued; the second step types Z at
  // position 7, right after NEW.
  KeyLoopStep();
  EXPECT_EQ(console::test::KeysWaiting(), 1u);
  KeyLoopStep();
  EXPECT_EQ(form.editLine.view().substr(0, 8), "D:\\NEWZ ");
  EXPECT_EQ(pc::test::TakeSent(1), KeyMessages("\x1B"
                                               "nZ"));
}

TEST_F(QuitDialogTest, AnswerQuitLeavesWithoutSavingOrSending) {
  struct Case {
    const char* name;
    std::vector<uint8_t> keys;
  };
  const std::vector<Case> cases = {
      {"Q", {'Q'}}, {"q", {'q'}}, {"PgDn's scan code is Q", {0x00, 0x51}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    OpenWindowEditingRemotePath();
    console::test::PressKeys(c.keys);
    EXPECT_THROW(QuitDialog(), pc::test::ProcessEnded);
    EXPECT_EQ(pc::test::TakeSent(1), KeyMessages(c.keys));
    EXPECT_FALSE(std::filesystem::exists("PLOVER.CNF"));
  }
}

TEST_F(QuitDialogTest, AnswerYesAtTheRemoteSavesAndSendsTheQuitPairUnlessTheHostSaidGoodbye) {
  struct Case {
    const char* name;
    Bytes hostAnswer;
    Bytes quitPair;
  };
  // Only an unbroken FFh FFh reply spares the 1Bh 1Bh quit pair.
  const std::vector<Case> cases = {
      {"host answers FFh FFh", {0xFF, 0xFF}, {}},
      {"only one FFh", {0xFF}, {0x1B, 0x1B}},
      {"FFh then something else", {0xFF, 0x41}, {0x1B, 0x1B}},
      {"nothing", {}, {0x1B, 0x1B}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    ffSeen_ = 0;
    OpenWindowEditingRemotePath();
    serial::linkState.remoteToHost = true;
    OtherEndAnswersGoodbyeWith(c.hostAnswer);
    console::test::PressKeys("y");
    EXPECT_THROW(QuitDialog(), pc::test::ProcessEnded);
    EXPECT_EQ(pc::test::TakeSent(1), Joined({KeyMessage('y'), {0xFF, 0xFF}, c.quitPair}));
    // Each path is padded with blanks to 30 positions and ends in CR LF; the saved Remote Path is
    // the unfinished edit D:\NEW.
    EXPECT_EQ(ReadWholeFile("PLOVER.CNF"),
              "C:\\IN" + std::string(25, ' ') + "\r\nD:\\NEW" + std::string(24, ' ') + "\r\n1\r\n");
  }
}

TEST_F(QuitDialogTest, AnswerYesAtTheHostSendsGoodbyeOnlyAndSavesNothing) {
  startup.firstParameter.Assign("HOST");
  OpenWindowEditingRemotePath();
  console::test::PressKeys("Y");
  EXPECT_THROW(QuitDialog(), pc::test::ProcessEnded);
  EXPECT_EQ(pc::test::TakeSent(1), Joined({KeyMessage('Y'), {0xFF, 0xFF}}));
  EXPECT_FALSE(std::filesystem::exists("PLOVER.CNF"));
}

TEST_F(QuitDialogTest, QuitPairFromTheOtherEndEndsTheQuestionAtOnce) {
  OpenWindowEditingRemotePath();
  // No key is pressed: the other end's quit pair alone ends the dialog, and this end still sends
  // its FFh FFh.
  pc::test::PeerSends(1, {0x1B, 0x1B}, 100);
  EXPECT_THROW(QuitDialog(), pc::test::ProcessEnded);
  EXPECT_EQ(pc::test::TakeSent(1), Bytes({0xFF, 0xFF}));
  EXPECT_FALSE(std::filesystem::exists("PLOVER.CNF"));
}

}  // namespace
}  // namespace control::test
