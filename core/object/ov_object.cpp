/*
 * Clones, archives, restores and notifies objects by walking the member table of their class, one
 * declaration at a time, with the kind of each deciding how the member is treated. Table order is
 * part of the archive layout: WriteMembers and ReadMembers must handle each kind in matching form.
 * A length declaration has to precede its block, because the walkers carry the length in a local
 * variable until the block uses it. Owned and embedded objects make the walks recurse, and the
 * first failing step ends a walk.
 */
#include "core/object/ov_object.h"

#include <cstring>

#include "core/object/class_registry.h"
#include "core/object/ov_archiver.h"
#include "core/object/ov_unarchiver.h"
#include "core/base/result_codes.h"
#include "os/memory.h"

int OVObject::OnCopied(const OVObject*) { return kOVOk; }
int OVObject::ReadCustomMember(OVUnarchiver*, void*) { return kOVOk; }
int OVObject::OnLoaded() { return kOVOk; }
int OVObject::WriteCustomMember(OVArchiver*, void*) { return kOVOk; }

// Overrides must pair with FreeBlock: blocks obtained here by CopyMembers and ReadBlock are given
// back through it.
void* OVObject::AllocBlock(int32_t bytes) {
  if (bytes < 0) return nullptr;
  return os::heapAlloc(static_cast<size_t>(bytes));
}

void OVObject::FreeBlock(void* block) { os::heapFree(block); }

// An object without a descriptor or without a table reads nothing and succeeds; WriteBody mirrors
// this.
int OVObject::ReadBody(OVUnarchiver* reader) {
  return ReadMembers(this, objectClass_ ? objectClass_->memberTable : nullptr, reader);
}

int OVObject::WriteBody(OVArchiver* writer) {
  return WriteMembers(this, objectClass_ ? objectClass_->memberTable : nullptr, writer);
}

namespace {

// Both tests matter: a declaration of this kind with a nonzero count does not end the walk, and
// the switches pass over it in their default branch.
bool AtEnd(const OVMemberDecl* decl) { return decl->kind == kMemberEnd && decl->count == 0; }

const OVMemberDecl* TableOf(const OVObject* object) {
  const IOVObjectClass* cls = object->GetObjectClass();
  return cls ? cls->memberTable : nullptr;
}

// The stride is the member's size in memory, not the archived size: with elementSize 8, item 2
// lies 16 bytes after the first, although each archived reference is one 32-bit index.
char* SlotOf(const OVMemberDecl* decl, OVObject* object, int i) {
  return static_cast<char*>(decl->address(object)) + static_cast<size_t>(i) * decl->elementSize;
}

int CopyMembers(const OVObject* source, OVObject* copy, const OVMemberDecl* table) {
  if (!table) return kOVOk;
  OVObject* src = const_cast<OVObject*>(source);  // only read through
  // -1 means that no length is waiting for a block. It is set again after each block, so one
  // length cannot serve two blocks.
  int32_t blockLength = -1;
  for (const OVMemberDecl* decl = table; !AtEnd(decl); ++decl) {
    switch (decl->kind) {
      case kMemberWords:
      case kMemberReference:
      case kMemberBlockLength:
        // References are copied bit for bit, so the clone points at the same targets as the
        // source. A class that counts holders or needs its own targets corrects this in OnCopied.
        std::memcpy(decl->address(copy), decl->address(src),
                    static_cast<size_t>(decl->count) * decl->elementSize);
        if (decl->kind == kMemberBlockLength) {
          std::memcpy(&blockLength, decl->address(src), sizeof blockLength);
        }
        break;
      case kMemberOwnedObject: {
        const OVObject* pointed = static_cast<const OVObject*>(decl->load(decl->address(src)));
        OVObject* cloned = nullptr;
        if (pointed) {
          cloned = Clone(pointed);
          if (!cloned) return kOVNoMemory;
        }
        // A clone that store refuses has no owner yet, so it must be deleted here.
        if (!decl->store(decl->address(copy), cloned)) {
          delete cloned;
          return kOVBadFormat;
        }
        break;
      }
      case kMemberEmbedded: {
        OVObject* from = decl->embedded(src);
        OVObject* to = decl->embedded(copy);
        // Clone calls OnCopied for the outermost object only, so embedded objects get theirs here.
        // This happens before the outer object's OnCopied, which can therefore rely on finished
        // members.
        int rc = CopyMembers(from, to, TableOf(from));
        if (rc == kOVOk) rc = to->OnCopied(from);
        if (rc != kOVOk) return rc;
        break;
      }
      case kMemberTransient:
        std::memset(decl->address(copy), 0, static_cast<size_t>(decl->elementSize));
        break;
      case kMemberBlock: {
        // The slot stays null until the new block is filled, so a failure on the way leaves the
        // discarded copy nothing half-made to free.
        void** to = static_cast<void**>(decl->address(copy));
        void* from = *static_cast<void**>(decl->address(src));
        *to = nullptr;
        if (from) {
          if (blockLength < 0) return kOVNoMemory;
          size_t bytes = static_cast<size_t>(blockLength) * decl->elementSize;
          void* block = copy->AllocBlock(static_cast<int32_t>(bytes));
          if (!block) return kOVNoMemory;
          std::memcpy(block, from, bytes);
          *to = block;
        }
        blockLength = -1;
        break;
      }
      default:
        break;
    }
  }
  return kOVOk;
}

}  // namespace

OVObject* Clone(const OVObject* source) {
  if (!source || !source->GetObjectClass()) return nullptr;
  OVObject* copy = source->GetObjectClass()->Create();
  if (!copy) return nullptr;
  // Members come first because OnCopied works on the copied values. When either step fails the
  // copy is destroyed by its normal destructor, so both must leave it in a destructible state.
  int rc = CopyMembers(source, copy, TableOf(source));
  if (rc == kOVOk) rc = copy->OnCopied(source);
  if (rc != kOVOk) {
    delete copy;
    return nullptr;
  }
  return copy;
}

// Goes depth first: owned and embedded objects are notified before the object that holds them, so
// OnLoaded may use its members as already prepared. A nonzero result stops the walk, and the
// holders above are then not notified.
int CallOnLoaded(OVObject* object) {
  if (const OVMemberDecl* table = TableOf(object)) {
    for (const OVMemberDecl* decl = table; !AtEnd(decl); ++decl) {
      int rc = kOVOk;
      if (decl->kind == kMemberOwnedObject) {
        auto* pointed = static_cast<const OVObject*>(decl->load(decl->address(object)));
        if (pointed) rc = CallOnLoaded(const_cast<OVObject*>(pointed));
      } else if (decl->kind == kMemberEmbedded) {
        rc = CallOnLoaded(decl->embedded(object));
      }
      if (rc != kOVOk) return rc;
    }
  }
  return object->OnLoaded();
}

int WriteMembers(OVObject* object, const OVMemberDecl* table, OVArchiver* writer) {
  if (!table) return kOVOk;
  int32_t blockLength = -1;
  for (const OVMemberDecl* decl = table; !AtEnd(decl); ++decl) {
    int rc = kOVOk;
    switch (decl->kind) {
      case kMemberWords:
      case kMemberBlockLength: {
        auto* words = static_cast<const int32_t*>(decl->address(object));
        rc = writer->WriteInt32Block(words, decl->count);
        if (decl->kind == kMemberBlockLength) blockLength = words[0];
        break;
      }
      case kMemberReference:
        for (int i = 0; i < decl->count && rc == kOVOk; ++i) {
          // A pointer has no meaning outside this process, so the archiver turns it into an index,
          // and ReadMembers hands that index back to the unarchiver.
          int32_t index = -1;
          rc = writer->GetReference(decl->load(SlotOf(decl, object, i)), &index);
          if (rc == kOVOk) rc = writer->WriteInt32(index);
        }
        break;
      case kMemberOwnedObject: {
        auto* pointed = static_cast<const OVObject*>(decl->load(decl->address(object)));
        // A null pointer is archived as a single 0 in the place of the class id, which ReadOwned
        // takes as no object.
        rc = pointed ? writer->WriteOwnedObject(const_cast<OVObject*>(pointed))
                     : writer->WriteInt32(0);
        break;
      }
      case kMemberEmbedded:
        if (decl->flags & kOVMemberCustom) {
          rc = object->WriteCustomMember(writer, decl->address(object));
        } else {
          rc = writer->WriteOwnedObject(decl->embedded(object));
        }
        break;
      case kMemberBlock: {
        // Only 32-bit items have an archived form; pointer-wide blocks never leave memory.
        if (blockLength < 0 || decl->elementSize != 4) return kOVBadFormat;
        auto* items = *static_cast<const int32_t* const*>(decl->address(object));
        // A null block still takes its full length in the archive, since the reader relies on the
        // length alone: a length of 128 without a block gives 512 zero bytes.
        rc = items ? writer->WriteInt32Block(items, blockLength)
                   : writer->WriteZeros(blockLength * 4LL);
        blockLength = -1;
        break;
      }
      default:
        break;
    }
    if (rc != kOVOk) return rc;
  }
  return kOVOk;
}

namespace {

int ReadOwned(const OVMemberDecl* decl, OVObject* object, OVUnarchiver* reader) {
  uint32_t classId = 0;
  int rc = reader->ReadUInt32(&classId);
  if (rc != kOVOk) return rc;
  void* slot = decl->address(object);
  OVObject* previous = const_cast<OVObject*>(static_cast<const OVObject*>(decl->load(slot)));
  // The slot is cleared before the old object is deleted, so the early returns below leave null
  // there and not a dangling pointer.
  decl->store(slot, nullptr);
  delete previous;
  if (classId == 0) return kOVOk;
  const IOVObjectClass* cls = FindClass(classId);
  if (!cls) return kOVUnknownClass;
  OVObject* created = cls->Create();
  if (!created) return kOVBadFormat;
  // The new object is stored before its body is read. If the body fails, the holder already has it
  // and no separate cleanup is needed.
  if (!decl->store(slot, created)) {
    delete created;
    return kOVBadFormat;
  }
  return reader->ReadNestedBody(created);
}

int ReadBlock(const OVMemberDecl* decl, OVObject* object, int32_t length, OVUnarchiver* reader) {
  if (length < 0) return kOVNoMemory;
  if (decl->elementSize != 4) return kOVBadFormat;
  void** slot = static_cast<void**>(decl->address(object));
  object->FreeBlock(*slot);
  *slot = nullptr;
  if (length == 0) return kOVOk;
  int64_t bytes = static_cast<int64_t>(length) * 4;
  // The length comes from the archive, so it is held against the bytes left before memory is
  // requested: a length of 300 needs 1200 bytes still unread.
  if (bytes > reader->GetRemaining()) return kOVReadPastEnd;
  void* block = object->AllocBlock(static_cast<int32_t>(bytes));
  if (!block) return kOVNoMemory;
  *slot = block;
  return reader->ReadInt32Block(static_cast<int32_t*>(block), length);
}

}  // namespace

// Fills an existing object in place. A failure does not undo members that were already read, so
// the caller should treat the object as incomplete.
int ReadMembers(OVObject* object, const OVMemberDecl* table, OVUnarchiver* reader) {
  if (!table) return kOVOk;
  int32_t blockLength = -1;
  for (const OVMemberDecl* decl = table; !AtEnd(decl); ++decl) {
    int rc = kOVOk;
    switch (decl->kind) {
      case kMemberWords:
      case kMemberBlockLength: {
        auto* words = static_cast<int32_t*>(decl->address(object));
        rc = reader->ReadInt32Block(words, decl->count);
        if (rc == kOVOk && decl->kind == kMemberBlockLength) {
          blockLength = words[0];
          if (blockLength < 0) return kOVBadFormat;
        }
        break;
      }
      case kMemberReference:
        for (int i = 0; i < decl->count && rc == kOVOk; ++i) {
          int32_t index = 0;
          rc = reader->ReadInt32(&index);
          if (rc == kOVOk) rc = reader->ReadReference(index, SlotOf(decl, object, i), decl->store);
        }
        break;
      case kMemberOwnedObject:
        rc = ReadOwned(decl, object, reader);
        break;
      case kMemberEmbedded:
        if (decl->flags & kOVMemberCustom) {
          rc = object->ReadCustomMember(reader, decl->address(object));
        } else {
          OVObject* embedded = decl->embedded(object);
          uint32_t classId = 0;
          rc = reader->ReadUInt32(&classId);
          // An embedded object already exists and its type is fixed, so the archived class id can
          // only confirm it; an owned object is instead created from its id.
          if (rc == kOVOk && classId != embedded->GetClassId()) rc = kOVBadFormat;
          if (rc == kOVOk) rc = reader->ReadNestedBody(embedded);
        }
        break;
      case kMemberBlock:
        rc = ReadBlock(decl, object, blockLength, reader);
        blockLength = -1;
        break;
      default:
        break;
    }
    if (rc != kOVOk) return rc;
  }
  return kOVOk;
}
