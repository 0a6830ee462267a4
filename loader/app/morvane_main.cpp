// morvane: the loader on a terminal. Its own options come first and are taken
// out before the loader's switches are scanned (a path such as /etc/x among
// them would otherwise select uninstalling); everything after them, joined by
// blanks, is the loader's command line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "loader/app/publisher_keys.h"
#include "loader/run/run_flow.h"
#include "loader/screens/console_screen.h"
#include "loader/stages/self_update.h"
#include "setup/resource_module.h"

namespace {

const char kUsage[] =
    "usage: morvane [--answer yes|no] [--plain] [--installer FILE] [--] [/C host] [/E] [/R] [/U]\n"
    "               [/Z]\n"
    "  --answer yes|no  answer every question so (unattended runs); without it questions\n"
    "                   are answered on the terminal\n"
    "  --plain          plain lines, no progress bar, even on a terminal\n"
    "  --installer FILE install from FILE, an installer program carrying the game's files\n"
    "                   (what the Windows loader finds in its own program file)\n"
    "  Ctrl-C           the Cancel button (so are SIGTERM and SIGHUP): a file being\n"
    "                   fetched is dropped and the installed one stays\n";

void OnInterrupt(int) { ConsoleScreen::Interrupt(); }

}  // namespace

int main(int argc, char** argv) {
  ConsoleScreen::Options options;
  std::string installer;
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
      return 0;
    }
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--plain") {
      options.plain = true;
    } else if (arg == "--installer" && i + 1 < argc) {
      installer = argv[++i];
    } else if (arg == "--answer" && i + 1 < argc &&
               (std::strcmp(argv[i + 1], "yes") == 0 || std::strcmp(argv[i + 1], "no") == 0)) {
      options.answer = std::strcmp(argv[++i], "yes") == 0 ? ConsoleScreen::Answer::kYes
                                                          : ConsoleScreen::Answer::kNo;
    } else {
      std::fprintf(stderr, "morvane: unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  std::string commandLine;
  for (; i < argc; ++i) {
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
  settings.commandLine = commandLine.c_str();
  settings.showCommand = 1;
  settings.publisherKeys = BuiltInPublisherKeys();
  return RunLoader(settings) == 0 ? 0 : 1;
}
