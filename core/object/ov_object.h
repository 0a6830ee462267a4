#pragma once
#include <cstdint>
#include <new>

#include "core/object/member_table.h"

class OVArchiver;
class OVUnarchiver;
class OVObject;

// A class descriptor: one static object per class, entered into the class
// registry by class id before main. classId = (library << 20) | number.
class IOVObjectClass {
 public:
  constexpr IOVObjectClass(uint32_t classId, const OVMemberDecl* memberTable)
      : classId(classId), memberTable(memberTable) {}
  // A new instance made with the class's default constructor; null when memory ran out.
  virtual OVObject* Create() const = 0;
  virtual int32_t GetInstanceSize() const = 0;

  const uint32_t classId;
  // Ends with a declaration of kind 0 and count 0; null when the class declares none.
  const OVMemberDecl* const memberTable;

 protected:
  ~IOVObjectClass() = default;
};

template <class T>
class OVObjectClass final : public IOVObjectClass {
 public:
  constexpr OVObjectClass(uint32_t classId, const OVMemberDecl* memberTable)
      : IOVObjectClass(classId, memberTable) {}
  OVObject* Create() const override;
  int32_t GetInstanceSize() const override { return static_cast<int32_t>(sizeof(T)); }
};

// The root of every class-library and database class. Objects are not
// thread-safe. The member table of the most derived class's descriptor drives
// Clone, CallOnLoaded and the generic archive bodies.
class OVObject {
 public:
  explicit OVObject(const IOVObjectClass* objectClass) : objectClass_(objectClass) {}
  OVObject(const OVObject& other) = default;
  OVObject& operator=(const OVObject&) { return *this; }  // the class stays the object's own
  virtual ~OVObject() = default;

  // Called on a fresh clone after its members were copied; 0, or 2 when a deep
  // copy it makes runs out of memory (the clone is then discarded).
  virtual int OnCopied(const OVObject* source);
  // Embedded members declared with kOVMemberCustom are read and written here.
  virtual int ReadCustomMember(OVUnarchiver* reader, void* member);
  // Called bottom-up after an archive was read.
  virtual int OnLoaded();
  // The table-driven reader and writer of the archive body.
  virtual int ReadBody(OVUnarchiver* reader);
  // Blocks of kind 8 members come from here (the process heap by default).
  virtual void* AllocBlock(int32_t bytes);
  virtual void FreeBlock(void* block);
  virtual int WriteCustomMember(OVArchiver* writer, void* member);
  virtual int WriteBody(OVArchiver* writer);

  const IOVObjectClass* GetObjectClass() const { return objectClass_; }
  uint32_t GetClassId() const { return objectClass_ ? objectClass_->classId : 0; }

 private:
  const IOVObjectClass* objectClass_;
};

template <class T>
OVObject* OVObjectClass<T>::Create() const {
  return new (std::nothrow) T();
}

// A deep copy made by the member table; null on any failure.
OVObject* Clone(const OVObject* source);
// Clone with the result's type checked; null when the clone fails.
template <class T>
T* CloneAs(const T* source) {
  return static_cast<T*>(Clone(source));
}
// The loaded notification over the object and everything it owns or embeds.
int CallOnLoaded(OVObject* object);

// The generic body walks over an explicit table (the class's own unless the
// caller walks a base's table).
int WriteMembers(OVObject* object, const OVMemberDecl* table, OVArchiver* writer);
int ReadMembers(OVObject* object, const OVMemberDecl* table, OVUnarchiver* reader);
