#include "link/serial_port.h"
// Placeholder until the driver lands.
SerialPort serialPort;
void ResetReceiveStats() {}
bool OpenPort(uint16_t) { return false; }
void ClosePort() {}
void SendByte(uint8_t) {}
bool TryReadByte(uint8_t&) { return false; }
uint16_t ReceiveByte(int16_t) { return 256; }
void PurgeInput() {}
void CheckCarrier() {}
void ReceiveInterrupt() {}
