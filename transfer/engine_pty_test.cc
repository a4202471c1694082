// Both engines at once, in two processes joined by a real pseudo-terminal
// pair: what one end sends, the other stores byte for byte.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/pseudo_random.h"
#include "transfer/engine_pair.h"

namespace transfer {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
std::vector<char> Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

TEST(EnginesOverAPseudoTerminal, MoveFilesByteIdentical) {
  char pattern[] = "/tmp/plover-engine-pty-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string program = engine_pair::PeerProgramBesideMe();
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  // Empty, one byte, just under, exactly and just over one 1024-byte block, and a file of 293
  // blocks.
  for (size_t size : {0u, 1u, 1023u, 1024u, 1025u, 300000u}) {
    SCOPED_TRACE(size);
    std::string source = folder + "/source.bin";
    std::string target = folder + "/target.bin";
    // The seed depends on the size, so each size gets different contents.
    std::vector<char> data =
        testdata::PseudoRandomBytes<std::vector<char>>(size, static_cast<uint32_t>(size) + 1);
    std::ofstream(source, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
    // RunPair kills both peers after 60 seconds and reports timedOut instead of hanging the test.
    engine_pair::PairRun run = engine_pair::RunPair(program, "DATA.BIN", source, target, 60);
    // ASSERT ends the test at once when the pair could not be started.
    ASSERT_EQ(run.failure, "");
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.sender.exitCode, 0) << run.sender.output;
    EXPECT_EQ(run.receiver.exitCode, 0) << run.receiver.output;
    // A peer's exit code alone is not trusted: the stored bytes must match exactly.
    EXPECT_EQ(Contents(target), data);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace transfer
