#pragma once
#include <cstdint>

#include "core/object/ov_dictionary.h"
#include "core/object/ov_string.h"

// String keys compared without regard to case (class id 20). The table owns its
// keys once added, and its values too when valuesAreObjects; with valuesAreInts
// the values are plain integers; with neither they are objects owned elsewhere.
// Values are held pointer-wide; see the *Object accessors for object values.
class OVSymbolTable : public OVBasicDictionary<intptr_t, OVPointerArray> {
 public:
  // The flags are then set by reading an archive.
  OVSymbolTable() : OVSymbolTable(false, false) {}
  OVSymbolTable(bool valuesAreObjects, bool valuesAreInts);
  ~OVSymbolTable() override;

  // Compares the texts of two OVString keys.
  int32_t Compare(intptr_t entryKey, intptr_t searchKey) const override;

  // Key-typed forms of the dictionary operations. Add takes the key over only
  // when it returns 0; a lookup key stays the caller's.
  bool Find(const OVString* key, int32_t* positionOut) const {
    return OVBasicDictionary::Find(Word(key), positionOut);
  }
  int Add(OVString* key, intptr_t value) { return OVBasicDictionary::Add(Word(key), value); }
  int Get(const OVString* key, intptr_t* valueOut) const {
    return OVBasicDictionary::Get(Word(key), valueOut);
  }
  OVString* GetKey(int32_t i) const { return reinterpret_cast<OVString*>(pairs_.At(2 * i)); }
  intptr_t GetValue(int32_t i) const { return pairs_.At(2 * i + 1); }
  OVObject* GetObjectValue(int32_t i) const { return reinterpret_cast<OVObject*>(GetValue(i)); }

  bool ValuesAreObjects() const { return valuesAreObjects_ != 0; }
  bool ValuesAreInts() const { return valuesAreInts_ != 0; }

  // Destroys every key, every value when valuesAreObjects, then empties the table.
  void RemoveAll();

  int OnCopied(const OVObject* source) override;
  int ReadBody(OVUnarchiver* reader) override;
  int WriteBody(OVArchiver* writer) override;

  static const OVObjectClass<OVSymbolTable> kClass;

 private:
  static intptr_t Word(const void* pointer) { return reinterpret_cast<intptr_t>(pointer); }
  int ReadEntry(OVUnarchiver* reader);

  int32_t valuesAreObjects_;
  int32_t valuesAreInts_;

  static const OVMemberDecl kMembers[];
};
