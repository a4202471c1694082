// The plan of a scripted run and the command line that gives it: `plover
// [1|2] --send FILE... [--to HOSTPATH] [--overwrite]` and `plover [1|2]
// --get NAME... [--from HOSTPATH] [--into DIR] [--overwrite]`.
//
// Principles of operation. Everything the plan names is checked before
// the port is opened, so a name or path the form cannot hold (longer than
// its 30 positions, or with a character the key filter drops or the form
// acts on), a FILE that is missing, not a regular file or outside the tree
// this end serves is refused with one line (scriptMessage) before a byte
// goes down the line. The run itself is control/script.h.
#pragma once
#include <cstdint>
#include <string_view>

#include "dos/text.h"

namespace control {

inline constexpr int kMaxScriptFiles = 512;
inline constexpr int kFormPositions = 30;  // typeable positions of a form row

enum class ScriptDirection : uint8_t { kSend, kGet };

struct ScriptFile {
  pc::Text<34> name;        // typed into the File Name row
  pc::Text<34> remotePath;  // typed into the Remote Path row
  bool complete;
  uint32_t bytes;
  uint64_t milliseconds;
};

struct ScriptPlan {
  ScriptDirection direction;
  bool overwrite;
  char portWord;          // '1' or '2'
  pc::Text<34> hostPath;  // typed into the Host Path row
  int fileCount;
  ScriptFile files[kMaxScriptFiles];
  // No direction chosen, no files.
  void Reset();
};

extern ScriptPlan scriptPlan;
extern pc::Text<255> scriptMessage;  // why a command line was refused

// True when the command line asks for a scripted run: its first word, or
// the word after a port number 1 or 2, is --send or --get.
bool IsScriptedCommandLine(int argc, char** argv);
// Reads and checks the command line into scriptPlan; false with the
// one-line reason in scriptMessage.
bool PrepareScript(int argc, char** argv);

}  // namespace control
