// The start-up exchange: the REMOTE launches the HOST and fills its form.
//
// Principles of operation. The REMOTE end types the launch command into
// the host's remote console as raw bytes, waits for five 00h in a row (the
// HOST instance's announcement) and then types its two paths, and ALT D
// when its direction is REMOTE > HOST, into the HOST's form as key
// messages. The HOST end announces itself (five 00h) up to four times and
// waits each time for the 0Dh that the REMOTE's first key message ends
// with; the key messages after it stay in the receive ring for the key
// loop. Every failure writes one line, pauses and ends through ExitHandler.
#pragma once

namespace control {

// REMOTE end: probe, launch command, configuration, wait, form fill.
void LaunchHost();
// HOST end: announcements until the REMOTE's carriage return arrives.
void AnnounceHost();

}  // namespace control
