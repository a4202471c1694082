/*
 * Scans argv for help, version or an option the program does not own, and answers such a request
 * with its text and exit code. FindUsageRequest decides what is asked; AnswerUsageRequest writes
 * the answer and returns the code.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace pc {
namespace {

constexpr int kAnsweredExitCode = 0;
constexpr int kUnknownOptionExitCode = 2;

// "-" alone (standard input, to some) and "--" (the end of the options)
// are words, not options.
bool LooksLikeOption(std::string_view word) {
  return word.size() > 1 && word[0] == '-' && word != "--";
}

}  // namespace

UsageRequest FindUsageRequest(int argc, char** argv,
                              std::initializer_list<std::string_view> ownOptions,
                              std::string_view& unknown) {
  UsageRequest request = UsageRequest::kRun;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    // Whatever follows "--" is a name, even one that looks like an option.
    if (word == "--") break;
    // Help returns at once, so it wins over a version or an unknown option, whether they come
    // before or after it.
    if (word == "--help" || word == "-h") return UsageRequest::kHelp;
    if (word == "--version" || word == "-V") {
      request = UsageRequest::kVersion;
    } else if (LooksLikeOption(word) && request == UsageRequest::kRun &&
               std::find(ownOptions.begin(), ownOptions.end(), word) == ownOptions.end()) {
      request = UsageRequest::kUnknownOption;
      unknown = word;
    }
  }
  return request;
}

int AnswerUsageRequest(UsageRequest request, const UsageTexts& texts, std::string_view unknown) {
  // The name is copied into a std::string because the printf calls need it null-terminated; the
  // views are printed with %.*s instead.
  std::string program(texts.program);
  if (request == UsageRequest::kHelp) {
    std::fwrite(texts.help.data(), 1, texts.help.size(), stdout);
  } else if (request == UsageRequest::kVersion) {
    std::printf("%s %.*s\n", program.c_str(), static_cast<int>(texts.version.size()),
                texts.version.data());
  } else {
    std::fprintf(stderr, "%s: unknown option %.*s (try %s --help)\n", program.c_str(),
                 static_cast<int>(unknown.size()), unknown.data(), program.c_str());
    return kUnknownOptionExitCode;
  }
  std::fflush(stdout);
  return kAnsweredExitCode;
}

}  // namespace pc
