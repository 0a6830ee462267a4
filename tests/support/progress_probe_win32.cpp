/*
 * Receives progress through a message-only window: its procedure finds the probe in the window's
 * user data and calls add, which notes the output file's size at that moment. Other messages get
 * the default handling.
 */
#include <windows.h>

#include <filesystem>

#include "setup/extract_progress.h"
#include "tests/support/progress_probe.h"

namespace {
LRESULT CALLBACK probeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kExtractProgressMessage) {
    auto* probe = reinterpret_cast<ProgressProbe*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    probe->add(message, reinterpret_cast<ExtractProgress*>(lParam)->fraction);
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}
}  // namespace

struct ProgressProbe::Impl {
  HWND hwnd = nullptr;
};

ProgressProbe::ProgressProbe(std::string outputPath)
    : impl_(new Impl), path_(std::move(outputPath)) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = probeProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "MvProgressProbe";
  RegisterClassA(&wc);  // a second registration fails harmlessly
  impl_->hwnd = CreateWindowExA(0, "MvProgressProbe", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                wc.hInstance, nullptr);
  // Stored only once the window exists; messages sent during its creation go to DefWindowProcA,
  // which does not need the pointer.
  SetWindowLongPtrA(impl_->hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

ProgressProbe::~ProgressProbe() {
  // Runs before the members are destroyed, so impl_ is still there to read.
  if (impl_->hwnd) DestroyWindow(impl_->hwnd);
}

void* ProgressProbe::window() const { return impl_->hwnd; }

void ProgressProbe::add(uint32_t message, float fraction) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path_, ec);
  // A file that does not exist yet is recorded with size 0.
  records_.push_back({message, fraction, ec ? 0 : size});
}
