/*
 * Reads a scripted command line into the shared scriptPlan and checks everything it names before
 * any transfer starts, leaving a one-line reason in scriptMessage when it refuses. PrepareScript
 * takes an optional port word 1 or 2, then the mode word, then walks the remaining words: option
 * words are handled at once, and file arguments are only collected. Once every word is read, each
 * collected argument is checked in order, by CheckSendFile for --send or by CheckGetName for
 * --get, and both reach FormTakes. The first failure returns false with the message Refuse built.
 * The plan is filled in place, so after a refusal it can hold part of a plan.
 */
#include "control/script_plan.h"

#include <cstdio>
#include <string>

#include "cli/command_run.h"
#include "control/transfer_window.h"

namespace control {

ScriptPlan scriptPlan;
// Emptied at the start of each PrepareScript call, so it holds only the latest refusal.
pc::Text<255> scriptMessage;

namespace {

// Every option word and refusal text in one place; a refusal reads lead + subject + reason, e.g.
// "plover: nosuch: no such file".
struct PlanTexts {
  std::string_view send, get, to, from, into, overwrite, endOfOptions;
  std::string_view lead;
  std::string_view usage;
  std::string_view nothingToMove;
  std::string_view unknown;
  std::string_view needsValue;
  std::string_view notWith;
  std::string_view twice;
  std::string_view tooMany;
  std::string_view empty;
  std::string_view tooLong;
  std::string_view filtered;
  std::string_view notAName;
  std::string_view missing;
  std::string_view notRegular;
  std::string_view notDirectory;
  std::string_view outside;
  std::string_view directoryTooLong;
};
constexpr PlanTexts kText = {
    .send = "--send",
    .get = "--get",
    .to = "--to",
    .from = "--from",
    .into = "--into",
    .overwrite = "--overwrite",
    .endOfOptions = "--",
    .lead = "plover: ",
    .usage =
        "usage: plover [1|2] --send FILE... [--to HOSTPATH] [--overwrite], "
        "plover [1|2] --get NAME... [--from HOSTPATH] [--into DIR] [--overwrite]",
    .nothingToMove = ": no file named",
    .unknown = ": unknown option; ",
    .needsValue = ": needs a value",
    .notWith = ": not an option of ",
    .twice = ": given twice",
    .tooMany = "too many files in one call, the most is ",
    .empty = ": empty",
    .tooLong = ": longer than the form's 30 positions",
    .filtered = ": the form does not take the character ",
    .notAName = ": a name, not a path (the host's folder goes in --from)",
    .missing = ": no such file",
    .notRegular = ": not a regular file",
    .notDirectory = ": not a directory",
    .outside = ": outside the directory tree this end serves",
    .directoryTooLong = ": its folder is longer than the form's 30 positions as a DOS path",
};

// FormTakes refuses any byte at or below the blank, which covers control characters, and any byte
// above 0x7E.
constexpr uint8_t kBlank = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;

// substr clamps to the text's length, so a text shorter than lead is compared whole and cannot
// match.
bool StartsWith(std::string_view text, std::string_view lead) {
  return text.substr(0, lead.size()) == lead;
}

// Overwrites any earlier message; callers that add detail (the shown character, the usage, the
// mode) append it afterwards.
void Refuse(std::string_view subject, std::string_view reason) {
  scriptMessage.Assign(kText.lead);
  scriptMessage.Append(subject);
  scriptMessage.Append(reason);
}

// Whether the form holds the text as typed: printable, accepted by the key
// filter and no blank (a path is cut at its first blank).
bool FormTakes(std::string_view subject, std::string_view text) {
  // The checks run in order and the first failure wins, so a 31-character name reports its length,
  // not its characters.
  if (text.empty()) {
    Refuse(subject, kText.empty);
    return false;
  }
  if (text.size() > static_cast<size_t>(kFormPositions)) {
    Refuse(subject, kText.tooLong);
    return false;
  }
  for (char c : text) {
    uint8_t code = static_cast<uint8_t>(c);
    // The char is cast to uint8_t first, so bytes above 0x7F fail the range test instead of going
    // negative.
    if (code <= kBlank || code > kLastPrintable || !IsAcceptedKey(code)) {
      Refuse(subject, kText.filtered);
      char shown[8];
      // A printable character is shown quoted, so '+' gives "'+'"; a blank or unprintable byte is
      // shown as two hex digits, so a space gives "20h". Both forms fit in shown[8].
      if (code > kBlank && code <= kLastPrintable) {
        std::snprintf(shown, sizeof shown, "'%c'", c);
      } else {
        std::snprintf(shown, sizeof shown, "%02Xh", code);
      }
      scriptMessage.Append(shown);
      return false;
    }
  }
  return true;
}

// Backslash, colon and slash all mark a path; only --get names are checked with this.
bool IsPathCharacter(char c) {
  return c == '\\' || c == ':' || c == '/';
}

// "sub/in.bin" gives "in.bin"; a path without a slash is returned whole.
std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The host folder of a FILE argument: what stands before its last slash.
std::string_view FolderOf(std::string_view path, pc::Text<255>& folder) {
  // "ok.bin" gives ".", "/x" gives "/", "sub/in.bin" gives "sub". The returned view points into
  // folder, so folder must outlive it.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    folder.Assign(".");
  } else if (slash == 0) {
    folder.Assign("/");
  } else {
    folder.Assign(path.substr(0, slash));
  }
  return folder.view();
}

// The Remote Path row for a folder of this end: its DOS path, checked.
bool RemotePathFor(std::string_view subject, std::string_view folder, pc::Text<34>& remotePath) {
  pc::Text<255> dosPath;
  switch (pc::DosPathOfHostDirectory(folder, dosPath)) {
    case pc::TreePlace::kOutside:
      Refuse(subject, kText.outside);
      return false;
    case pc::TreePlace::kTooLong:
      Refuse(subject, kText.directoryTooLong);
      return false;
    case pc::TreePlace::kInside:
      break;
  }
  // A folder inside the tree can still be too long for the row: "sub/" plus 28 'd's becomes "sub\"
  // plus 28 'd's, 32 positions.
  if (dosPath.length > kFormPositions) {
    Refuse(subject, kText.directoryTooLong);
    return false;
  }
  // An empty row is the current folder; it needs no typing to hold.
  if (dosPath.length > 0 && !FormTakes(subject, dosPath.view())) return false;
  // Copied into the 34-character row only after the length check above has held it to 30.
  remotePath.CopyFrom(dosPath);
  return true;
}

// Order of checks: kind first (a missing file, or a directory or fifo), then place in the tree,
// then the base name through the form, then the folder. The whole path as typed is the subject of
// every refusal.
bool CheckSendFile(std::string_view path, ScriptFile& file) {
  switch (pc::KindOfHostEntry(path)) {
    case pc::HostEntry::kMissing:
      Refuse(path, kText.missing);
      return false;
    case pc::HostEntry::kRegularFile:
      break;
    case pc::HostEntry::kDirectory:
    case pc::HostEntry::kOther:
      Refuse(path, kText.notRegular);
      return false;
  }
  if (pc::PlaceOfHostFile(path) != pc::TreePlace::kInside) {
    Refuse(path, kText.outside);
    return false;
  }
  std::string_view name = BaseName(path);
  if (!FormTakes(path, name)) return false;
  // Backslash and colon get past the key filter, so a base name containing them would reach the
  // row as a path.
  if (name.find_first_of("\\:") != std::string_view::npos) {
    Refuse(path, kText.notAName);
    return false;
  }
  pc::Text<255> folder;
  if (!RemotePathFor(path, FolderOf(path, folder), file.remotePath)) return false;
  file.name.Assign(name);
  return true;
}

// A --get name exists only on the other end, so no host checks apply; its Remote Path row is
// filled later from --into.
bool CheckGetName(std::string_view name, ScriptFile& file) {
  if (!FormTakes(name, name)) return false;
  for (char c : name) {
    if (IsPathCharacter(c)) {
      Refuse(name, kText.notAName);
      return false;
    }
  }
  file.name.Assign(name);
  return true;
}

// --into must be an existing directory; its DOS path becomes the Remote Path row of every --get
// file.
bool CheckInto(std::string_view folder, pc::Text<34>& remotePath) {
  if (pc::KindOfHostEntry(folder) != pc::HostEntry::kDirectory) {
    Refuse(folder, kText.notDirectory);
    return false;
  }
  return RemotePathFor(folder, folder, remotePath);
}

// The option words that take a value, and whether the direction allows it.
bool OptionAllowed(std::string_view option, ScriptDirection direction) {
  if (option == kText.to) return direction == ScriptDirection::kSend;
  return direction == ScriptDirection::kGet;
}

}  // namespace

// Value-initializes the whole plan, so fileCount is 0 and every file slot is zeroed. PrepareScript
// does not call this and resets only the fields it fills.
void ScriptPlan::Reset() {
  *this = ScriptPlan();
}

// Only the word after the optional port word is examined: "1 --send" with no file still counts as
// scripted, while "3 --send x" does not, because 3 is not a port word.
bool IsScriptedCommandLine(int argc, char** argv) {
  int first = 1;
  if (argc > 1 && (std::string_view(argv[1]) == "1" || std::string_view(argv[1]) == "2")) {
    first = 2;
  }
  if (argc <= first) return false;
  std::string_view word = argv[first];
  return word == kText.send || word == kText.get;
}

bool PrepareScript(int argc, char** argv) {
  // Only these fields are reset; file slots beyond the new fileCount keep whatever an earlier call
  // left in them.
  scriptMessage.Assign("");
  ScriptPlan& plan = scriptPlan;
  plan.overwrite = false;
  plan.portWord = '1';
  plan.hostPath.Assign("");
  plan.fileCount = 0;
  int at = 1;
  if (argc > 1 && (std::string_view(argv[1]) == "1" || std::string_view(argv[1]) == "2")) {
    plan.portWord = argv[1][0];
    ++at;
  }
  // Covers both an empty command line and a port word with nothing after it.
  if (at >= argc) {
    scriptMessage.Assign(kText.usage);
    return false;
  }
  // Only --send gives kSend; any other word here gives kGet, and it is echoed as the mode in later
  // messages.
  plan.direction =
      std::string_view(argv[at]) == kText.send ? ScriptDirection::kSend : ScriptDirection::kGet;
  std::string_view mode = argv[at++];
  bool optionsEnded = false;
  bool hostPathGiven = false;
  bool intoGiven = false;
  pc::Text<34> intoPath;
  const char* arguments[kMaxScriptFiles];
  for (; at < argc; ++at) {
    std::string_view word = argv[at];
    // A word is an option only while it starts with "--" and no bare "--" has come before it;
    // after a bare "--", "--odd" is taken as a file name.
    if (!optionsEnded && StartsWith(word, kText.endOfOptions)) {
      if (word == kText.endOfOptions) {
        optionsEnded = true;
        continue;
      }
      // Repeating --overwrite is allowed; only the options that take a value are refused when
      // given twice.
      if (word == kText.overwrite) {
        plan.overwrite = true;
        continue;
      }
      if (word != kText.to && word != kText.from && word != kText.into) {
        Refuse(word, kText.unknown);
        scriptMessage.Append(kText.usage);
        return false;
      }
      if (!OptionAllowed(word, plan.direction)) {
        Refuse(word, kText.notWith);
        scriptMessage.Append(mode);
        return false;
      }
      // The value is always the next word, even when that word starts with "--".
      if (at + 1 >= argc) {
        Refuse(word, kText.needsValue);
        return false;
      }
      std::string_view value = argv[++at];
      if (word == kText.into) {
        if (intoGiven) {
          Refuse(word, kText.twice);
          return false;
        }
        intoGiven = true;
        if (!CheckInto(value, intoPath)) return false;
      } else {
        if (hostPathGiven) {
          Refuse(word, kText.twice);
          return false;
        }
        hostPathGiven = true;
        if (!FormTakes(value, value)) return false;
        plan.hostPath.Assign(value);
      }
      continue;
    }
    // Refuses the 513th file with "too many files in one call, the most is 512".
    if (plan.fileCount >= kMaxScriptFiles) {
      scriptMessage.Assign(kText.lead);
      scriptMessage.Append(kText.tooMany);
      char most[16];
      std::snprintf(most, sizeof most, "%d", kMaxScriptFiles);
      scriptMessage.Append(most);
      return false;
    }
    arguments[plan.fileCount++] = argv[at];
  }
  // "--send" alone gives "plover: --send: no file named".
  if (plan.fileCount == 0) {
    Refuse(mode, kText.nothingToMove);
    return false;
  }
  // Files are checked only after all words are read, so an --into given after the names is already
  // known here.
  for (int i = 0; i < plan.fileCount; ++i) {
    ScriptFile& file = plan.files[i];
    // Clears complete, bytes and milliseconds left by an earlier plan in this slot.
    file = ScriptFile{};
    bool fine = plan.direction == ScriptDirection::kSend ? CheckSendFile(arguments[i], file)
                                                         : CheckGetName(arguments[i], file);
    if (!fine) return false;
    if (plan.direction == ScriptDirection::kGet) file.remotePath.CopyFrom(intoPath);
  }
  return true;
}

}  // namespace control
