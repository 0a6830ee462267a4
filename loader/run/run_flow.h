#pragma once
// One run of the loader from start to its one ending, written once over the
// screen port: WinMain and the console program's main call RunLoader.

#include <vector>

#include "net/update_manifest.h"

class MVLoader;
class MVScreen;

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
};

// -1 after a start failure (the class library, the socket library, the
// screen); 0 in every other case, also when the game's MorvaneMain returns
// and when the hand-over fails.
int RunLoader(const MVRunSettings& settings);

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
