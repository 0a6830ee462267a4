/*
 * Exercises class lookup, cloning and the loaded notification on real objects. The clone tests
 * fill a source, copy it with CloneAs and compare addresses as well as values, because the member
 * kind decides whether a pointer is shared, duplicated or cleared. Registry entries and the
 * Probe::loadedOrder list outlive a single test, so a test that changes them has to restore or
 * clear them.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/object/class_registry.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_memory_streams.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_symbol_table.h"
#include "tests/support/object_probe.h"

namespace {

using mvtest::Probe;

// The three ids paired with null have no registered class, and a lookup must say so instead of
// returning some other descriptor.
TEST(ClassRegistry, FindsCoreClassesById) {
  struct Case {
    uint32_t id;
    const IOVObjectClass* descriptor;
  } cases[] = {
      {0x000001, &OVString::kClass},
      {0x000002, &OVConstString::kClass},
      {0x000003, &OVIntArray::kClass},
      {0x000004, &OVObjectArray::kClass},
      {0x000013, &OVDictionary::kClass},
      {0x000014, &OVSymbolTable::kClass},
      {0x000015, &OVStringArray::kClass},
      {0x000018, &OVMemoryReadStream::kClass},
      {0x00001A, &OVStructArray::kClass},
      {0x100024, nullptr},
      {0x300001, nullptr},
      {0x0003E8, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(FindClass(c.id), c.descriptor) << std::hex << c.id;
}

// FindClass hands back the very pointer that was registered, so the descriptors made here are
// static and stay valid after the test returns.
TEST(ClassRegistry, LaterRegistrationReplacesAndOutOfTableIsIgnored) {
  static const OVObjectClass<Probe> other{mvtest::kProbeClassId, nullptr};
  static const OVObjectClass<Probe> outside{OVClassId(3, 1), nullptr};
  RegisterClass(&other);
  EXPECT_EQ(FindClass(mvtest::kProbeClassId), &other);
  // Puts the Probe descriptor back; otherwise later lookups of this id would still find `other`.
  RegisterClass(&Probe::kClass);
  EXPECT_EQ(FindClass(mvtest::kProbeClassId), &Probe::kClass);
  RegisterClass(&outside);
  EXPECT_EQ(FindClass(OVClassId(3, 1)), nullptr);
  EXPECT_EQ(FindClass(OVClassId(0, 1)), &OVString::kClass) << "ids do not wrap into the table";
}

// One object carries every copying rule at once: words and references are taken over, owned,
// embedded and block storage is duplicated, and transient state is zeroed.
TEST(Clone, WalksEveryMemberKind) {
  Probe target;
  Probe source;
  source.words[0] = 7;
  source.words[1] = -8;
  source.reference = &target;
  source.owned = new OVString("owned");
  source.embedded.Add(42, nullptr);
  source.transient = 99;
  source.length = 3;
  // AllocBlock takes bytes, so three 4-byte elements need 12. The length member must hold 3 to
  // match, since the walk sizes the copied block from it.
  source.block = static_cast<int32_t*>(source.AllocBlock(12));
  for (int i = 0; i < 3; ++i) source.block[i] = 10 + i;
  source.tag = 5;

  Probe* copy = CloneAs(&source);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->words[0], 7);
  EXPECT_EQ(copy->words[1], -8);
  EXPECT_EQ(copy->reference, &target) << "references are copied as they are";
  ASSERT_NE(copy->owned, nullptr);
  EXPECT_NE(copy->owned, source.owned) << "owned objects are cloned";
  EXPECT_TRUE(static_cast<OVString*>(copy->owned)->Equals("owned"));
  EXPECT_EQ(copy->embedded.GetCount(), 1);
  EXPECT_EQ(copy->embedded.Get(0), 42);
  EXPECT_NE(copy->embedded.Items(), source.embedded.Items());
  EXPECT_EQ(copy->transient, 0);
  EXPECT_EQ(copy->length, 3);
  ASSERT_NE(copy->block, nullptr);
  EXPECT_NE(copy->block, source.block);
  EXPECT_EQ(std::memcmp(copy->block, source.block, 12), 0);
  EXPECT_EQ(copy->tag, 0) << "undeclared state keeps what the constructor set";
  delete copy;
}

// Each class reaches its result by a different member kind, so sharing is right for string
// characters but wrong for the integer block.
TEST(Clone, CoreClasses) {
  OVString text("Maps");
  OVString* textCopy = CloneAs(&text);
  EXPECT_EQ(text.GetShareCount(), 2);
  EXPECT_EQ(textCopy->GetCString(), text.GetCString());
  delete textCopy;
  EXPECT_EQ(text.GetShareCount(), 1);

  const char chars[] = "abcdef";
  // The view stops after "abc" while the next character is 'd', not NUL, so GetCString has to
  // build a terminated copy.
  OVConstString view(chars, 3);
  const char* cached = view.GetCString();
  OVConstString* viewCopy = CloneAs(&view);
  EXPECT_EQ(viewCopy->GetData(), chars);
  EXPECT_EQ(viewCopy->GetCString(), cached) << "the clone's own cache shares the characters";
  delete viewCopy;
  EXPECT_STREQ(view.GetCString(), "abc");

  OVIntArray numbers;
  // With 130 entries the capacity is 256, which shows that the clone takes over the whole capacity
  // and not just the used part.
  for (int i = 0; i < 130; ++i) numbers.Add(i, nullptr);
  OVIntArray* numbersCopy = CloneAs(&numbers);
  EXPECT_EQ(numbersCopy->Capacity(), 256);
  EXPECT_EQ(numbersCopy->GetCount(), 130);
  numbersCopy->Set(0, -1);
  EXPECT_EQ(numbers.Get(0), 0);
  delete numbersCopy;

  OVStringArray strings;
  strings.Add(new OVString("a"), nullptr);
  OVStringArray* stringsCopy = CloneAs(&strings);
  EXPECT_EQ(stringsCopy->GetCount(), 0) << "string storage is transient";
  delete stringsCopy;
}

// The flag given to OVObjectArray decides how it clones: an owning array duplicates its objects, a
// borrowing one repeats the same pointers. A null element stays null and keeps its place.
TEST(Clone, ObjectArraysAndSymbolTables) {
  OVObjectArray owning(true);
  owning.Add(new OVString("x"), nullptr);
  owning.Add(nullptr, nullptr);
  OVObjectArray* deep = CloneAs(&owning);
  ASSERT_EQ(deep->GetCount(), 2);
  EXPECT_NE(deep->Get(0), owning.Get(0));
  EXPECT_EQ(deep->Get(1), nullptr);
  delete deep;

  OVString shared("y");
  OVObjectArray borrowing(false);
  borrowing.Add(&shared, nullptr);
  OVObjectArray* shallow = CloneAs(&borrowing);
  EXPECT_EQ(shallow->Get(0), &shared);
  delete shallow;

  OVSymbolTable table(true, false);
  table.Add(new OVString("Maps"), reinterpret_cast<intptr_t>(new OVString("value")));
  OVSymbolTable* tableCopy = CloneAs(&table);
  ASSERT_EQ(tableCopy->GetEntryCount(), 1);
  EXPECT_NE(tableCopy->GetKey(0), table.GetKey(0)) << "each table owns its own keys";
  EXPECT_NE(tableCopy->GetObjectValue(0), table.GetObjectValue(0));
  // The key was added as "Maps" and is sought as "MAPS", so a hit also shows that the clone
  // compares without regard to case.
  OVString lookup("MAPS");
  intptr_t value = 0;
  EXPECT_EQ(tableCopy->Get(&lookup, &value), 0);
  delete tableCopy;
}

TEST(CallOnLoaded, BottomUpAndStopsAtFirstFailure) {
  Probe::loadedOrder().clear();
  Probe outer;
  outer.tag = 1;
  auto* inner = new Probe;
  inner->tag = 2;
  outer.owned = inner;
  // The owned object is notified before its owner, giving tags 2, 1. When the inner one then
  // returns 1, that code is passed on and the outer object is not notified, leaving only 2.
  EXPECT_EQ(CallOnLoaded(&outer), 0);
  EXPECT_EQ(Probe::loadedOrder(), (std::vector<int32_t>{2, 1}));

  Probe::loadedOrder().clear();
  inner->loadedResult = 1;
  EXPECT_EQ(CallOnLoaded(&outer), 1);
  EXPECT_EQ(Probe::loadedOrder(), (std::vector<int32_t>{2}));

  OVMemoryReadStream noMembers;
  EXPECT_EQ(CallOnLoaded(&noMembers), 0) << "a null member table succeeds";
}

}  // namespace
