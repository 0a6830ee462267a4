#include "loader/stages/self_update.h"

#include <cstring>

#include "core/base/debug_log.h"
#include "core/pe/ov_file_object.h"
#include "os/error.h"
#include "os/file.h"
#include "os/process.h"

namespace {

// Only a new loader that hangs may meet this bound, never a slow start: a
// freshly written program starts cold (read from disk, scanned by a virus
// checker on Windows, under Wine a new process) and a busy machine stretches
// that start many times over, so 15 s refused sound loaders there.
constexpr uint32_t kProbeTimeoutMs = 60000;
constexpr char kProbeEnding[] = ".probe";

// The probe's file from a command line that starts with the switch
// ("--mv-version-probe FILE", FILE may be quoted); empty for any other line.
std::string ProbeFile(const char* commandLine) {
  std::string line = commandLine ? commandLine : "";
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos ||
      line.compare(start, strlen(kVersionProbeSwitch), kVersionProbeSwitch) != 0) {
    return std::string();
  }
  std::string file = line.substr(start + strlen(kVersionProbeSwitch));
  start = file.find_first_not_of(' ');
  if (start == std::string::npos) return std::string();
  file = file.substr(start);
  if (file.front() == '"') {
    size_t end = file.find('"', 1);
    return end == std::string::npos ? std::string() : file.substr(1, end - 1);
  }
  return file.substr(0, file.find(' '));
}

// The first bytes of a file; empty when it cannot be read.
std::string Head(const std::string& path, uint32_t bytes) {
  os::File file;
  std::string head(bytes, '\0');
  uint32_t got = 0;
  if (!file.open(path.c_str(), os::File::Mode::kRead) || !file.read(&head[0], bytes, &got)) {
    return std::string();
  }
  head.resize(got);
  return head;
}

}  // namespace

SelfUpdateState TakeSelfUpdateState() {
  SelfUpdateState state;
  std::string value = os::environmentValue(kSelfUpdateVariable);
  os::setEnvironmentValue(kSelfUpdateVariable, nullptr);
  size_t tab = value.find('\t');
  if (tab == std::string::npos) return state;
  std::string role = value.substr(0, tab);
  state.other = value.substr(tab + 1);
  if (role == "copy") {
    state.role = SelfUpdateRole::kCopy;
  } else if (role == "new") {
    state.role = SelfUpdateRole::kSuccessor;
  } else {
    state.other.clear();
  }
  return state;
}

void PassSelfUpdateState(const SelfUpdateState& next) {
  if (next.role == SelfUpdateRole::kNone) {
    os::setEnvironmentValue(kSelfUpdateVariable, nullptr);
    return;
  }
  std::string value = next.role == SelfUpdateRole::kCopy ? "copy\t" : "new\t";
  os::setEnvironmentValue(kSelfUpdateVariable, (value + next.other).c_str());
}

bool AnswerVersionProbe(const char* commandLine) {
  std::string path = ProbeFile(commandLine);
  if (path.empty()) return false;
  WriteVersionProbeAnswer(path.c_str());
  return true;
}

void WriteVersionProbeAnswer(const char* path) {
  os::File answer;
  if (answer.open(path, os::File::Mode::kCreateAlways)) {
    answer.write(kVersionProbeAnswer, static_cast<uint32_t>(strlen(kVersionProbeAnswer)));
  }
}

std::string CheckNewLoader(const std::string& path, const std::string& permissionsFrom) {
  if (!os::isPlatformProgram(path.c_str())) return "it is not a program for this system";
  if (os::kProgramsCarryVersionInfo) {
    OVFileObject versioned(path.c_str());
    versioned.LoadVersionInfo();
    if (!versioned.HasVersionInfo()) return "it carries no version information";
  }
  os::copyPermissions(permissionsFrom.c_str(), path.c_str());
  std::string answerPath = path + kProbeEnding;
  os::deleteFile(answerPath.c_str());
  std::string commandLine = "\"" + path + "\" " + kVersionProbeSwitch + " \"" + answerPath + "\"";
  int exitCode = -1;
  bool ended =
      os::runProcess(path.c_str(), commandLine.c_str(), nullptr, kProbeTimeoutMs, &exitCode);
  std::string answer = Head(answerPath, 64);
  os::deleteFile(answerPath.c_str());
  if (!ended) return "it did not start or did not end when asked for its version";
  if (answer != kVersionProbeAnswer) return "it did not answer when asked for its version";
  return std::string();
}
