// mv_window_probe: looks at and drives the windows of another program under
// test, the way a user's input would reach them (posted pointer messages).
//
//   wait CLASS MS            the first visible top-level window of CLASS:
//                            prints "left top right bottom" (screen)
//   gone CLASS MS            waits until no visible window of CLASS is left
//   click CLASS X Y          press and release at client X, Y of that window
//   title CLASS              prints the window's title
//   field CLASS              prints the text of that window's edit field
//   type CLASS TEXT          replaces the text of that window's edit field
//                            with TEXT, typed (posted characters)
//   dialog MS [BUTTON]       a message box: prints its caption, a tab and its
//                            text; with BUTTON (1 OK, 6 Yes, 7 No) presses it
//   link FILE                a shortcut as the shell reads it: its target,
//                            arguments, working directory and description,
//                            one line each
//   front MS                 the program file of the process whose window is
//                            in the foreground, once there is one
//
// Exit code 0 on success, 1 when the window did not come (or go) in time, 2 on
// a usage error.
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Search {
  const char* className;
  HWND found;
};

BOOL CALLBACK FindVisible(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  char name[64];
  if (IsWindowVisible(hwnd) && GetClassNameA(hwnd, name, sizeof name) &&
      strcmp(name, search->className) == 0) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND FindWindowOfClass(const char* className) {
  Search search = {className, nullptr};
  EnumWindows(FindVisible, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitFor(const char* className, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND hwnd = FindWindowOfClass(className)) return hwnd;
    if (GetTickCount() - start >= ms) return nullptr;
    Sleep(50);
  }
}

// The message text is the longest static text of the box (the icon has none).
BOOL CALLBACK LongestStatic(HWND child, LPARAM param) {
  auto* text = reinterpret_cast<std::string*>(param);
  char name[32], buffer[2048];
  if (GetClassNameA(child, name, sizeof name) && _stricmp(name, "Static") == 0) {
    int n = GetWindowTextA(child, buffer, sizeof buffer);
    if (n > static_cast<int>(text->size())) text->assign(buffer, n);
  }
  return TRUE;
}

BOOL CALLBACK FirstEdit(HWND child, LPARAM param) {
  char name[32];
  if (GetClassNameA(child, name, sizeof name) && _stricmp(name, "Edit") == 0) {
    *reinterpret_cast<HWND*>(param) = child;
    return FALSE;
  }
  return TRUE;
}

// The field's own text (GetWindowText would read only what the system keeps
// for a window of another process).
void FieldText(HWND edit, char* text, int size) {
  text[0] = '\0';
  SendMessageA(edit, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(text));
}

// Loads the shortcut through the shell's own link object.
int PrintLink(const char* path) {
  if (FAILED(CoInitialize(nullptr))) return 1;
  int rc = 1;
  IShellLinkA* link = nullptr;
  IPersistFile* file = nullptr;
  WCHAR wide[MAX_PATH];
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
      MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH) > 0 &&
      SUCCEEDED(file->Load(wide, STGM_READ))) {
    char target[MAX_PATH] = {}, arguments[MAX_PATH] = {}, directory[MAX_PATH] = {},
         description[MAX_PATH] = {};
    if (SUCCEEDED(link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH)) &&
        SUCCEEDED(link->GetArguments(arguments, MAX_PATH)) &&
        SUCCEEDED(link->GetWorkingDirectory(directory, MAX_PATH)) &&
        SUCCEEDED(link->GetDescription(description, MAX_PATH))) {
      std::printf("%s\n%s\n%s\n%s\n", target, arguments, directory, description);
      rc = 0;
    }
  }
  if (file) file->Release();
  if (link) link->Release();
  CoUninitialize();
  return rc;
}

int Usage() {
  std::fputs(
      "usage: mv_window_probe wait|gone CLASS MS | click CLASS X Y | title CLASS | field CLASS | "
      "type CLASS TEXT | dialog MS [BUTTON] | link FILE | endsession CLASS | front MS\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  std::string command = argv[1];
  if (command == "wait" && argc == 4) {
    HWND hwnd = WaitFor(argv[2], static_cast<DWORD>(atoi(argv[3])));
    if (!hwnd) return 1;
    RECT r;
    GetWindowRect(hwnd, &r);
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right, r.bottom);
    return 0;
  }
  if (command == "gone" && argc == 4) {
    DWORD start = GetTickCount();
    while (FindWindowOfClass(argv[2])) {
      if (GetTickCount() - start >= static_cast<DWORD>(atoi(argv[3]))) return 1;
      Sleep(50);
    }
    return 0;
  }
  if (command == "click" && argc == 5) {
    HWND hwnd = FindWindowOfClass(argv[2]);
    if (!hwnd) return 1;
    LPARAM at = MAKELPARAM(atoi(argv[3]), atoi(argv[4]));
    PostMessageA(hwnd, WM_MOUSEMOVE, 0, at);
    PostMessageA(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageA(hwnd, WM_LBUTTONUP, 0, at);
    return 0;
  }
  if (command == "endsession" && argc == 3) {
    // What the system sends a window at log-off: the question, then the end.
    HWND hwnd = FindWindowOfClass(argv[2]);
    if (!hwnd) return 1;
    if (!SendMessageA(hwnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) return 3;
    SendMessageA(hwnd, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    std::printf("ended\n");
    return 0;
  }
  if (command == "title" && argc == 3) {
    HWND hwnd = FindWindowOfClass(argv[2]);
    if (!hwnd) return 1;
    char title[512];
    GetWindowTextA(hwnd, title, sizeof title);
    std::printf("%s\n", title);
    return 0;
  }
  if ((command == "field" && argc == 3) || (command == "type" && argc == 4)) {
    HWND edit = nullptr;
    if (HWND hwnd = FindWindowOfClass(argv[2]))
      EnumChildWindows(hwnd, FirstEdit, reinterpret_cast<LPARAM>(&edit));
    if (!edit) return 1;
    if (command == "field") {
      char text[1024];
      FieldText(edit, text, sizeof text);
      std::printf("%s\n", text);
      return 0;
    }
    // Select everything, so that the first character replaces it.
    SendMessageA(edit, EM_SETSEL, 0, -1);
    for (const char* c = argv[3]; *c; ++c)
      PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*c), 1);
    // Done once the field shows the text (its thread handles the characters).
    char text[1024];
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(50)) {
      FieldText(edit, text, sizeof text);
      if (strcmp(text, argv[3]) == 0) return 0;
    }
    return 1;
  }
  if (command == "dialog" && (argc == 3 || argc == 4)) {
    HWND box = WaitFor("#32770", static_cast<DWORD>(atoi(argv[2])));
    if (!box) return 1;
    Sleep(200);  // let the box finish laying out its texts
    char caption[512];
    GetWindowTextA(box, caption, sizeof caption);
    std::string text;
    EnumChildWindows(box, LongestStatic, reinterpret_cast<LPARAM>(&text));
    std::printf("%s\t%s\n", caption, text.c_str());
    std::fflush(stdout);
    if (argc == 4) PostMessageA(box, WM_COMMAND, MAKEWPARAM(atoi(argv[3]), BN_CLICKED), 0);
    return 0;
  }
  if (command == "link" && argc == 3) return PrintLink(argv[2]);
  if (command == "front" && argc == 3) {
    DWORD start = GetTickCount();
    HWND front;
    while (!(front = GetForegroundWindow())) {
      if (GetTickCount() - start >= static_cast<DWORD>(atoi(argv[2]))) return 1;
      Sleep(50);
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(front, &pid);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    char path[MAX_PATH] = {};
    DWORD n = process ? GetModuleFileNameExA(process, nullptr, path, MAX_PATH) : 0;
    if (process) CloseHandle(process);
    if (!n) return 1;
    std::printf("%s\n", path);
    return 0;
  }
  return Usage();
}
