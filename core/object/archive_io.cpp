/*
 * Converts one root object to archive bytes and back through memory streams. Reading builds the
 * objects first and resolves references afterwards, since a reference may name an object later in
 * the archive.
 */
#include "core/object/archive_io.h"

#include "core/object/archive_format.h"
#include "core/object/ov_archiver.h"
#include "core/object/ov_memory_streams.h"
#include "core/object/ov_unarchiver.h"

int ArchiveObject(OVObject* object, IOVString* out) {
  OVMemoryWriteStream stream(kArchiveMaxSize);
  OVArchiver archiver(&stream);
  archiver.ResetReferences();
  int rc = archiver.AddRoot(object);
  if (rc == kOVOk) rc = archiver.WriteArchive();
  if (rc != kOVOk) return rc;
  // The length is the stream position, so zero bytes don't cut the archive short.
  OVConstString view(stream.GetBase(), stream.GetPosition());
  return out->Assign(&view);
}

int UnarchiveObject(const IOVConstString* bytes, OVObject** objectOut) {
  *objectOut = nullptr;
  OVMemoryReadStream stream(bytes->GetData(), bytes->GetLength());
  OVUnarchiver unarchiver(&stream);
  int rc = unarchiver.ReadArchive();
  if (rc == kOVOk) rc = unarchiver.ResolveReferences();
  // Further roots could neither be handed out nor destroyed while the first
  // one may still refer to them.
  if (rc == kOVOk && unarchiver.GetRootCount() != 1) rc = kOVBadFormat;
  if (rc != kOVOk) {
    // Objects may already exist when a later step fails.
    unarchiver.DestroyRoots();
    return rc;
  }
  *objectOut = unarchiver.GetRoot(0);
  return kOVOk;
}
