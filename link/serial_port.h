// The serial port driver: one COM port behind an 8250 UART.
//
// Principles of operation. Reception is interrupt driven: ReceiveInterrupt
// takes one byte per interrupt into the 2049-slot ReceiveRing (one slot
// always free, so at most 2048 bytes wait; a byte arriving when the ring is
// full is dropped). Sending polls: wait for CTS, then for the transmitter to
// be empty, then write THR. Every read checks carrier detect first. The line
// speed and format are never touched: whatever the port had stays.
#pragma once
#include <cstdint>

#include "pc/ports.h"

namespace serial {

inline constexpr int kRingSlots = 2049;

struct SerialPort {
  uint16_t uartBase;
  uint16_t irqLine;
  pc::InterruptHandler savedVector;
  bool portOpen;
  uint8_t ReceiveRing[kRingSlots];
  volatile uint16_t ringHead;  // written only by ReceiveInterrupt
  volatile uint16_t ringTail;  // written only by the foreground
  // As before start-up: closed, no UART, empty ring, no vector kept.
  void Reset();
};
extern SerialPort serialPort;

// Start-up of the driver: only marks the port not open (portOpen false);
// there are no statistics to reset.
void ResetReceiveStats();
// Finds the UART of port 1 or 2, installs ReceiveInterrupt, enables
// reception. False, with nothing changed, when no usable UART answers.
bool OpenPort(uint16_t portNumber);
// Puts the vector back, masks the line, switches the UART's interrupts off.
// Does nothing unless the port is open.
void ClosePort();
// Sends one byte after the CTS and transmitter-empty waits; ends the
// program when either runs out.
void SendByte(uint8_t value);
// Sends one byte if CTS is present now and the transmitter empties within
// the usual polls; false, with nothing sent and nothing ended, otherwise.
// For the last words of a program that is being ended.
bool SendByteIfClear(uint8_t value);
// Checks the carrier, then takes one waiting byte if there is one.
bool TryReadByte(uint8_t& value);
// Waits between seconds and seconds + 1 seconds for a byte: 0..255, or
// kTimedOut (256).
uint16_t ReceiveByte(int16_t seconds);
// Takes and drops input until 35 ms pass with nothing received.
void PurgeInput();
// Shows "Carrier Lost" and ends the program if the carrier stays away a
// second; blanks the status again if it comes back.
void CheckCarrier();
// The receive interrupt handler.
void ReceiveInterrupt();

}  // namespace serial
