/*
 * Adds windows to the application's list and removes them by index, leaving the list alone when
 * the lookup gives a negative one.
 */
#include "ui/ov_application.h"
#include "ui/ov_window.h"

int OVApplication::AddWindow(OVWindow* window) { return windows_.Add(window, nullptr); }

void OVApplication::RemoveWindow(OVWindow* window) {
  const int32_t index = windows_.IndexOf(window);
  if (index >= 0) windows_.RemoveAt(index);
}
