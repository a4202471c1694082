// Test support for the control layer: a fresh virtual PC with COM1 on an
// in-memory line, a headless screen, the form at its start values and a
// scratch directory as the current directory.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/console.h"
#include "control/form.h"
#include "control/program.h"
#include "control/startup.h"
#include "control/transfer_window.h"
#include "link/link_messages.h"
#include "link/serial_port.h"
#include "pc/testing.h"
#include "transfer/status_line.h"

namespace control::test {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes Repeated(Bytes unit, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) all.insert(all.end(), unit.begin(), unit.end());
  return all;
}

inline Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The key message of a value: its complement, then itself.
inline Bytes KeyMessage(uint8_t value) {
  return {static_cast<uint8_t>(~value), value};
}

inline Bytes KeyMessages(const Bytes& keys) {
  Bytes all;
  for (uint8_t c : keys) {
    Bytes pair = KeyMessage(c);
    all.insert(all.end(), pair.begin(), pair.end());
  }
  return all;
}

inline Bytes KeyMessages(std::string_view text) {
  return KeyMessages(BytesOf(text));
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Screen row y, columns first..last (1-based, inclusive).
inline std::string ScreenText(int y, int first, int last) {
  return console::test::RowText(y).substr(first - 1, last - first + 1);
}

inline void SetField(int row, std::string_view text) {
  FieldText& field = FieldOfRow(row);
  field.Assign(std::string(32, ' '));
  for (size_t i = 0; i < text.size(); ++i) field.at(static_cast<int>(i) + 1) = text[i];
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc::test::Reset();
    ResetProgram();
    console::test::UseHeadless();
    pc::test::WireMemoryLine(1);
    char pattern[] = "/tmp/plover-control-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
    // Started as the REMOTE end on COM1, as the command line "plover"
    // starts it: port open, ExitHandler registered, decoder reactions set.
    static char program[] = "plover";
    static char* argv[] = {program, nullptr};
    pc::SetCommandLine(1, argv);
    StartPlover();
    ASSERT_TRUE(serial::serialPort.portOpen);
    for (int row = 1; row <= 3; ++row) SetField(row, "");
    form.editLine.CopyFrom(FieldOfRow(1));
    serial::linkState.previousLineByte =
        serial::kAfterControlPair;  // as after the start-up exchange
    transfer::statusLine.Reset();   // StartPlover showed nothing worth keeping
  }

  void TearDown() override {
    serial::ClosePort();
    std::filesystem::current_path(previousDir_);
    std::filesystem::permissions(scratch_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(scratch_);
  }

  // A fresh machine within one test (for tables of cases).
  void Restart() {
    TearDown();
    SetUp();
  }

  // Runs the key loop until every pressed key has been read.
  void RunPressedKeys() {
    while (console::test::KeysWaiting() > 0) KeyLoopStep();
  }

  std::string scratch_;
  std::filesystem::path previousDir_;
};

}  // namespace control::test
