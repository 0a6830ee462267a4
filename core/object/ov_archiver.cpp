/*
 * Turns objects into a stream of little-endian words. Roots are collected by AddRoot before
 * WriteArchive runs, since the header already states their number. Each body is written by the
 * object itself, which calls back into this writer, and all bytes end up in Transfer.
 */
#include "core/object/ov_archiver.h"

#include <bit>

#include "core/object/archive_format.h"
#include "core/base/little_endian.h"

const OVObjectClass<OVArchiver> OVArchiver::kClass{0x00000D, nullptr};

OVArchiver::OVArchiver(IOVWriteStream* stream) : OVObject(&kClass), stream_(stream) {}

void OVArchiver::ResetReferences() {
  referenceMap_.RemoveAll();
  nextReference_ = 0;
}

int OVArchiver::GetReference(const void* pointer, int32_t* indexOut) {
  if (!pointer) {
    *indexOut = -1;
    return kOVOk;
  }
  int32_t found = 0;
  intptr_t index = 0;
  // The next free index is only offered here: a known pointer keeps its old one. Pointers A, B, A
  // get 0, 1, 0 and leave the counter at 2.
  int rc =
      referenceMap_.FindOrAdd(reinterpret_cast<intptr_t>(pointer), nextReference_, &found, &index);
  if (rc != kOVOk) return rc;
  if (!found) ++nextReference_;
  *indexOut = static_cast<int32_t>(index);
  return kOVOk;
}

int OVArchiver::AddRoot(OVObject* object) {
  if (!object) return kOVBadFormat;
  int32_t index = 0;
  int rc = GetReference(object, &index);
  if (rc == kOVOk) rc = roots_.Add(object, nullptr);
  return rc;
}

// The error is sticky: after one failed write, later calls return the same code without touching
// the stream, so nothing is appended behind a gap.
int OVArchiver::Transfer(const void* bytes, int32_t n) {
  if (error_) return error_;
  if (!stream_) return error_ = kOVBadFormat;
  return error_ = stream_->Write(bytes, n, nullptr);
}

int OVArchiver::WriteInt32(int32_t value) {
  uint8_t bytes[4];
  PutInt32LE(bytes, static_cast<uint32_t>(value));
  return Transfer(bytes, 4);
}

int OVArchiver::WriteUInt32(uint32_t value) { return WriteInt32(static_cast<int32_t>(value)); }

int OVArchiver::WriteInt32Block(const int32_t* values, int32_t n) {
  if (n < 0) return kOVBadFormat;
  if constexpr (std::endian::native == std::endian::little) {
    // Transfer counts bytes in an int32_t, so at most 536870911 words fit; the product is checked
    // in 64 bits before the narrow multiplication.
    if (static_cast<int64_t>(n) * 4 > INT32_MAX) return error_ = kOVNoMemory;
    return Transfer(values, n * 4);
  } else {
    // Other byte orders convert through a buffer of 256 words: 600 words go out as 256, 256 and
    // 88.
    uint8_t chunk[1024];
    for (int32_t done = 0; done < n;) {
      int32_t step = n - done < 256 ? n - done : 256;
      PutInt32BlockLE(chunk, values + done, static_cast<size_t>(step));
      if (int rc = Transfer(chunk, step * 4)) return rc;
      done += step;
    }
    return kOVOk;
  }
}

int OVArchiver::WriteZeros(int64_t bytes) {
  static const uint8_t kZeros[1024] = {};
  while (bytes > 0) {
    int32_t step = bytes < 1024 ? static_cast<int32_t>(bytes) : 1024;
    if (int rc = Transfer(kZeros, step)) return rc;
    bytes -= step;
  }
  return kOVOk;
}

// The class id goes ahead of the body, and an object with id 0 is refused before anything is
// written.
int OVArchiver::WriteOwnedObject(OVObject* object) {
  if (!object || object->GetClassId() == 0) return kOVBadFormat;
  int rc = WriteUInt32(object->GetClassId());
  if (rc == kOVOk) rc = object->WriteBody(this);
  return rc;
}

int OVArchiver::WriteObjectReference(OVObject* object) {
  if (!object) return kOVBadFormat;
  int32_t index = -1;
  int rc = GetReference(object, &index);
  if (rc == kOVOk) rc = WriteInt32(index);
  if (rc == kOVOk) rc = WriteOwnedObject(object);
  return rc;
}

int OVArchiver::WriteHeader() {
  int rc = WriteUInt32(kArchiveMagic);
  if (rc == kOVOk) rc = WriteInt32(kArchiveVersion);
  if (rc == kOVOk) rc = WriteInt32(roots_.GetCount());
  if (rc == kOVOk) rc = WriteInt32(referenceMap_.GetEntryCount());
  if (rc == kOVOk) rc = WriteInt32(archiveFlags_);
  if (rc == kOVOk) rc = WriteZeros(kArchiveHeaderReservedWords * 4);
  return rc;
}

int OVArchiver::WriteArchive() {
  if (!stream_) return kOVBadFormat;
  if (int rc = stream_->Open()) return rc;
  int rc = WriteHeader();
  // The symbol table gets no reference index, unlike the roots below.
  if (rc == kOVOk) rc = WriteOwnedObject(&symbols_);
  for (int32_t i = 0; i < roots_.GetCount() && rc == kOVOk; ++i) {
    rc = WriteObjectReference(roots_.Get(i));
  }
  // Once opened, the stream is closed even after a failed write, and the earlier error takes
  // precedence over the result of Close.
  int closed = stream_->Close();
  return rc != kOVOk ? rc : closed;
}
