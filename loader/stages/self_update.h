#pragma once
// The loader's own update over three runs, each a program started by the one
// before: the installed loader copies itself aside and starts the copy; the
// copy fetches the new loader beside the installed one, checks it and moves
// it in, then starts it; the new loader removes the copy. Each run tells the
// next which of these it is through the environment variable MV_SELF_UPDATE
// ("copy" or "new", a TAB, then the path of the program that set it), so that
// a chain of self-updates ends after one new loader whatever a server lists.
#include <string>

inline constexpr char kSelfUpdateVariable[] = "MV_SELF_UPDATE";
// The switch of the version probe: `PROGRAM --mv-version-probe FILE` writes
// kVersionProbeAnswer to FILE and ends, touching nothing else.
inline constexpr char kVersionProbeSwitch[] = "--mv-version-probe";
inline constexpr char kVersionProbeAnswer[] = "morvane-loader 1\n";

enum class SelfUpdateRole {
  kNone,       // started by the player
  kCopy,       // the copy: fetches the new loader for the program in `other`
  kSuccessor,  // the new loader: `other` is the copy that installed it
};

struct SelfUpdateState {
  SelfUpdateRole role = SelfUpdateRole::kNone;
  std::string other;
};

// This run's role, read once from the environment and removed from it (the
// game and later programs do not inherit it).
SelfUpdateState TakeSelfUpdateState();
// Sets the role of the program this run starts next.
void PassSelfUpdateState(const SelfUpdateState& next);

// Answers the version probe when `commandLine` starts with its switch; true
// then (the run ends at once).
bool AnswerVersionProbe(const char* commandLine);
void WriteVersionProbeAnswer(const char* path);

// Checks a downloaded loader at `path` before it may take over: a program of
// this platform's kind (a 32-bit Windows program with a version resource, or
// an ELF program) that starts and answers the version probe within a few
// seconds. Empty when it passes, else what failed. `permissionsFrom` is the
// running loader, whose permission bits the new one gets (POSIX).
std::string CheckNewLoader(const std::string& path, const std::string& permissionsFrom);
