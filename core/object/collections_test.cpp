/*
 * Checks the collection classes directly, without archives: growth, ordering, return codes and who
 * destroys an element. The containers differ in the last point: the object array may own or
 * borrow, the string array takes over what is inserted and stores it by value, and the struct
 * array copies bytes. Letters and Fill show an integer array as text so that reordering can be
 * read off.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/object/ov_dictionary.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_symbol_table.h"

namespace {

std::string Letters(const OVIntArray& a) {
  std::string s;
  for (int32_t i = 0; i < a.GetCount(); ++i) s += static_cast<char>(a.Get(i));
  return s;
}

void Fill(OVIntArray* a, const char* letters) {
  a->RemoveAll();
  for (const char* p = letters; *p; ++p) a->Add(*p, nullptr);
}

TEST(OVIntArray, GrowsInStepsOf128) {
  OVIntArray a;
  EXPECT_EQ(a.Capacity(), 0);
  for (int i = 0; i < 128; ++i) a.Add(i, nullptr);
  EXPECT_EQ(a.Capacity(), 128);
  a.Add(128, nullptr);
  EXPECT_EQ(a.Capacity(), 256);
  EXPECT_EQ(a.Get(128), 128);

  std::vector<int32_t> values(128, 7);
  ASSERT_EQ(a.SetAll(128, values.data()), 0);
  EXPECT_EQ(a.Capacity(), 256);
  EXPECT_EQ(a.GetCount(), 128);
  // With a null source only room is made: the capacity becomes 128 for 5 items, and the count is
  // 0.
  ASSERT_EQ(a.SetAll(5, nullptr), 0);
  EXPECT_EQ(a.Capacity(), 128);
  EXPECT_EQ(a.GetCount(), 0);
}

TEST(OVIntArray, InsertOutOfRangeAppendsAndRanges) {
  OVIntArray a;
  Fill(&a, "abc");
  int32_t at = -1;
  // A position outside the array, below zero or past the end, means append: -5 lands at 3, and
  // then 4 + 3 = 7 lands at 4.
  ASSERT_EQ(a.Insert('x', -5, &at), 0);
  EXPECT_EQ(at, 3);
  ASSERT_EQ(a.Insert('y', a.GetCount() + 3, &at), 0);
  EXPECT_EQ(at, 4);
  a.Insert('z', 0, nullptr);
  EXPECT_EQ(Letters(a), "zabcxy");
  EXPECT_EQ(a.Find('c'), 3);
  EXPECT_EQ(a.Find('q'), -1);
  a.RemoveRange(1, 3);
  EXPECT_EQ(Letters(a), "zxy");
  // Items 0 to 2, zxy, go in before index 1. The array is its own source, so making room must not
  // disturb what is copied: z + zxy + xy.
  a.InsertRange(&a, 0, 2, 1);
  EXPECT_EQ(Letters(a), "zzxyxy") << "a range of the array itself";
}

TEST(OVIntArray, Move) {
  struct Case {
    // position is a gap in the order before the move: taking b and c to 5 puts them ahead of f. A
    // gap inside the range or directly after it changes nothing, and -1 means the end.
    int32_t first, last, position;
    const char* expected;
  } cases[] = {
      {1, 2, 5, "adebcfgh"}, {0, 2, 8, "defghabc"}, {5, 6, 1, "afgbcdeh"},
      {1, 2, 2, "abcdefgh"}, {1, 2, 3, "abcdefgh"}, {2, 3, -1, "abefghcd"},
  };
  OVIntArray a;
  for (const Case& c : cases) {
    Fill(&a, "abcdefgh");
    EXPECT_EQ(a.Move(c.first, c.last, c.position), 0);
    EXPECT_EQ(Letters(a), c.expected) << c.first << ".." << c.last << " to " << c.position;
  }
}

TEST(OVDictionary, KeepsKeysOrderedAndReportsAddPut) {
  OVDictionary d;
  for (int32_t key : {5, 1, 3}) EXPECT_EQ(d.Add(key, key * 10), 0);
  std::vector<int32_t> keys;
  for (int32_t i = 0; i < d.GetEntryCount(); ++i) {
    int32_t key, value;
    d.GetEntry(i, &key, &value);
    keys.push_back(key);
    EXPECT_EQ(value, key * 10);
  }
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 3, 5}));

  // Add refuses an existing key with 1, while Put replaces its value; added tells the two outcomes
  // of Put apart.
  EXPECT_EQ(d.Add(3, 0), 1);
  int32_t added = -1;
  EXPECT_EQ(d.Put(3, 33, &added), 0);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(d.Put(4, 44, &added), 0);
  EXPECT_EQ(added, 1);
  int32_t value = 0;
  EXPECT_EQ(d.Get(3, &value), 0);
  EXPECT_EQ(value, 33);
  EXPECT_EQ(d.Get(2, &value), 5);

  int32_t found = -1;
  EXPECT_EQ(d.FindOrAdd(4, 0, &found, &value), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(value, 44);
  EXPECT_EQ(d.FindOrAdd(-7, 70, &found, &value), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(value, 70);

  int32_t position = -1;
  // A position is twice the entry number, as each entry is a key and a value. The keys are now -7,
  // 1, 3, 4, 5; 2 belongs before 3, which is entry 2, so position 4.
  EXPECT_FALSE(d.Find(2, &position));
  EXPECT_EQ(position, 4) << "after -7 and 1";
  EXPECT_FALSE(d.Find(100, &position));
  EXPECT_EQ(position, 2 * d.GetEntryCount());
}

TEST(OVSymbolTable, FindsKeysWithoutRegardToCase) {
  OVSymbolTable table(false, true);
  for (const char* key : {"Maps", "sounds", "Collections"}) {
    ASSERT_EQ(table.Add(new OVString(key), 1), 0);
  }
  OVString upper("MAPS");
  intptr_t value = 0;
  EXPECT_EQ(table.Get(&upper, &value), 0);
  EXPECT_EQ(value, 1);
  // A refused key stays with the caller, so it is deleted here; the accepted ones belong to the
  // table.
  auto* again = new OVString("SOUNDS");
  EXPECT_EQ(table.Add(again, 2), 1) << "the key exists, whatever its case";
  delete again;
  EXPECT_STREQ(table.GetKey(0)->GetCString(), "Collections");
  EXPECT_STREQ(table.GetKey(2)->GetCString(), "sounds");
}

// Counts destructions through a pointer, as the counter has to outlive the object. The string
// class descriptor serves only to satisfy the base constructor.
struct Counted : OVObject {
  explicit Counted(int* deaths) : OVObject(&OVString::kClass), deaths(deaths) {}
  ~Counted() override { ++*deaths; }
  int* deaths;
};

TEST(OVObjectArray, OwningVersusNonOwningRemoval) {
  int deaths = 0;
  {
    OVObjectArray owning(true);
    for (int i = 0; i < 4; ++i) owning.Add(new Counted(&deaths), nullptr);
    owning.RemoveAt(0);
    EXPECT_EQ(deaths, 1);
    // Replacing an element destroys the old one, which makes 2; the three left at the end of the
    // scope make 5.
    owning.Set(0, new Counted(&deaths));
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(owning.GetCount(), 3);
  }
  EXPECT_EQ(deaths, 5) << "an owning array destroys the rest with itself";

  deaths = 0;
  Counted a(&deaths), b(&deaths);
  {
    OVObjectArray borrowing;
    borrowing.Add(&a, nullptr);
    borrowing.Add(&b, nullptr);
    EXPECT_EQ(borrowing.IndexOf(&b), 1);
    borrowing.RemoveAt(0);
    borrowing.RemoveAll();
  }
  EXPECT_EQ(deaths, 0);
}

TEST(OVStringArray, TakesOverInsertedStrings) {
  OVStringArray array;
  auto* item = new OVString("Maps");
  ASSERT_EQ(array.Insert(item, -1, nullptr), 0);  // item is gone now
  ASSERT_EQ(array.GetCount(), 1);
  EXPECT_TRUE(array.Get(0)->Equals("Maps"));
  EXPECT_EQ(array.Get(0)->GetShareCount(), 1);

  // Each goes in front, so 19 ends up first and Maps is pushed to index 20.
  for (int i = 0; i < 20; ++i) array.Insert(new OVString(std::to_string(i).c_str()), 0, nullptr);
  EXPECT_TRUE(array.Get(0)->Equals("19"));
  EXPECT_TRUE(array.Get(20)->Equals("Maps")) << "elements survive the storage growing";
  array.Set(20, new OVString("Sounds"));
  EXPECT_TRUE(array.Get(20)->Equals("Sounds"));
  array.RemoveAt(0);
  EXPECT_TRUE(array.Get(0)->Equals("18"));
  EXPECT_EQ(array.GetCount(), 20);

  OVString other("x");
  OVObject* none[] = {&other};
  EXPECT_EQ(array.SetAll(1, none), 1);
  EXPECT_EQ(array.GetCount(), 20);
  OVIntArray wrongClass;
  // A refused object isn't taken over; this one is a local and still has its own destructor to
  // run.
  EXPECT_EQ(array.Add(&wrongClass, nullptr), 1);

  OVString kept("shared");
  array.Add(new OVString(kept), nullptr);
  // kept and the stored element make 2; the temporary copy passed to Add no longer counts.
  EXPECT_EQ(kept.GetShareCount(), 2) << "stored by value, sharing the characters";
  array.RemoveAll();
  EXPECT_EQ(kept.GetShareCount(), 1);
}

TEST(OVStructArray, RecordsByValue) {
  struct Record {
    int32_t id;
    char name[8];
  };
  OVStructArray records(static_cast<int32_t>(sizeof(Record)));
  EXPECT_EQ(records.Get(0), nullptr);
  for (int32_t i = 0; i < 25; ++i) {
    Record r{i, "card"};
    // r ends with each round, so Add must copy the bytes, not keep the address.
    ASSERT_EQ(records.Add(&r, nullptr), 0);
  }
  Record first{-1, "first"};
  int32_t at = -1;
  ASSERT_EQ(records.Insert(&first, 0, &at), 0);
  EXPECT_EQ(at, 0);
  EXPECT_EQ(records.GetCount(), 26);
  EXPECT_EQ(static_cast<Record*>(records.Get(0))->id, -1);
  EXPECT_EQ(static_cast<Record*>(records.Get(25))->id, 24);
}

}  // namespace
