/*
 * Writes the log's frames through a buffer and reads them back for recovery. Start puts down the
 * header; Append, AppendCopy and Commit go through AddFrame, which extends the checksum chain and
 * the buffer together, and Flush moves the buffer to the file at end_. These must stay in step, so
 * a failed write or allocation sets failed_, which refuses further frames until the next Start.
 * Inspect follows the same chain to find the last commit, and Replay applies the frames up to
 * there, so it needs the Scan that Inspect filled.
 */
#include "core/store/data_file_log.h"

#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "core/base/little_endian.h"
#include "os/time.h"

using namespace dflog;

namespace {

constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kHeaderSeed = 0x6D765F6C6F675F31ull;
constexpr size_t kFlushAt = 1u << 20;     // buffered frames written early beyond this
constexpr size_t kKeptBuffer = 4u << 20;  // a larger buffer is released after writing
constexpr uint32_t kDirectAt = 64u << 10;  // data this long is written without a copy
// Highest end a range in the data file may have. Appending and scanning test against the same
// bound, so no append logs a range the scan would refuse as too far.
constexpr int64_t kMaxDataOffset = std::numeric_limits<int32_t>::max();

uint64_t Load64(const uint8_t* p) {
  return static_cast<uint64_t>(GetInt32LE(p)) | static_cast<uint64_t>(GetInt32LE(p + 4)) << 32;
}

uint64_t Mix(uint64_t h, uint64_t word) {
  h = (h ^ word) * kPrime;
  return h ^ (h >> 31);
}

// A 64-bit checksum over bytes, continued from `h`; the same on every target.
// Four lanes over each 32 bytes keep the multiplier busy.
uint64_t Hash(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  size_t left = n;
  if (left >= 32) {
    uint64_t a = h, b = h ^ 0x243F6A8885A308D3ull, c = h ^ 0x13198A2E03707344ull;
    uint64_t d = h ^ 0xA4093822299F31D0ull;
    for (; left >= 32; left -= 32, p += 32) {
      a = Mix(a, Load64(p));
      b = Mix(b, Load64(p + 8));
      c = Mix(c, Load64(p + 16));
      d = Mix(d, Load64(p + 24));
    }
    h = Mix(Mix(Mix(Mix(h, a), b), c), d);
  }
  for (; left >= 8; left -= 8, p += 8) h = Mix(h, Load64(p));
  uint64_t tail = 0;
  for (size_t i = 0; i < left; ++i) tail |= static_cast<uint64_t>(p[i]) << (8 * i);
  // At most 7 tail bytes fill bits 0 to 55, which leaves the top 8 bits for the low byte of the
  // length. Without it, data ending in zero bytes could hash like the same data cut short, since a
  // zero byte adds nothing to tail.
  h = (h ^ tail ^ (static_cast<uint64_t>(n) << 56)) * kPrime;
  return h ^ (h >> 29);
}

void Put64(uint8_t* p, uint64_t v) {
  PutInt32LE(p, static_cast<uint32_t>(v));
  PutInt32LE(p + 4, static_cast<uint32_t>(v >> 32));
}

// Random once per process (the tick alone where no random device is), then
// a counter mixed in: every log a process starts has a generation of its own.
uint32_t NewGeneration() {
  static const uint32_t seed = [] {
    uint32_t value = os::tickCount();
    try {
      std::random_device random;
      value ^= random();
    } catch (...) {
    }
    return value;
  }();
  static std::atomic<uint32_t> counter{0};
  uint64_t h = (static_cast<uint64_t>(seed) << 32 | counter.fetch_add(1)) * kPrime;
  return static_cast<uint32_t>(h >> 32) ^ os::tickCount();
}

struct FrameHeader {
  uint32_t kind, generation, offset, length;
  uint64_t checksum;
};

// What a frame's header may say; a copy's source is checked with its data.
bool Plausible(const FrameHeader& frame) {
  switch (frame.kind) {
    case kCommitFrame: return frame.offset == 0 && frame.length == 0;
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 with length 32 would wrap to 16 in 32 bits
    // and pass.
    case kWriteFrame: return frame.offset + static_cast<int64_t>(frame.length) <= kMaxDataOffset;
    case kCopyFrame: return frame.length == kCopyDataSize;
    default: return false;
  }
}

// Copying 100 bytes from 1000 to 1100 passes, as 1000 + 100 <= 1100; copying them to 1050 fails,
// since neither range ends before the other begins.
bool PlausibleCopy(const FrameHeader& frame, const void* data) {
  const auto* p = static_cast<const uint8_t*>(data);
  int64_t from = GetInt32LE(p), length = GetInt32LE(p + 4);
  return from + length <= kMaxDataOffset && frame.offset + length <= kMaxDataOffset &&
         (from + length <= frame.offset || frame.offset + length <= from);
}

bool ReadFrameHeader(StoredFile* log, int64_t at, uint8_t* raw, FrameHeader* out) {
  if (!log->ReadAt(at, raw, kFrameHeaderSize)) return false;
  *out = {GetInt32LE(raw), GetInt32LE(raw + 4), GetInt32LE(raw + 8), GetInt32LE(raw + 12),
          Load64(raw + 16)};
  return true;
}

}  // namespace

// A result of true says only that reading worked; scan->valid tells whether a header was found. A
// bad frame ends the scan without an error and keeps the commits already counted.
bool DataFileLog::Inspect(StoredFile* log, Scan* scan) {
  *scan = Scan();
  int64_t size = log->Size();
  if (size < 0) return false;
  if (size < kHeaderSize) return true;
  uint8_t header[kHeaderSize];
  if (!log->ReadAt(0, header, kHeaderSize)) return false;
  uint64_t chain = Hash(kHeaderSeed, header, 32);
  if (GetInt32LE(header) != kMagic || GetInt32LE(header + 4) != kVersion ||
      Load64(header + 32) != chain)
    return true;
  scan->valid = true;
  scan->base = {GetInt32LE(header + 12), GetInt32LE(header + 16), Load64(header + 24)};
  uint32_t generation = GetInt32LE(header + 8);
  std::string data;
  for (int64_t at = kHeaderSize; at + kFrameHeaderSize <= size;) {
    uint8_t raw[kFrameHeaderSize];
    FrameHeader frame;
    if (!ReadFrameHeader(log, at, raw, &frame)) return false;
    if (frame.generation != generation) break;
    if (!Plausible(frame)) break;
    // Tested before the resize, so a damaged length cannot ask for more memory than the file has
    // bytes.
    if (at + kFrameHeaderSize + frame.length > size) break;
    try {
      data.resize(frame.length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (frame.length > 0 && !log->ReadAt(at + kFrameHeaderSize, data.data(), frame.length))
      return false;
    // Continues from the previous frame's checksum, or the header's for the first frame, so a
    // frame intact in itself still fails when one before it is lost or changed.
    uint64_t checksum = Hash(Hash(chain, raw, 16), data.data(), data.size());
    if (checksum != frame.checksum) break;
    if (frame.kind == kCopyFrame && !PlausibleCopy(frame, data.data())) break;
    chain = checksum;
    at += kFrameHeaderSize + frame.length;
    if (frame.kind == kCommitFrame) {
      // With one 100-byte write after the 40-byte header, the write ends at 40 + 24 + 100 = 164
      // and its commit at 188; committedEnd stays 0 until that commit passes.
      scan->committedEnd = at;
      ++scan->commits;
    }
  }
  return true;
}

// Does not check the checksums again, so scan must come from Inspect on the same unchanged log. It
// stops at the first failure, with the earlier frames already applied to the target.
bool DataFileLog::Replay(StoredFile* log, const Scan& scan, Target* target) {
  std::string bytes;
  for (int64_t at = kHeaderSize; at < scan.committedEnd;) {
    uint8_t raw[kFrameHeaderSize];
    FrameHeader frame;
    if (!ReadFrameHeader(log, at, raw, &frame)) return false;
    if (frame.kind != kCommitFrame) {
      try {
        bytes.resize(frame.length);
      } catch (const std::bad_alloc&) {
        return false;
      }
      if (frame.length > 0 && !log->ReadAt(at + kFrameHeaderSize, bytes.data(), frame.length))
        return false;
      auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
      bool ok = frame.kind == kWriteFrame
                    ? target->Write(frame.offset, p, frame.length)
                    : target->Copy(frame.offset, GetInt32LE(p), GetInt32LE(p + 4));
      if (!ok) return false;
    }
    at += kFrameHeaderSize + frame.length;
  }
  return true;
}

uint64_t DataFileLog::Checksum(const void* data, size_t length) {
  return Hash(kHeaderSeed, data, length);
}

bool DataFileLog::Belongs(const Base& base, int64_t fileSize, const uint8_t* header) {
  if (base.kind == kCheckpointLog) return true;
  return base.kind == kSessionLog && fileSize == base.fileSize &&
         Checksum(header, 60) == base.headerChecksum;
}

int DataFileLog::Start(FileStore* store, const std::string& path, const Base& base) {
  failed_ = false;
  written_ = 0;
  buffer_.clear();
  file_ = store->Open(path, FileStore::Access::kCreate);
  if (!file_) return 1;
  if (WriteHeader(base) != 0) {
    Close();
    return 1;
  }
  return 0;
}

int DataFileLog::WriteHeader(const Base& base) {
  generation_ = NewGeneration();
  uint8_t header[kHeaderSize] = {};
  PutInt32LE(header, kMagic);
  PutInt32LE(header + 4, kVersion);
  PutInt32LE(header + 8, generation_);
  PutInt32LE(header + 12, base.kind);
  PutInt32LE(header + 16, base.fileSize);
  Put64(header + 24, base.headerChecksum);
  // This value both seals the header and starts the chain for the first frame, which ties the
  // frames to this header and its generation.
  chain_ = Hash(kHeaderSeed, header, 32);
  Put64(header + 32, chain_);
  if (!file_->WriteAt(0, header, kHeaderSize)) {
    failed_ = true;
    return 1;
  }
  written_ += kHeaderSize;
  end_ = kHeaderSize;
  return 0;
}

// May throw bad_alloc after chain_ has moved on, so callers must then set failed_. With withData
// false any data are in the checksum but not in the buffer, and the caller has to write them right
// behind the frame's header.
void DataFileLog::AddFrame(uint32_t kind, int64_t offset, const void* data, uint32_t length,
                           bool withData) {
  uint8_t raw[kFrameHeaderSize];
  PutInt32LE(raw, kind);
  PutInt32LE(raw + 4, generation_);
  PutInt32LE(raw + 8, static_cast<uint32_t>(offset));
  PutInt32LE(raw + 12, length);
  chain_ = Hash(Hash(chain_, raw, 16), data, length);
  Put64(raw + 16, chain_);
  buffer_.append(reinterpret_cast<const char*>(raw), kFrameHeaderSize);
  if (withData && length > 0) buffer_.append(static_cast<const char*>(data), length);
}

int DataFileLog::Append(int64_t offset, const void* data, uint32_t length) {
  // A refused range returns 1 without setting failed_: nothing has been added yet, so the log can
  // go on.
  if (!file_ || failed_ || offset < 0 || offset + static_cast<int64_t>(length) > kMaxDataOffset)
    return 1;
  bool direct = length >= kDirectAt;
  try {
    AddFrame(kWriteFrame, offset, data, length, !direct);
  } catch (const std::bad_alloc&) {
    failed_ = true;  // the chain in memory is no longer the one written
    return 2;
  }
  if (!direct) return buffer_.size() >= kFlushAt ? Flush() : 0;
  // The frame's header goes first, then its data straight from the caller.
  if (Flush() != 0) return 1;
  if (!file_->WriteAt(end_, data, length)) {
    failed_ = true;
    return 1;
  }
  end_ += length;
  written_ += length;
  return 0;
}

// The overlap rule is the caller's to keep: PlausibleCopy refuses a frame whose ranges overlap,
// and the scan ends there.
int DataFileLog::AppendCopy(int64_t to, int64_t from, uint32_t length) {
  if (!file_ || failed_ || to < 0 || from < 0 || to + static_cast<int64_t>(length) > kMaxDataOffset ||
      from + static_cast<int64_t>(length) > kMaxDataOffset)
    return 1;
  uint8_t data[kCopyDataSize];
  PutInt32LE(data, static_cast<uint32_t>(from));
  PutInt32LE(data + 4, length);
  try {
    AddFrame(kCopyFrame, to, data, kCopyDataSize, true);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return 2;
  }
  return buffer_.size() >= kFlushAt ? Flush() : 0;
}

int DataFileLog::Flush() {
  if (buffer_.empty()) return 0;
  if (!file_->WriteAt(end_, buffer_.data(), static_cast<uint32_t>(buffer_.size()))) {
    failed_ = true;
    return 1;
  }
  end_ += static_cast<int64_t>(buffer_.size());
  written_ += buffer_.size();
  buffer_.clear();
  if (buffer_.capacity() > kKeptBuffer) std::string().swap(buffer_);
  return 0;
}

int DataFileLog::Commit() {
  if (!file_ || failed_) return 1;
  try {
    AddFrame(kCommitFrame, 0, nullptr, 0, false);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return 2;
  }
  return Flush();
}

int DataFileLog::Sync() {
  if (!file_ || failed_) return 1;
  // Frames after the last commit are written too, yet a scan still leaves committedEnd at that
  // commit.
  if (Flush() != 0) return 1;
  return file_->Sync() ? 0 : 1;
}

// Drops frames still in the buffer, so Commit must come first to keep them. written_ is left
// alone, and BytesWritten still answers after closing.
void DataFileLog::Close() {
  file_.reset();
  buffer_.clear();
  end_ = 0;
}
