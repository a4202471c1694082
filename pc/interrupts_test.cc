/*
 * Exercises the simulated PIC and UART interrupts. It covers the mask at port 0x21, the
 * non-specific EOI written to port 0x20, the interrupt flag, the UART's IER at base+1 and OUT2 in
 * its MCR at base+4, priority between IRQ 3 and IRQ 4, and the receive, modem status and
 * transmitter-empty sources. Handlers are plain functions, so they record into the global seen,
 * which SetUp renews after resetting the machine and wiring memory lines to COM1 and COM2. Flags
 * in seen make the shared Receive body enable interrupts inside, withhold its EOI or make COM2's
 * byte arrive mid-handler.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/ports.h"
#include "pc/test_support.h"
#include "pc/testing.h"

namespace {

// COM1 uses IRQ 4, so its vector is 0x08 + 4 = 0x0C and its mask bit is 1 << 4 = 0x10; COM2 uses
// IRQ 3, which gives 0x0B and 0x08.
constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr uint8_t kCom1Vector = 0x0C;
constexpr uint8_t kCom2Vector = 0x0B;
constexpr uint8_t kCom1Mask = 0x10;
constexpr uint8_t kCom2Mask = 0x08;

// What the handlers saw.
struct Seen {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> times;
  std::vector<int> order;  // +port on entry, -port on exit
  // The current nesting of handlers and its maximum; deepest staying 1 shows that no handler ran
  // inside another.
  int depth = 0;
  int deepest = 0;
  // Cleared to leave the line in service after the handler, which holds back later requests.
  bool sendEoi = true;
  // Set to let requests be delivered while the handler runs, so that nesting becomes possible.
  bool enableInside = false;
  bool inServiceInside = false;
};
Seen seen;

void Receive(uint16_t base, int port, int irq) {
  seen.order.push_back(port);
  seen.deepest = std::max(seen.deepest, ++seen.depth);
  // Records whether the PIC marks this IRQ in service during its own handler.
  seen.inServiceInside = pc::test::LineInService(irq);
  if (seen.enableInside) pc::EnableInterrupts();
  seen.bytes.push_back(pc::ReadPort(base));
  seen.times.push_back(pc::NowMs());
  // The other port's byte may arrive while this handler runs.
  if (port == 1 && seen.enableInside) pc::test::PeerSends(2, {0xC2});
  pc::DisableInterrupts();
  if (seen.sendEoi) pc::WritePort(0x20, 0x20);
  --seen.depth;
  seen.order.push_back(-port);
}
void Com1Handler() {
  Receive(kCom1, 1, 4);
}
void Com2Handler() {
  Receive(kCom2, 2, 3);
}

using pc::test::OpenForReception;

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    pc::test::WireMemoryLine(1);
    pc::test::WireMemoryLine(2);
    seen = Seen{};
  }
};

TEST_F(Interrupts, MachineStartsWithEveryLineMaskedAndNoHandlers) {
  // A reset machine masks all eight lines, and reading port 0x21 gives the same mask back.
  EXPECT_EQ(pc::test::PicMask(), 0xFF);
  EXPECT_EQ(pc::ReadPort(0x21), 0xFF);
  EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), nullptr);
  // 0xEF clears only bit 4, which unmasks COM1's IRQ.
  pc::WritePort(0x21, 0xEF);
  EXPECT_EQ(pc::test::PicMask(), 0xEF);
  pc::SetInterruptVector(kCom1Vector, Com1Handler);
  EXPECT_EQ(pc::GetInterruptVector(kCom1Vector), &Com1Handler);
}

TEST_F(Interrupts, DeliveredOnlyWhenFlagEnableOut2AndMaskAllowIt) {
  struct Case {
    const char* name;
    bool interruptsOn;
    uint8_t picMask;
    uint8_t ier;
    uint8_t mcr;
    int delivered;
  };
  // MCR 0x0B is DTR, RTS and OUT2, while 0x03 lacks OUT2. IER 0x01 enables the received-data
  // interrupt. Mask 0xF7 unmasks only IRQ 3, COM2's line.
  const Case cases[] = {
      {"everything allows it", true, 0xEF, 0x01, 0x0B, 1},
      {"interrupts disabled", false, 0xEF, 0x01, 0x0B, 0},
      {"line masked", true, 0xFF, 0x01, 0x0B, 0},
      {"other line unmasked only", true, 0xF7, 0x01, 0x0B, 0},
      {"receive interrupt off", true, 0xEF, 0x00, 0x0B, 0},
      {"OUT2 off", true, 0xEF, 0x01, 0x03, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the fixture's SetUp again, so each case starts from a reset machine with fresh lines
    // and a fresh seen.
    SetUp();
    pc::SetInterruptVector(kCom1Vector, Com1Handler);
    if (!c.interruptsOn) pc::DisableInterrupts();
    pc::WritePort(0x21, c.picMask);
    pc::WritePort(kCom1 + 1, c.ier);
    pc::WritePort(kCom1 + 4, c.mcr);
    pc::test::PeerSends(1, {0x42});
    // The pause lets the byte arrive and any allowed interrupt be served.
    pc::PauseMs(5);
    EXPECT_EQ(pc::test::InterruptsDelivered(), c.delivered);
    EXPECT_EQ(seen.bytes.size(), static_cast<size_t>(c.delivered));
  }
}

TEST_F(Interrupts, EnablingInterruptsDeliversWhatWaitsBeforeReturning) {
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  pc::DisableInterrupts();
  pc::test::PeerSends(1, {1, 2, 3});
  pc::PauseMs(100);
  EXPECT_TRUE(seen.bytes.empty());
  pc::EnableInterrupts();
  // The byte waiting in RBR at once; the line's next ones a step each.
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{1}));
  EXPECT_TRUE(pc::InterruptsEnabled());
  // These reads of the modem status register serve only as steps, each delivering the next byte.
  pc::ReadPort(kCom1 + 6);
  pc::ReadPort(kCom1 + 6);
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Interrupts, HandlerIsNotReenteredByItsOwnLineBeforeItsEoi) {
  seen.enableInside = true;
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  pc::test::PeerSends(1, {1, 2, 3, 4});
  pc::PauseMs(1);
  // The handler enables interrupts, yet bytes 2 to 4 wait for its EOI rather than nest, so deepest
  // stays 1.
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(seen.deepest, 1);
  EXPECT_TRUE(seen.inServiceInside);
  // The last EOI leaves IRQ 4 out of service.
  EXPECT_FALSE(pc::test::LineInService(4));
}

TEST_F(Interrupts, WithoutEoiTheLineStaysInServiceAndNothingMoreComes) {
  seen.sendEoi = false;
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  pc::test::PeerSends(1, {1, 2, 3});
  pc::PauseMs(10);
  // Without an EOI only the first byte gets through; the others wait.
  EXPECT_EQ(seen.bytes, std::vector<uint8_t>{1});
  EXPECT_TRUE(pc::test::LineInService(4));
  seen.sendEoi = true;
  // The test's own EOI releases the line, and the pause then delivers bytes 2 and 3.
  pc::WritePort(0x20, 0x20);
  pc::PauseMs(1);
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Interrupts, HigherPriorityLineNestsInsideALowerOneButNotTheOtherWay) {
  // COM1 is IRQ 4; COM2 (IRQ 3) has the higher priority.
  seen.enableInside = true;
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  OpenForReception(kCom2, kCom2Vector, Com2Handler, kCom2Mask);
  pc::test::PeerSends(1, {0xC1});  // its handler makes COM2's byte arrive
  pc::PauseMs(1);
  // COM2's handler runs and ends inside COM1's, which had enabled interrupts.
  EXPECT_EQ(seen.order, (std::vector<int>{1, 2, -2, -1}));

  seen.order.clear();
  seen.enableInside = false;
  // Both requests wait with interrupts off and no nesting allowed, so the order they come in on
  // enabling shows priority alone.
  pc::DisableInterrupts();
  pc::test::PeerSends(1, {0xC1});
  pc::test::PeerSends(2, {0xC2});
  pc::EnableInterrupts();
  EXPECT_EQ(seen.order, (std::vector<int>{2, -2, 1, -1}));  // priority decides the order
}

TEST_F(Interrupts, NonSpecificEoiEndsTheHighestPriorityLineInService) {
  seen.sendEoi = false;
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  OpenForReception(kCom2, kCom2Vector, Com2Handler, kCom2Mask);
  pc::test::PeerSends(1, {1});
  pc::PauseMs(1);
  ASSERT_TRUE(pc::test::LineInService(4));
  pc::test::PeerSends(2, {2});  // higher priority: served although 4 is in service
  pc::PauseMs(1);
  ASSERT_TRUE(pc::test::LineInService(3));
  // A non-specific EOI ends the highest-priority line in service: IRQ 3 before IRQ 4.
  pc::WritePort(0x20, 0x20);
  EXPECT_FALSE(pc::test::LineInService(3));
  EXPECT_TRUE(pc::test::LineInService(4));
  pc::WritePort(0x20, 0x20);
  EXPECT_FALSE(pc::test::LineInService(4));
}

TEST_F(Interrupts, ReceptionGoesOnDuringAPauseAtTheBytesTimes) {
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  pc::test::PeerSends(1, {0x10}, 10);
  pc::test::PeerSends(1, {0x20}, 20);
  pc::test::PeerSends(1, {0x30}, 30);
  // At 25 ms the bytes due at 10 and 20 have been handled at their own times; the one due at 30
  // still waits on the line.
  pc::PauseMs(25);
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{0x10, 0x20}));
  EXPECT_EQ(seen.times, (std::vector<uint64_t>{10, 20}));
  EXPECT_EQ(pc::NowMs(), 25u);
  EXPECT_EQ(pc::test::PendingForProgram(1), 1u);
}

TEST_F(Interrupts, MaskingTheLineHoldsTheRequestUntilUnmasked) {
  OpenForReception(kCom1, kCom1Vector, Com1Handler, kCom1Mask);
  // Sets only COM1's bit and keeps the other lines' mask bits as they were.
  pc::WritePort(0x21, pc::ReadPort(0x21) | kCom1Mask);
  pc::test::PeerSends(1, {7});
  pc::PauseMs(10);
  EXPECT_TRUE(seen.bytes.empty());
  pc::WritePort(0x21, pc::ReadPort(0x21) & ~kCom1Mask);
  pc::PauseMs(1);
  EXPECT_EQ(seen.bytes, std::vector<uint8_t>{7});
}

TEST_F(Interrupts, InterruptWithoutAHandlerIsAcknowledgedAndItsLineMasked) {
  // The mask, IER and OUT2 let the interrupt through, but no handler is set for its vector.
  pc::WritePort(0x21, 0xEF);
  pc::WritePort(kCom1 + 1, 0x01);
  pc::WritePort(kCom1 + 4, 0x0B);
  pc::test::PeerSends(1, {1});
  pc::PauseMs(1);
  EXPECT_FALSE(pc::test::LineInService(4));
  // The line stays masked afterwards, so it is no longer delivered.
  EXPECT_EQ(pc::test::PicMask() & kCom1Mask, kCom1Mask);
}

TEST_F(Interrupts, ModemStatusInterruptComesWithACarrierChange) {
  pc::SetInterruptVector(kCom1Vector, [] {
    seen.bytes.push_back(pc::ReadPort(kCom1 + 2));
    seen.bytes.push_back(pc::ReadPort(kCom1 + 6));
    pc::WritePort(0x20, 0x20);
  });
  pc::WritePort(0x21, 0xEF);
  // IER 0x08 enables only the modem status interrupt.
  pc::WritePort(kCom1 + 1, 0x08);
  pc::WritePort(kCom1 + 4, 0x0B);
  // The carrier drops 3 ms in, within the 5 ms pause.
  pc::test::SetCarrier(1, false, 3);
  pc::PauseMs(5);
  // IIR 0x00 reports a pending modem status interrupt; in MSR 0x1A, bit 3 (carrier changed) is set
  // and bit 7 (carrier) is clear.
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{0x00, 0x1A}));
}

TEST_F(Interrupts, AModemLineChangeAfterTheLineIsWiredAgainInterruptsAgain) {
  // The handler leaves MSR unread: its change bits keep the request up
  // until the line is wired anew, which takes the inputs with none.
  pc::SetInterruptVector(kCom1Vector, [] {
    seen.bytes.push_back(pc::ReadPort(kCom1 + 2));
    pc::WritePort(0x20, 0x20);
  });
  pc::WritePort(0x21, 0xEF);
  pc::WritePort(kCom1 + 1, 0x08);
  pc::WritePort(kCom1 + 4, 0x0B);
  pc::test::SetCarrier(1, false);
  pc::PauseMs(1);
  ASSERT_EQ(pc::test::InterruptsDelivered(), 1);
  pc::test::WireMemoryLine(1);
  pc::test::SetCarrier(1, false);
  pc::PauseMs(1);
  EXPECT_EQ(pc::test::InterruptsDelivered(), 2);
  // Each delivery found a modem status interrupt reported in IIR.
  EXPECT_EQ(seen.bytes, (std::vector<uint8_t>{0x00, 0x00}));
}

// Bytes still to send; SendOnTransmitterEmpty writes them counting down from 5 to 1.
int toSend = 0;
void SendOnTransmitterEmpty() {
  // No IIR read: writing THR alone clears the interrupt, as on an 8250.
  if (toSend > 0) {
    pc::WritePort(kCom1, static_cast<uint8_t>(toSend));
    --toSend;
  }
  pc::WritePort(0x20, 0x20);
}

TEST_F(Interrupts, TransmitterEmptyInterruptComesAgainAfterEachByteWritten) {
  pc::SetInterruptVector(kCom1Vector, SendOnTransmitterEmpty);
  toSend = 5;
  pc::WritePort(0x21, 0xEF);
  pc::WritePort(kCom1 + 4, 0x0B);
  pc::WritePort(kCom1 + 1, 0x02);  // THR is empty: the first interrupt comes at once
  pc::PauseMs(1);
  EXPECT_EQ(pc::test::TakeSent(1), (std::vector<uint8_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(pc::test::InterruptsDelivered(), 6);  // the last finds nothing more to send
}

// On a real line where nothing comes, the machine's rounds go calm and only
// count. A request that comes up meanwhile, or that the mask or the
// interrupt flag lets through, is still served at the next operation.
int transmitterInterrupts = 0;
void CountTransmitterInterrupt() {
  ++transmitterInterrupts;
  pc::ReadPort(kCom1 + 2);  // IIR: reporting THRE clears it
  pc::WritePort(0x20, 0x20);
}

TEST(CalmMachine, ARequestLetThroughWhileTheMachineIsCalmIsServedAtTheNextOperation) {
  struct Case {
    const char* name;
    void (*prepare)();  // leaves a THRE request waiting for the trigger
    void (*trigger)();
  };
  const Case cases[] = {
      {"OUT2 raised", [] { pc::WritePort(0x21, 0xEF); }, [] { pc::WritePort(kCom1 + 4, 0x0B); }},
      {"line unmasked",
       [] {
         pc::WritePort(0x21, 0xFF);
         pc::WritePort(kCom1 + 4, 0x0B);
       },
       [] { pc::WritePort(0x21, 0xEF); }},
      {"interrupts enabled",
       [] {
         pc::WritePort(0x21, 0xEF);
         pc::DisableInterrupts();
         pc::WritePort(kCom1 + 4, 0x0B);
       },
       pc::EnableInterrupts},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::test::Reset();
    pc::test::UseRealClock();
    // A pseudo-terminal whose slave end is wired as COM1, so that the line is a real one.
    pc::test::Pty pty;
    std::string reason;
    ASSERT_TRUE(pc::test::WireLine(1, pty.slave, reason)) << reason;
    pc::SetInterruptVector(kCom1Vector, CountTransmitterInterrupt);
    transmitterInterrupts = 0;
    pc::WritePort(kCom1 + 4, 0x03);  // OUT2 off: the UART's request stays off the bus
    pc::WritePort(kCom1 + 1, 0x02);  // THR is empty: THRE interrupt pending
    c.prepare();
    // Port base + 7 is the UART's scratch register, read here only to make the machine go round.
    for (int i = 0; i < 500; ++i) pc::ReadPort(kCom1 + 7);  // many rounds with nothing new
    EXPECT_EQ(transmitterInterrupts, 0);
    c.trigger();
    // A single further operation serves the request the trigger let through.
    pc::ReadPort(kCom1 + 7);
    EXPECT_EQ(transmitterInterrupts, 1);
    // Goes back to the virtual clock before the pseudo-terminal closes at the end of the
    // iteration.
    pc::test::Reset();
  }
}

}  // namespace
