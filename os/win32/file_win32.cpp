/*
 * Implements files, directory operations and file searches on the Win32 ANSI calls. A File or
 * FindFiles owns one system handle, with null meaning closed, and gives it up on close, on
 * reopening or on destruction. Failures come back as false or -1 with the cause in the thread's
 * last error, which the read and write helpers set themselves where the system reports none.
 */
#include <windows.h>

#include <string>

#include "os/error.h"
#include "os/file.h"

namespace os {

File::~File() { close(); }
// The source is emptied so that only one object closes the handle.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool File::open(const char* path, Mode mode) {
  close();
  // The defaults serve the read-write and create modes: a share of 0 keeps others from opening the
  // file meanwhile.
  DWORD access = GENERIC_READ | GENERIC_WRITE, share = 0, disposition = OPEN_EXISTING;
  switch (mode) {
    case Mode::kRead:
    case Mode::kReadShared:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      break;
    case Mode::kReadWrite: break;
    case Mode::kCreateAlways: disposition = CREATE_ALWAYS; break;
    case Mode::kCreateNew: disposition = CREATE_NEW; break;
    // Opens or creates the file and lets others read it while it is being written; seekEnd() below
    // then moves to its end.
    case Mode::kAppend: access = GENERIC_WRITE; share = FILE_SHARE_READ; disposition = OPEN_ALWAYS; break;
  }
  HANDLE h = CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileA reports failure as INVALID_HANDLE_VALUE, not null, so it must not reach handle_,
  // where it would count as open.
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  if (mode == Mode::kAppend) return seekEnd();
  return true;
}

void File::close() {
  if (handle_) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

bool File::isOpen() const { return handle_ != nullptr; }

bool File::seek(uint64_t offset) {
  LARGE_INTEGER li;
  li.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_, li, nullptr, FILE_BEGIN) != 0;
}

bool File::seekEnd() {
  LARGE_INTEGER zero{};
  return SetFilePointerEx(handle_, zero, nullptr, FILE_END) != 0;
}

bool File::read(void* buffer, uint32_t n, uint32_t* got) {
  DWORD total = 0;
  auto* p = static_cast<char*>(buffer);
  while (total < n) {
    DWORD r = 0;
    if (!ReadFile(handle_, p + total, n - total, &r, nullptr)) {
      *got = total;
      return false;
    }
    // Zero bytes from a successful read means end of file. That is no failure here: the caller
    // sees it as *got less than n.
    if (r == 0) break;
    total += r;
  }
  *got = total;
  return true;
}

bool File::readExact(void* buffer, uint32_t n) {
  uint32_t got = 0;
  if (!read(buffer, n, &got)) return false;
  if (got != n) {
    // ReadFile succeeded, so no error is set yet; this one tells a short file from a failed read.
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

bool File::write(const void* data, uint32_t n) {
  const auto* p = static_cast<const char*>(data);
  DWORD total = 0;
  while (total < n) {
    DWORD w = 0;
    if (!WriteFile(handle_, p + total, n - total, &w, nullptr)) return false;
    // A write that takes nothing would loop forever, so it is reported as a full disk.
    if (w == 0) {
      SetLastError(ERROR_DISK_FULL);
      return false;
    }
    total += w;
  }
  return true;
}

bool File::flush() { return FlushFileBuffers(handle_) != 0; }
// Cuts or extends the file at the current position, so seek first.
bool File::truncateHere() { return SetEndOfFile(handle_) != 0; }

int64_t File::size() const {
  LARGE_INTEGER li;
  if (!GetFileSizeEx(handle_, &li)) return -1;
  return li.QuadPart;
}

bool deleteFile(const char* path) { return DeleteFileA(path) != 0; }

// Between volumes the move becomes a copy followed by a delete, so it is not one atomic step
// there.
bool moveFileReplace(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

// Needs no open handle. A file time of 116444736010000000 is 10,000,000 ticks past 1970, which
// gives 1,000,000,000 ns, or one second.
bool fileSizeAndTime(const char* path, int64_t* size, int64_t* modified) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // 100 ns units since 1601 to nanoseconds since 1970.
  int64_t ticks = (static_cast<int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                  data.ftLastWriteTime.dwLowDateTime;
  *modified = (ticks - 116444736000000000LL) * 100;
  return true;
}

bool copyFile(const char* from, const char* to, bool failIfExists) {
  return CopyFileA(from, to, failIfExists) != 0;
}

// Does nothing on Windows and reports success, so callers can use the same sequence on each
// system.
bool copyPermissions(const char*, const char*) { return true; }

bool syncDirectoryOf(const char*) { return true; }

bool createDirectory(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }
bool removeDirectory(const char* path) { return RemoveDirectoryA(path) != 0; }

bool isDirectory(const char* path) {
  DWORD a = GetFileAttributesA(path);
  // The invalid value has all bits set, so without the first test a missing path would pass as a
  // directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

FindFiles::~FindFiles() { close(); }

void FindFiles::close() {
  if (handle_) {
    FindClose(handle_);
    handle_ = nullptr;
  }
}

// The search already delivers its first match here: read the name before calling next().
bool FindFiles::first(const char* pattern) {
  close();
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = h;
  name_ = data.cFileName;
  isDirectory_ = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

bool FindFiles::next() {
  if (!handle_) return false;
  WIN32_FIND_DATAA data;
  if (!FindNextFileA(handle_, &data)) {
    // Closing at the end makes further calls return false until first() starts a new search.
    close();
    return false;
  }
  name_ = data.cFileName;
  isDirectory_ = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

}  // namespace os
