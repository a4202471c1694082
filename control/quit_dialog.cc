/*
 * Asks the ESC quit question and acts on the answer, Y, N or Q. The help box and the form's inner
 * window are both reached by switching the console window and its colours. The help box is cleared
 * before any answer is acted on. N puts the key hint back and returns. Q and Y both end through
 * ExitHandler. Y first sends FFh FFh and stores the row being edited; at the REMOTE end it also
 * saves the configuration.
 */
#include "control/quit_dialog.h"

#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "control/configuration.h"
#include "control/form.h"
#include "control/startup.h"
#include "control/transfer_window.h"
#include "link/protocol.h"
#include "link/serial_port.h"

namespace control {

namespace {

struct QuitTexts {
  std::string_view help[3];
  std::string_view question;
};
constexpr QuitTexts kText = {
    .help = {"Y)es exits and saves the configuration file", "N)o returns you to the plover window",
             "Q)uit exits leaving the configuration file unchanged"},
    .question = "Do you wish to Quit (Y/N/Q)",
};

constexpr int kHelpLeft = 15, kHelpTop = 20, kHelpRight = 68, kHelpBottom = 25;
constexpr int kQuestionRow = 8;
constexpr uint8_t kLightGrey = 7, kBlack = 0, kYellow = 14, kBlue = 1;
constexpr int16_t kReplySeconds = 1;

void UseInnerWindow() {
  console::SetWindow(kInnerLeft, kInnerTop, kInnerRight, kInnerBottom);
  console::SetTextColor(kYellow);
  console::SetBackground(kBlue);
}

void UseHelpBox() {
  console::SetWindow(kHelpLeft, kHelpTop, kHelpRight, kHelpBottom);
  console::SetTextColor(kLightGrey);
  console::SetBackground(kBlack);
}

// True when the other end's FFh FFh arrive within two one-second waits.
bool OtherEndLeaving() {
  if (serial::ReceiveByte(kReplySeconds) != serial::kAcknowledgeByte) return false;
  return serial::ReceiveByte(kReplySeconds) == serial::kAcknowledgeByte;
}

}  // namespace

void QuitDialog() {
  UseHelpBox();
  for (std::string_view line : kText.help) {
    console::WriteText(line);
    console::LineBreak();
  }
  UseInnerWindow();
  console::GotoXY(1, kQuestionRow);
  console::ClearToEndOfLine();
  console::WriteText(kText.question);
  AwaitAnswer("YNQ");
  UseHelpBox();
  console::ClearScreen();
  UseInnerWindow();

  if (form.currentKey == 'N') {
    ShowKeyHint();
    return;
  }
  if (form.currentKey == 'Q') ExitHandler();
  serial::SendByte(serial::kAcknowledgeByte);
  serial::SendByte(serial::kAcknowledgeByte);
  // Stores the unfinished edit in its field first, so the configuration written below holds it
  // (the test's D:\NEW).
  FieldOfRow(form.currentRow).CopyFrom(form.editLine);
  ResetScreen();
  if (IsRemoteEnd()) {
    WriteConfiguration();
    // When the other end's own FFh FFh does not come back, it is sent 1Bh 1Bh so that it leaves
    // too.
    if (!OtherEndLeaving()) {
      serial::SendByte(serial::kQuitByte);
      serial::SendByte(serial::kQuitByte);
    }
  }
  ExitHandler();
}

}  // namespace control
