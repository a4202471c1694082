// The master 8259 interrupt controller at 20h/21h, as a PC programs it:
// edge-triggered requests, fully nested priorities (IRQ 0 highest), a mask
// register at 21h and end-of-interrupt commands at 20h.
//
// A request is latched when a device's interrupt line rises; it is served
// when it is unmasked and no line of the same or higher priority is in
// service. A line in service cannot interrupt again until the end of
// interrupt, so a handler that enables interrupts is not re-entered by its
// own line.
#include <cstdint>

#include "pc/machine.h"

namespace pc::core {
namespace {

constexpr uint16_t kCommandPort = 0x20;
constexpr uint8_t kInitialization = 0x10;  // ICW1
constexpr uint8_t kSingle = 0x02;
constexpr uint8_t kNeedsIcw4 = 0x01;
constexpr uint8_t kOperationSelect = 0x18;  // bits that tell OCW2 from OCW3
constexpr uint8_t kOcw3 = 0x08;
constexpr uint8_t kOcw3ReadRegister = 0x02;  // with bit 0: 1 ISR, 0 IRR
constexpr uint8_t kOcw3ReadInService = 0x01;
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;
constexpr uint8_t kEoiCommandBits = 0xE0;
constexpr uint8_t kLevelBits = 0x07;

uint8_t Bit(int irq) {
  return static_cast<uint8_t>(1u << irq);
}

void WriteCommand(uint8_t value) {
  if (value & kInitialization) {
    // ICW1 starts initialisation: mask and in-service state are cleared and
    // the next writes to 21h are ICW2 (vector base), ICW3 (cascade, unless
    // single) and ICW4 (when asked for). They are taken and not acted on:
    // the PC's vector base stays 08h.
    machine.picMask = 0;
    LookAtPic();
    machine.picInService = 0;
    machine.picRequests = 0;
    machine.picInitWordsDue = 1 + ((value & kSingle) ? 0 : 1) + ((value & kNeedsIcw4) ? 1 : 0);
    return;
  }
  if ((value & kOperationSelect) == kOcw3) {
    if (value & kOcw3ReadRegister) machine.picReadInService = value & kOcw3ReadInService;
    return;
  }
  switch (value & kEoiCommandBits) {
    case kNonSpecificEoi:
      PicEndOfInterrupt();
      break;
    case kSpecificEoi:
      machine.picInService &= ~Bit(value & kLevelBits);
      break;
    default:
      break;  // rotation commands: not used on a PC
  }
}

}  // namespace

uint8_t PicRead(uint16_t ioPort) {
  if (ioPort == kCommandPort)
    return machine.picReadInService ? machine.picInService : machine.picRequests;
  return machine.picMask;
}

void PicWriteSlow(uint16_t ioPort, uint8_t value) {
  if (ioPort == kCommandPort)
    WriteCommand(value);
  else if (machine.picInitWordsDue > 0)
    --machine.picInitWordsDue;
  else
    machine.picMask = value;
  if (ioPort != kCommandPort) LookAtPic();  // a line unmasked may be served now
}

}  // namespace pc::core
