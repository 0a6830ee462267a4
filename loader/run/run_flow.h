#pragma once
// One run of the loader from start to its one ending, written once over the
// screen port: WinMain and the console program's main call RunLoader.

#include <vector>

#include "net/update_manifest.h"

class MVLoader;
class MVScreen;
class MVThreadStarter;

// Another loader that a run starts: the newer loader of a self-update
// (`program` in the loader directory), or the one of a finished installation
// ("run the application now?": Morvane.exe in the installation directory).
// Nonzero when it was started, else 0 with the system error code left for
// os::lastError().
enum class MVLoaderStart { kNewer, kInstalled };
using MVLoaderStarter = int (*)(MVLoaderStart kind, const char* program, const char* directory,
                                const char* commandLine);

struct MVRunSettings {
  MVScreen* screen = nullptr;             // required; outlives the run
  const char* loaderDirectory = nullptr;  // null: the program file's directory
  void* instance = nullptr;
  void* previousInstance = nullptr;
  const char* commandLine = "";
  int showCommand = 0;
  // The publisher keys built into the program (BuiltInPublisherKeys); none:
  // nothing downloaded is checked against a manifest.
  std::vector<mf::PublicKey> publisherKeys;
  // Null: RunProgram, as the Windows loader starts them.
  MVLoaderStarter startLoader = nullptr;
  // Starts the connect threads (not owned); null: os::Thread::start.
  MVThreadStarter* connectThreadStarter = nullptr;
};

// How a run ended, for a caller that reports it (the console's exit code).
enum class MVRunOutcome {
  kHandedOver,   // the game's MorvaneMain was called and returned
  kInstalled,    // an install finished (and its loader started when asked)
  kUninstalled,  // an uninstall went through without a failure
  kRestarted,    // a newer loader was started and goes on with the run
  kAnotherRuns,  // another loader holds the directory; nothing was done
  kStartFailed,  // the class library, the socket library or the screen
  kEnded,        // anything else: a failure, or the player declined or cancelled
};

// -1 after a start failure (the class library, the socket library, the
// screen); 0 in every other case, also when the game's MorvaneMain returns
// and when the hand-over fails. The run holds the loader directory's lock
// (loader/run/directory_lock.h) from its start to its return.
int RunLoader(const MVRunSettings& settings, MVRunOutcome* outcome = nullptr);

// Gives up the directory lock (the started loader may be one of the same
// directory), then starts the loader as the run's settings say, with the run's
// command line. Nonzero on success.
int StartLoader(MVLoader* loader, MVLoaderStart kind, const char* program, const char* directory);

// The session ends while a run is under way (a console's close, log-off or
// shut-down event, on the thread the system calls): MVLoader::EndForSession
// on the run's loader; nothing without a run.
void EndRunForSession();

// Starts `programPath` with `directory` as its current directory. The command
// line is empty without arguments, else the quoted path of Morvane.exe in
// `directory`, a blank and the arguments. Nonzero on success; the system error
// code is left for os::lastError().
int RunProgram(const char* programPath, const char* directory, const char* arguments);

// Loads MVMain.dll from the loader directory and calls its three exports. 0
// when MorvaneMain was called and returned, 1 on any failure. Destroys the
// loader (and clears *loader) where the hand-over says so; a loader still
// there on return is the caller's to destroy.
int LaunchGame(MVLoader** loader, void* instance, void* previousInstance, const char* commandLine,
               int showCommand);
