/*
 * Writes a Windows shortcut file by filling in a COM shell link object and saving it through that
 * object's IPersistFile interface. COM is initialised and uninitialised within the one call, and
 * both interfaces are released before COM goes.
 */
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <windows.h>

#include "os/shell.h"

namespace os {

const char kShellLinkExtension[] = ".lnk";

bool createShellLink(const char* target, const char* linkFile, const char* description,
                     const char* arguments, const char* workingDirectory) {
  // S_FALSE, meaning COM was already initialised on this thread, passes this test and still needs
  // the matching CoUninitialize below.
  if (FAILED(CoInitialize(nullptr))) return false;
  bool result = false;
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    link->SetPath(target);
    link->SetDescription(description);
    link->SetArguments(arguments);
    link->SetWorkingDirectory(workingDirectory);
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      WCHAR wide[MAX_PATH];
      MultiByteToWideChar(CP_ACP, 0, linkFile, -1, wide, MAX_PATH);
      // The result turns true only here, so a failed object creation or interface query reports
      // false.
      result = SUCCEEDED(file->Save(wide, TRUE));
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return result;
}

}  // namespace os
