#include "loader/stages/download_resume.h"

#include <cryptopp/crc.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/base/debug_log.h"
#include "loader/stages/program_file_record.h"
#include "os/file.h"

namespace {

constexpr uint32_t kRecordLimit = 512;  // a record is a few short lines
constexpr uint32_t kReadPiece = 1u << 16;
// The record being written, before it is moved over the last one.
constexpr char kRecordWriting[] = ".tmp";

constexpr char kNoManifest[] = "-";

struct Fields {
  int64_t size = -1, received = -1;
  uint32_t flags = 0, crc = 0;
  std::string served;
};

bool ParseRecord(const std::string& text, Fields* f) {
  unsigned long long size = 0, received = 0;
  unsigned flags = 0, crc = 0;
  char served[65] = {};
  if (text.compare(0, strlen(kResumeRecordHeader), kResumeRecordHeader) != 0) return false;
  if (std::sscanf(text.c_str() + strlen(kResumeRecordHeader),
                  "size %llu\nflags %u\nserved %64s\nreceived %llu\ncrc32 %x\n", &size, &flags,
                  served, &received, &crc) != 5)
    return false;
  f->size = static_cast<int64_t>(size);
  f->received = static_cast<int64_t>(received);
  f->flags = flags;
  f->crc = crc;
  f->served = served;
  return true;
}

// How the record names the served file.
std::string ServedField(const std::string& sha256) { return sha256.empty() ? kNoManifest : sha256; }

// A missing, unreadable or malformed record all give false, and Check then starts over.
bool ReadRecord(const std::string& path, Fields* f) {
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) return false;
  char text[kRecordLimit + 1] = {};
  uint32_t got = 0;
  if (!file.read(text, kRecordLimit, &got)) return false;
  return ParseRecord(std::string(text, got), f);
}

}  // namespace

struct DownloadResume::Crc {
  CryptoPP::CRC32 crc;
  uint32_t Value() const {
    // Final restarts the hash it is called on, so it runs on a copy. The original can go on taking
    // bytes after each Save.
    CryptoPP::CRC32 copy(crc);
    uint8_t digest[CryptoPP::CRC32::DIGESTSIZE];
    copy.Final(digest);
    uint32_t v = 0;
    std::memcpy(&v, digest, sizeof v);
    return v;
  }
};

DownloadResume::DownloadResume(std::string target)
    : part_(target + kPartialEnding),
      record_(target + kResumeRecordEnding),
      crc_(std::make_unique<Crc>()) {}

DownloadResume::~DownloadResume() = default;

int64_t DownloadResume::Check(const Served& file,
                              const std::function<void(const uint8_t*, size_t)>& seen) {
  file_ = file;
  const int64_t size = file.size;
  crc_ = std::make_unique<Crc>();
  received_ = 0;
  os::deleteFile((record_ + kRecordWriting).c_str());  // a stop's half-written record
  Fields f;
  os::File part;
  bool usable = ReadRecord(record_, &f) && f.size == size && f.flags == file.flags &&
                f.served == ServedField(file.sha256) && f.received > 0 && f.received < size &&
                part.open(part_.c_str(), os::File::Mode::kRead) && part.size() >= f.received;
  if (usable) {
    std::vector<uint8_t> piece(kReadPiece);
    Crc crc;
    for (int64_t done = 0; usable && done < f.received;) {
      uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kReadPiece, f.received - done));
      usable = part.readExact(piece.data(), n);
      if (usable) crc.crc.Update(piece.data(), n);
      done += n;
    }
    usable = usable && crc.Value() == f.crc;
  }
  part.close();
  if (!usable) {
    Remove();
    os::deleteFile(part_.c_str());
    return 0;
  }
  // The bytes are the file's: the caller's checks see them as if they had
  // just arrived.
  std::vector<uint8_t> piece(kReadPiece);
  part.open(part_.c_str(), os::File::Mode::kRead);
  for (int64_t done = 0; done < f.received;) {
    uint32_t n = static_cast<uint32_t>(std::min<int64_t>(kReadPiece, f.received - done));
    if (!part.readExact(piece.data(), n)) {
      Remove();
      os::deleteFile(part_.c_str());
      return 0;
    }
    Add(piece.data(), n);
    if (seen) seen(piece.data(), n);
    done += n;
  }
  DebugLog("Resuming %s at %" PRId64 " of %" PRId64 " bytes", part_.c_str(), f.received, size);
  return f.received;
}

// Only counts and hashes; writing the bytes to the part is the caller's work and must come before
// Save.
void DownloadResume::Add(const uint8_t* data, size_t n) {
  crc_->crc.Update(data, n);
  received_ += static_cast<int64_t>(n);
}

bool DownloadResume::Save() {
  char text[kRecordLimit];
  int n =
      std::snprintf(text, sizeof text,
                    "%ssize %" PRId64 "\nflags %u\nserved %s\nreceived %" PRId64 "\ncrc32 %08x\n",
                    kResumeRecordHeader, file_.size, file_.flags, ServedField(file_.sha256).c_str(),
                    received_, crc_->Value());
  // Written beside it and moved over it: a stop at any moment leaves the
  // last record or this one, never a torn one.
  std::string beside = record_ + kRecordWriting;
  os::File file;
  bool written = file.open(beside.c_str(), os::File::Mode::kCreateAlways) &&
                 file.write(text, static_cast<uint32_t>(n));
  file.close();
  return written && os::moveFileReplace(beside.c_str(), record_.c_str());
}

// The part itself stays; Check deletes it separately when it cannot be used.
void DownloadResume::Remove() {
  os::deleteFile(record_.c_str());
  os::deleteFile((record_ + kRecordWriting).c_str());
}
