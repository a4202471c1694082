/*
 * Checks which request various word lists yield, that a program's own options are not counted as
 * unknown, and the exact text and exit code of each answer.
 */
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct UsageCase {
  std::vector<std::string> words;
  pc::UsageRequest expected;
  std::string unknown;
};

// The request, and in unknown a copy of the refused word (the words live
// only during the call).
pc::UsageRequest Find(std::vector<std::string> words, std::string& unknown,
                      std::initializer_list<std::string_view> own = {}) {
  // argv[0] is never looked at, since the scan starts at index 1, so the cases list only the words
  // after the program's name.
  words.insert(words.begin(), "program");
  std::vector<char*> argv;
  // The pointers point into words, which lives only until Find returns; that is why the refused
  // view is copied into unknown below.
  for (std::string& word : words) argv.push_back(word.data());
  std::string_view refused;
  pc::UsageRequest request =
      pc::FindUsageRequest(static_cast<int>(argv.size()), argv.data(), own, refused);
  unknown = refused;
  return request;
}

TEST(Usage, HelpAndVersionAreFoundAnywhereAndOtherWordsAreLeftToTheProgram) {
  using R = pc::UsageRequest;
  // "-1" counts as an unknown option, since it starts with "-" and is longer than one character.
  // "-" alone and "--" are left to the program, and after "--" neither "-x" nor "--help" is looked
  // at.
  const UsageCase cases[] = {
      {{}, R::kRun, ""},
      {{"HOST", "2"}, R::kRun, ""},
      {{"-x"}, R::kUnknownOption, "-x"},
      {{"HOST", "-1"}, R::kUnknownOption, "-1"},
      {{"-"}, R::kRun, ""},
      {{"-V"}, R::kVersion, ""},
      {{"-v"}, R::kUnknownOption, "-v"},
      {{"--help"}, R::kHelp, ""},
      {{"-h"}, R::kHelp, ""},
      {{"HOST", "--help"}, R::kHelp, ""},
      {{"--version"}, R::kVersion, ""},
      {{"--version", "--help"}, R::kHelp, ""},
      {{"--bogus", "--version"}, R::kVersion, ""},
      {{"--bogus"}, R::kUnknownOption, "--bogus"},
      {{"2", "--hepl", "--other"}, R::kUnknownOption, "--hepl"},
      {{"--"}, R::kRun, ""},
      {{"2", "--", "-x", "--help"}, R::kRun, ""},
  };
  for (const UsageCase& c : cases) {
    std::string unknown;
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    EXPECT_EQ(Find(c.words, unknown), c.expected) << shown;
    if (c.expected == pc::UsageRequest::kUnknownOption) {
      EXPECT_EQ(unknown, c.unknown) << shown;
    }
  }
}

TEST(Usage, AProgramsOwnOptionIsNotUnknown) {
  std::string unknown;
  EXPECT_EQ(Find({"--send", "FILE"}, unknown, {"--send"}), pc::UsageRequest::kRun);
  // Only --send is listed, so --get is the refused word.
  EXPECT_EQ(Find({"--send", "--get"}, unknown, {"--send"}), pc::UsageRequest::kUnknownOption);
  EXPECT_EQ(unknown, "--get");
}

TEST(Usage, HelpAndVersionExitZeroAndAnUnknownOptionExitsTwo) {
  // With program "tool" and version "9.9", the version line is the name, a space, the version and
  // a line break. The error line names the option and points to --help.
  const pc::UsageTexts texts = {"tool", "9.9", "usage: tool\n"};
  testing::internal::CaptureStdout();
  EXPECT_EQ(pc::AnswerUsageRequest(pc::UsageRequest::kHelp, texts, {}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: tool\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(pc::AnswerUsageRequest(pc::UsageRequest::kVersion, texts, {}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tool 9.9\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(pc::AnswerUsageRequest(pc::UsageRequest::kUnknownOption, texts, "--x"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tool: unknown option --x (try tool --help)\n");
}

}  // namespace
