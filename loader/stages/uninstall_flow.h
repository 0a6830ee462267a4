#pragma once
#include <string>

class MVLoader;

// One run of the uninstall flow (switch /E) on the worker thread: one
// confirmation, then every installed file, the program files the updates
// fetched, the log, the Start-menu entries and their folder, the program's
// registry tree and the maker's key when nothing else is left in it, the
// game's sound events and the uninstall entry. It never stops at a failure:
// each one goes into the final message. It talks to the user only through the
// loader.
class MVUninstallFlow {
 public:
  explicit MVUninstallFlow(MVLoader* loader) : loader_(loader) {}
  // Always 0; everything that could not be removed is listed in the final
  // message.
  int Run();

 private:
  void DeleteFiles();
  void RemoveLinks();
  void RemoveRegistryEntries();
  void Report();

  // The report of what could not be removed: files, then shortcuts (each
  // after ", "), then the registry steps (each after ". ").
  void FileFailed(const char* shownName);
  void ShortcutFailed(const std::string& shownName);
  // A registry step, whose result counts as done when it is 0 or 2.
  void RegistryStep(int result, const char* format);

  MVLoader* loader_;
  std::string failures_;
};
