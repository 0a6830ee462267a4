// morvane: the loader on a terminal. Its own options come first and are taken
// out before the loader's switches are scanned (a path such as /etc/x among
// them would otherwise select uninstalling); everything after them, joined by
// blanks, is the loader's command line.
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "loader/app/publisher_keys.h"
#include "loader/run/run_flow.h"
#include "loader/screens/console_screen.h"
#include "loader/stages/self_update.h"
#include "os/error.h"
#include "os/posix/errno_map.h"
#include "os/process.h"
#include "setup/resource_module.h"

namespace {

// The exit codes, as --help lists them.
constexpr int kExitDone = 0;
constexpr int kExitEnded = 1;
constexpr int kExitUsage = 2;
constexpr int kExitAnotherRuns = 3;
constexpr int kExitNotStarted = 4;

const char kUsage[] =
    "usage: morvane [--answer yes|no] [--plain] [--directory DIR] [--installer FILE] [--]\n"
    "               [/C host] [/E] [/R] [/U] [/Z]\n"
    "  --answer yes|no  answer every question so (unattended runs); without it questions\n"
    "                   are answered on the terminal, or from standard input when that is\n"
    "                   no terminal, and No once it has ended\n"
    "  --plain          plain lines, no progress bar, even on a terminal\n"
    "  --directory DIR  the installation to work on (default: this program's directory)\n"
    "  --installer FILE install from FILE, an installer program carrying the game's files\n"
    "                   (what the Windows loader finds in its own program file)\n"
    "  Ctrl-C           the Cancel button (so are SIGTERM and SIGHUP), which asks whether\n"
    "                   to exit; with answers from a pipe or --answer it ends the run\n"
    "                   without asking. The installed files stay; what arrived of one\n"
    "                   being fetched is kept for the next run to go on from\n"
    "exit codes:\n"
    "  0  the game was handed over and has ended, or an install or uninstall finished\n"
    "  1  the run ended otherwise: a failure, or a question declined or cancelled (the\n"
    "     last message says which)\n"
    "  2  a usage error\n"
    "  3  another loader is running in the directory; this one did nothing\n"
    "  4  the loader could not start\n"
    "A newer loader fetched by a run, and the installed loader started after an install,\n"
    "take this program's place: the exit code is theirs.\n";

void OnInterrupt(int) { ConsoleScreen::Interrupt(); }

// What this program passes on to a loader that takes its place.
struct Invocation {
  std::string answer;  // "yes", "no" or empty
  bool plain = false;
  std::vector<std::string> switches;
};
Invocation invocation;

// The loader that takes this program's place once its run is over: exec'd, so
// that the caller waits for it and gets its exit code.
struct Successor {
  bool wanted = false;
  std::string program;
  std::string directory;  // its loader directory and working directory
};
Successor successor;

int RecordSuccessor(MVLoaderStart kind, const char* program, const char* directory,
                    const char* /*commandLine*/) {
  successor.wanted = true;
  successor.directory = directory;
  // The installation's Morvane.exe is the Windows program: this native loader
  // runs the installation instead.
  successor.program = kind == MVLoaderStart::kInstalled ? os::modulePath(nullptr) : program;
  if (access(successor.program.c_str(), X_OK) != 0) {
    os::setLastErrorFromErrno();
    successor.wanted = false;
    return 0;
  }
  return 1;
}

int RunSuccessor() {
  std::vector<std::string> args = {successor.program};
  if (!invocation.answer.empty()) args.insert(args.end(), {"--answer", invocation.answer});
  if (invocation.plain) args.push_back("--plain");
  args.insert(args.end(), {"--directory", successor.directory});
  args.push_back("--");
  args.insert(args.end(), invocation.switches.begin(), invocation.switches.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  if (chdir(successor.directory.c_str()) == 0) execv(successor.program.c_str(), argv.data());
  std::fprintf(stderr, "morvane: could not start %s: %s\n", successor.program.c_str(),
               std::strerror(errno));
  return kExitEnded;
}

int ExitCode(MVRunOutcome outcome) {
  switch (outcome) {
    case MVRunOutcome::kHandedOver:
    case MVRunOutcome::kInstalled:
    case MVRunOutcome::kUninstalled:
      return kExitDone;
    case MVRunOutcome::kAnotherRuns:
      return kExitAnotherRuns;
    case MVRunOutcome::kStartFailed:
      return kExitNotStarted;
    case MVRunOutcome::kRestarted:
    case MVRunOutcome::kEnded:
      break;
  }
  return kExitEnded;
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleScreen::Options options;
  std::string installer;
  std::string directory;
  int i = 1;
  for (; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.rfind("--", 0) != 0) break;
    if (arg == kVersionProbeSwitch && i + 1 < argc) {
      // A self-update checking this program before it takes over.
      WriteVersionProbeAnswer(argv[i + 1]);
      return kExitDone;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    }
    if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--installer" && i + 1 < argc) {
      installer = argv[++i];
    } else if (arg == "--directory" && i + 1 < argc) {
      directory = argv[++i];
    } else if (arg == "--answer" && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "yes") == 0 || std::strcmp(argv[i + 1], "no") == 0)) {
      options.answer = std::strcmp(argv[++i], "yes") == 0 ? ConsoleScreen::Answer::kYes
                                                          : ConsoleScreen::Answer::kNo;
    } else {
      std::fprintf(stderr, "morvane: unknown option %s\n%s", arg.c_str(), kUsage);
      return kExitUsage;
    }
  }
  if (!directory.empty()) {
    char full[PATH_MAX];
    if (!realpath(directory.c_str(), full)) {
      std::fprintf(stderr, "morvane: no directory %s: %s\n", directory.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    directory = full;
  }
  invocation.plain = options.plain;
  if (options.answer != ConsoleScreen::Answer::kAsk)
    invocation.answer = options.answer == ConsoleScreen::Answer::kYes ? "yes" : "no";
  std::string commandLine;
  for (; i < argc; ++i) {
    invocation.switches.push_back(argv[i]);
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argv[i];
  }
  SetResourceModulePath(installer.c_str());
  ConsoleScreen screen(options);
  // A stop from outside is the Cancel button: the run ends at its next safe
  // point with every program file whole.
  for (int stop : {SIGINT, SIGTERM, SIGHUP}) std::signal(stop, &OnInterrupt);
  MVRunSettings settings;
  settings.screen = &screen;
  settings.loaderDirectory = directory.empty() ? nullptr : directory.c_str();
  settings.commandLine = commandLine.c_str();
  settings.showCommand = 1;
  settings.publisherKeys = BuiltInPublisherKeys();
  settings.startLoader = &RecordSuccessor;
  MVRunOutcome outcome = MVRunOutcome::kEnded;
  RunLoader(settings, &outcome);
  if (successor.wanted) return RunSuccessor();
  return ExitCode(outcome);
}
