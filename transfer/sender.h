// The sending side of a transfer.
//
// Principles of operation. SendFile runs at the end that holds the file,
// while the other end runs ReceiveFile. It waits for the receiver's header
// request (answering, together with the other end, an overwrite question the
// receiving end may raise), sends the header until the receiver asks for
// blocks, sends each 1024-byte block until it is acknowledged (ten attempts
// at most, the same data every time) and ends with EOT. Every ending is a
// return: localAbort or peerAbort and the status line tell how it went.
// Blocks are counted in 32 bits, so every size the header can announce is
// sent whole; an empty file sends EOT in place of the first block; a file
// too large for the header's 32-bit size is refused before anything is sent.
#pragma once
#include <string_view>

// Text shown (with the bell) when the file is too large for the header.
inline constexpr std::string_view kFileTooLargeText = "File too large to send";

// Sends transferFile (open, at its start, fileSize set, both abort flags
// false) to the receiving end. Never ends the program itself, except through
// the line failures of SendByte and ReceiveByte.
void SendFile();
