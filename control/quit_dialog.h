// ESC: the quit question, at both ends.
//
// Principles of operation. ESC is mirrored like every key, so the question
// opens at both ends and the one answer typed at either end reaches both.
// Y says goodbye with FFh FFh, saves PLOVER.CNF at the REMOTE end and makes
// sure the other end leaves too (1Bh 1Bh unless its FFh FFh came back);
// Q leaves without saving; N puts the key hint back and returns.
#pragma once

namespace control {

// Asks the question; returns only after the answer N.
void QuitDialog();

}  // namespace control
