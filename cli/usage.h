// The words every Linux program answers before it does anything else.
//
// Principles of operation. A user's first try with an unknown program is
// `--help` (or `-h`) and `--version`. Either word, anywhere on the command
// line, makes the program print its help or its name and version on
// standard output and end with code 0 having done nothing else: no port
// opened, no file touched; -h and -V are their short forms. Any other word
// that starts with "-" and that the program does not list as its own is a
// mistake: one line on standard error and code 2, again before anything is
// done. The words "-" and "--" and those that do not start with "-" are
// left to the program, which reads them as it always has, and so is every
// word after "--".
#pragma once
#include <initializer_list>
#include <string_view>

namespace pc {

struct UsageTexts {
  std::string_view program;  // the name printed before the version and errors
  std::string_view version;
  std::string_view help;  // the whole help, ending in a line break
};

enum class UsageRequest { kRun, kHelp, kVersion, kUnknownOption };

// What argv[1..] asks for: help before version before an unknown option.
// ownOptions are the program's own "--" words. On kUnknownOption, unknown is
// set to the first offending word. A program that checks its own options
// may treat kUnknownOption as kRun.
UsageRequest FindUsageRequest(int argc, char** argv,
                              std::initializer_list<std::string_view> ownOptions,
                              std::string_view& unknown);

// Answers a request other than kRun on standard output or standard error;
// returns the exit code (0 for help and version, 2 for an unknown option).
int AnswerUsageRequest(UsageRequest request, const UsageTexts& texts, std::string_view unknown);

}  // namespace pc
