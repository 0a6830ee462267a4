#pragma once
#include <windows.h>

class OVArea;

// Event codes a window raises at its listener.
inline constexpr int kOVEventCommand = 1;  // a button fired, Enter, the system's OK
inline constexpr int kOVEventClose = 5;    // Escape, the system menu's close, the system's Cancel
inline constexpr int kOVEventPointerOver =
    6;  // only on windows created with kOVWindowPointerEvents
// The session ends (log-off, shut-down): the process may be ended as soon as
// the listener returns.
inline constexpr int kOVEventEndSession = 7;

// The receiver of a window's events, implemented by the application. Called on
// the thread that runs the window's messages.
class IOVWindowListener {
 public:
  // area is null and id -1 for events of the window itself; the result is not used.
  virtual int OnCommand(int code, OVArea* area, int id) = 0;
  // The private messages 2024 to 3023; the result goes back to the system.
  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

 protected:
  ~IOVWindowListener() = default;
};
