#pragma once
#include <string>

// What the install flow needs from the user's desktop shell.
namespace os {

// The busy cursor, counted process-wide: the first begin shows the hourglass
// and keeps the cursor it replaced, the matching last end puts that back;
// nested calls only count. A console has no pointer to change: POSIX counts.
void beginBusyCursor();
void endBusyCursor();
int busyCursorDepth();

// The shell's folder browser, owned by the active window of the calling
// thread (the primary thread, from a button's command). True with the chosen
// directory; false when the user cancelled or the system has no browser
// (POSIX: the console's user types the directory).
bool browseForFolder(const char* title, std::string* path);

// Where things go when the registry does not say. The Start menu's programs
// folder: Windows leaves it empty, as the registry value would read; POSIX
// gives the freedesktop applications directory ($XDG_DATA_HOME/applications,
// else ~/.local/share/applications). The parent of the default installation
// directory: "C:\Program Files" on Windows, the home directory on POSIX.
std::string defaultProgramsFolder();
std::string defaultProgramFilesFolder();

// Creates or replaces a start-menu entry: a shell link on Windows, a desktop
// entry (Exec, Path, Comment) on POSIX.
bool createShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* workingDirectory);
// The name ending of such an entry: ".lnk" on Windows, ".desktop" on POSIX
// (the freedesktop menus read only those).
extern const char kShellLinkExtension[];

}  // namespace os
