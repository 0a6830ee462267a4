/*
 * Checks key lookup in MVRequiredElements and its archive layout byte by byte, including lists
 * that are absent or of the wrong class.
 */
#include "carddb/mv_required_elements.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "carddb/mv_collection.h"
#include "core/object/archive_io.h"
#include "core/base/little_endian.h"

namespace {

// The caller owns the result; adding it to an owning array hands it over.
OVIntArray* List(std::initializer_list<int32_t> keys) {
  auto* list = new OVIntArray();
  for (int32_t k : keys) list->Add(k, nullptr);
  return list;
}

TEST(RequiredElements, FindInListAndValues) {
  MVRequiredElements required;
  required.values[0] = 1;
  required.values[1] = 2;
  required.lists.Add(List({10, 11, 12, 42}), nullptr);
  required.lists.Add(List({0x05000001}), nullptr);
  EXPECT_EQ(required.FindInList(0, 42), 3);
  EXPECT_EQ(required.FindInList(0, 43), -1);
  EXPECT_EQ(required.FindInList(1, 0x05000001), 0);
  EXPECT_EQ(required.FindInList(2, 42), -1);
  EXPECT_EQ(required.FindInList(-1, 42), -1);
  EXPECT_EQ(required.GetValueA(), 2);
  EXPECT_EQ(required.GetValueB(), 1);

  // MVCollection answers its two words in the opposite order to MVRequiredElements, so the two
  // must not be treated alike.
  MVCollection collection;
  collection.values[0] = 1;
  collection.values[1] = 2;
  EXPECT_EQ(collection.GetValueA(), 1);
  EXPECT_EQ(collection.GetValueB(), 2);
  EXPECT_EQ(collection.Accepts(3, 4), 1);
}

TEST(RequiredElements, ArchiveLayoutAndNonOwningLists) {
  MVRequiredElements required;
  required.lists.Add(List({7, 8, 9}), nullptr);
  OVString archive;
  ASSERT_EQ(ArchiveObject(&required, &archive), 0);
  std::string bytes(archive.GetData(), static_cast<size_t>(archive.GetLength()));
  auto word = [&](size_t at) { return GetInt32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + at); };
  // The object's members start here, right after its class id.
  const size_t body = 72;
  // values, object array class id, ownsItems, count, then the list as a reference.
  EXPECT_EQ(word(body - 4), 0x200014u);
  EXPECT_EQ(word(body + 8), 4u);
  EXPECT_EQ(word(body + 12), 1u);
  EXPECT_EQ(word(body + 16), 1u);
  EXPECT_EQ(word(body + 24), 3u) << "class id of the list";
  EXPECT_EQ(word(body + 28), 128u) << "capacity";
  // All 128 slots are written though three are used, so the count lies at 72 + 32 + 512 = 616 and
  // the archive ends at 620.
  EXPECT_EQ(word(body + 32 + 128 * 4), 3u) << "count after all capacity items";
  EXPECT_EQ(bytes.size(), body + 36 + 128 * 4);

  OVObject* object = nullptr;
  ASSERT_EQ(UnarchiveObject(&archive, &object), 0);
  std::unique_ptr<OVObject> owned(object);
  auto* read = dynamic_cast<MVRequiredElements*>(object);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->FindInList(0, 9), 2);

  // Written with ownsItems 0, the lists are not in the archive at all.
  std::string flat = bytes.substr(0, body + 12) + std::string("\0\0\0\0\x01\0\0\0", 8);
  OVString flatArchive(flat.data(), static_cast<int32_t>(flat.size()));
  ASSERT_EQ(UnarchiveObject(&flatArchive, &object), 0);
  // Frees the first object, so read dangles until the next line sets it again.
  owned.reset(object);
  read = dynamic_cast<MVRequiredElements*>(object);
  ASSERT_NE(read, nullptr);
  // The count in the archive says 1, but without ownership no element follows and the array loads
  // empty.
  EXPECT_EQ(read->lists.GetCount(), 0);
  EXPECT_EQ(read->FindInList(0, 7), -1);
}

TEST(RequiredElements, ListThatIsNoIntegerArrayIsIgnored) {
  MVRequiredElements required;
  // An MVCollection is a valid element but no OVIntArray, so the cast in GetList gives null.
  required.lists.Add(new MVCollection(), nullptr);
  EXPECT_EQ(required.GetList(0), nullptr);
  EXPECT_EQ(required.FindInList(0, 1), -1);
}

}  // namespace
