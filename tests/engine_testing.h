// Test ground of the block engines: a machine with COM1 on the in-memory
// line, the headless console with the transfer window's text area as the
// window, a scratch folder for the transferred file, frame builders and two
// scripted peers (a receiver that watches what SendFile sends, a sender that
// answers what ReceiveFile asks for).
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/form.h"
#include "control/program.h"
#include "control/startup.h"
#include "dos/dos_file.h"
#include "dos/drive.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/testing.h"
#include "tests/pseudo_random.h"
#include "transfer/block_format.h"
#include "transfer/status_line.h"

namespace engine_test {

using Bytes = std::vector<uint8_t>;
constexpr int kPort = 1;

// The File Name field as the form keeps it: the typed name and blanks to 32.
inline std::string FormName(const std::string& typed) {
  return typed + std::string(transfer::kHeaderNameBytes - typed.size(), ' ');
}

inline uint16_t CrcOf(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) crc = transfer::UpdateCrc(crc, data[i]);
  return crc;
}

inline Bytes HeaderBytes(const std::string& name, uint32_t size) {
  Bytes covered(name.begin(), name.end());
  covered.push_back(serial::kHeaderMark);
  for (int shift = 24; shift >= 0; shift -= 8) covered.push_back((size >> shift) & 0xFF);
  uint16_t crc = CrcOf(covered.data(), covered.size());
  Bytes header{serial::kHeaderMark};
  header.insert(header.end(), covered.begin(), covered.end());
  header.push_back(crc >> 8);
  header.push_back(crc & 0xFF);
  return header;
}

// One BlockFrame; data shorter than 1024 bytes is filled with zeros.
inline Bytes FrameBytes(uint8_t number, Bytes data) {
  data.resize(transfer::kBlockDataBytes, 0);
  uint16_t crc = CrcOf(data.data(), data.size());
  // Laid out in place: GCC 12 at -O3 reports a false out-of-bounds copy
  // (-Warray-bounds) for an insert behind a three-byte initializer list.
  Bytes frame(3 + data.size() + 2);
  frame[0] = 0x01;
  frame[1] = number;
  frame[2] = static_cast<uint8_t>(0xFF - number);
  std::copy(data.begin(), data.end(), frame.begin() + 3);
  frame[3 + data.size()] = static_cast<uint8_t>(crc >> 8);
  frame[4 + data.size()] = static_cast<uint8_t>(crc & 0xFF);
  return frame;
}

inline Bytes Pattern(size_t count, uint32_t seed = 7) {
  return testdata::PseudoRandomBytes<Bytes>(count, seed);
}

// The part of file data that block `number` (1-based) carries.
inline Bytes BlockData(const Bytes& file, uint32_t number) {
  size_t start = static_cast<size_t>(number - 1) * transfer::kBlockDataBytes;
  if (start >= file.size()) return {};
  size_t end = std::min(file.size(), start + transfer::kBlockDataBytes);
  return Bytes(file.begin() + start, file.begin() + end);
}

// A row of the transfer window's text area (45 columns).
inline std::string WindowRow(int row) {
  return console::test::RowText(9 + row).substr(18, 45);
}
// The status line's text, trailing blanks cut.
inline std::string StatusLine() {
  std::string text = WindowRow(6).substr(14);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// What the scripted receiver has seen SendFile send.
struct SeenHeader {
  std::string name;
  uint32_t size = 0;
  bool crcGood = false;
  Bytes bytes;
};
struct SeenBlock {
  uint8_t number = 0;
  uint8_t complement = 0;
  Bytes data;
  bool crcGood = false;
};

// Splits SendFile's bytes into headers, frames, EOTs and other bytes and
// answers each as its reaction says (bytes reach the program delayMs later).
class ScriptedReceiver {
 public:
  using Answer = std::function<Bytes(int copy)>;
  Answer onHeader = [](int) { return Bytes{serial::kBlockRequest}; };
  Answer onBlock = [](int) { return Bytes{0x06}; };  // copy counts per block number
  Answer onEot = [](int) { return Bytes{0x06}; };
  uint32_t delayMs = 0;

  std::vector<SeenHeader> headers;
  std::vector<SeenBlock> blocks;
  std::vector<uint64_t> blockTimesMs;
  int eots = 0;
  Bytes others;  // bytes outside frames: AbortBytes, mirrored keys

  void Attach() {
    pc::test::OnPeerReceives(kPort, [this](uint8_t b) { Feed(b); });
  }
  void Reply(const Bytes& bytes) {
    if (!bytes.empty()) pc::test::PeerSends(kPort, bytes, delayMs);
  }
  void Feed(uint8_t b) {
    if (pending_.empty() && b != serial::kHeaderMark && b != 0x01) {
      if (b == 0x04) {
        ++eots;
        Reply(onEot(eots));
      } else {
        others.push_back(b);
      }
      return;
    }
    pending_.push_back(b);
    if (pending_[0] == serial::kHeaderMark && pending_.size() == transfer::kHeaderNameBytes + 8u) {
      SeenHeader header;
      header.bytes = pending_;
      header.name.assign(pending_.begin() + 1, pending_.begin() + 1 + transfer::kHeaderNameBytes);
      for (int i = 0; i < 4; ++i)
        header.size = (header.size << 8) | pending_[transfer::kHeaderNameBytes + 2 + i];
      uint16_t crc = CrcOf(pending_.data() + 1, transfer::kHeaderNameBytes + 5);
      header.crcGood = pending_[transfer::kHeaderNameBytes + 6] == (crc >> 8) &&
                       pending_[transfer::kHeaderNameBytes + 7] == (crc & 0xFF);
      headers.push_back(header);
      pending_.clear();
      Reply(onHeader(static_cast<int>(headers.size())));
    } else if (pending_[0] == 0x01 && pending_.size() == transfer::kBlockDataBytes + 5u) {
      SeenBlock block;
      block.number = pending_[1];
      block.complement = pending_[2];
      block.data.assign(pending_.begin() + 3, pending_.begin() + 3 + transfer::kBlockDataBytes);
      uint16_t crc = CrcOf(block.data.data(), block.data.size());
      block.crcGood = pending_[1027] == (crc >> 8) && pending_[1028] == (crc & 0xFF);
      int copy = 1;
      if (!blocks.empty() && blocks.back().number == block.number) copy = ++copy_;
      copy_ = copy;
      blocks.push_back(block);
      blockTimesMs.push_back(pc::test::NowMs());
      pending_.clear();
      Reply(onBlock(copy));
    }
  }

 private:
  Bytes pending_;
  int copy_ = 0;
};

// Answers ReceiveFile like a sender: the header on 45h, block 1 (or EOT)
// on the first 43h, the next block (or EOT) on ACK, the same block on NAK.
// The instead* fields bend one step (an empty list is silence); a test that
// needs more replaces `script`, of which Proper() is the default.
class ScriptedSender {
 public:
  std::string name = FormName("A.B");
  Bytes file;
  uint32_t announcedSize = 0;
  uint32_t blocksToSend = 0;             // frames sent before EOT
  std::optional<Bytes> insteadOfHeader;  // for every 45h
  std::optional<Bytes> insteadOfBlock1;  // for the first 43h
  std::optional<Bytes> insteadOfBlock2;  // for the ACK of block 1
  uint8_t keyWithBlock1 = 0;             // pressed as block 1 goes (0: none)
  uint8_t keyWithBlock2 = 0;
  std::function<void(ScriptedSender&, uint8_t)> script = [](ScriptedSender& s, uint8_t b) {
    s.Proper(b);
  };

  Bytes received;                      // everything ReceiveFile sent
  std::vector<uint64_t> receivedAtMs;  // when each byte went
  uint32_t current = 0;                // frame last sent (0: none yet)
  bool eotSent = false;

  void SetFile(const Bytes& data) {
    file = data;
    announcedSize = static_cast<uint32_t>(data.size());
    blocksToSend = transfer::BlocksForSize(announcedSize);
  }
  void Attach() {
    pc::test::OnPeerReceives(kPort, [this](uint8_t b) {
      received.push_back(b);
      receivedAtMs.push_back(pc::test::NowMs());
      script(*this, b);
    });
  }
  void Send(const Bytes& bytes, uint32_t delayMs = 0) {
    pc::test::PeerSends(kPort, bytes, delayMs);
  }
  void SendFrame(uint32_t number) {
    current = number;
    Send(FrameBytes(number & 0xFF, BlockData(file, number)));
  }
  // The next frame after `current` (bent as the test says), or EOT when
  // all have gone.
  void SendNext() {
    uint32_t next = current + 1;
    uint8_t key = next == 1 ? keyWithBlock1 : next == 2 ? keyWithBlock2 : 0;
    if (key != 0) console::test::PressKeys(std::vector<uint8_t>{key});
    const std::optional<Bytes>& instead = next == 1   ? insteadOfBlock1
                                          : next == 2 ? insteadOfBlock2
                                                      : std::nullopt;
    if (instead) {
      current = next;
      Send(*instead);
    } else if (current < blocksToSend) {
      SendFrame(next);
    } else {
      eotSent = true;
      Send({0x04});
    }
  }
  void Proper(uint8_t b) {
    if (b == serial::kHeaderRequest) {
      Send(insteadOfHeader ? *insteadOfHeader : HeaderBytes(name, announcedSize));
    } else if (b == serial::kBlockRequest && current == 0 && !eotSent) {
      SendNext();
    } else if (b == 0x06 && !eotSent) {
      SendNext();
    } else if (b == 0x15 && current > 0) {
      SendFrame(current);
    }
  }
  int Count(uint8_t value) const {
    return static_cast<int>(std::count(received.begin(), received.end(), value));
  }
  uint64_t LastTimeOf(uint8_t value) const {
    for (size_t i = received.size(); i-- > 0;) {
      if (received[i] == value) return receivedAtMs[i];
    }
    return 0;
  }
};

// A fresh machine and program state for each engine test; transferFile is
// the file "A.B" in a scratch folder.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    control::ResetProgram();
    console::test::UseHeadless();
    pc::test::WireMemoryLine(kPort);
    ASSERT_TRUE(serial::OpenPort(kPort));
    console::SetWindow(19, 10, 63, 18);
    for (auto& field : control::form.fieldText)
      field.Assign(std::string(transfer::kHeaderNameBytes, ' '));
    control::FieldOfRow(control::kFileNameRow).Assign(FormName("A.B"));
    control::form.editLine = control::FieldOfRow(control::kFileNameRow);
    char pattern[] = "/tmp/plover-engine-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::string error;
    ASSERT_TRUE(pc::MountDrive('C', folder_, error)) << error;
    pc::Assign(transfer::blockFormat.transferFile, "C:\\A.B");
  }
  void TearDown() override {
    pc::Close(transfer::blockFormat.transferFile);
    pc::IoResult();
    serial::ClosePort();
    std::filesystem::remove_all(folder_);
  }

  std::string HostFile() const { return folder_ + "/A.B"; }

  // The file to send: written, opened, fileSize set.
  void OpenToSend(const Bytes& data) {
    std::ofstream(HostFile(), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    pc::Reset(transfer::blockFormat.transferFile);
    ASSERT_EQ(pc::IoResult(), 0);
    transfer::statusLine.fileSize = pc::FileSize(transfer::blockFormat.transferFile);
  }
  // The file to receive into: created empty.
  void CreateToReceive() {
    pc::Rewrite(transfer::blockFormat.transferFile);
    ASSERT_EQ(pc::IoResult(), 0);
  }
  Bytes HostFileBytes() const {
    std::ifstream in(HostFile(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  // Puts a descriptor of another kind under transferFile, so that its next
  // read or write fails as the host reports it.
  void SwapDescriptor(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags);
    ASSERT_GE(fd, 0);
    ASSERT_GE(dup2(fd, transfer::blockFormat.transferFile.fd), 0);
    close(fd);
  }

  std::string folder_;
};

}  // namespace engine_test
