/*
 * Checks the archived form of the card kinds byte by byte and by round trip. Cards are built in
 * memory, archived to a string, and then measured, read back or damaged. The expected sizes follow
 * from one rule: an empty text takes 8 bytes, a value takes 4, and text content is padded to a
 * multiple of 4.
 */
#include "carddb/card_data.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "carddb/carddb_classes.h"
#include "core/object/archive_io.h"
#include "core/object/class_registry.h"
#include "core/base/little_endian.h"

namespace {

// Copies by length, since archives contain zero bytes.
std::string Bytes(const OVString& s) { return std::string(s.GetData(), static_cast<size_t>(s.GetLength())); }

uint32_t WordAt(const std::string& bytes, size_t offset) {
  return GetInt32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// That makes 72 bytes; the class id is the last word before the body, at kBodyAt - 4.
constexpr size_t kBodyAt = 48 + 16 + 8;  // header, empty symbol table, reference index and class id

struct Kind {
  const char* name;
  uint32_t classId;
  int values;
  int texts;
  std::function<CCardData*()> make;
};

template <class T>
Kind KindOf(const char* name, uint32_t id) {
  // The counts come from the class itself, while the id is written out in the table below, so a
  // changed registration shows up as a failure.
  return {name, id, T::kValueCount, T::kTextCount, [] { return new T(); }};
}

const Kind kKinds[] = {
    KindOf<CAssetData>("CAssetData", 0x100011),
    KindOf<CEquipmentData>("CEquipmentData", 0x100014),
    KindOf<CInterventionData_V1>("CInterventionData_V1", 0x100015),
    KindOf<CInterventionData>("CInterventionData", 0x200008),
    KindOf<CProgramData>("CProgramData", 0x100013),
    KindOf<CResourceDataV1>("CResourceDataV1", 0x100012),
    KindOf<CResourceData>("CResourceData", 0x100023),
};

TEST(CardData, EmptyProgramDataBodyIs116Bytes) {
  CProgramData card;
  OVString archive;
  ASSERT_EQ(ArchiveObject(&card, &archive), 0);
  std::string bytes = Bytes(archive);
  // Eight empty texts take 64 bytes and 10 + 1 + 2 values take 52, together 116.
  ASSERT_EQ(bytes.size(), kBodyAt + 116);
  EXPECT_EQ(WordAt(bytes, kBodyAt - 4), 0x100013u);
  // text1: class id 1 and length 0; then the ten values.
  EXPECT_EQ(WordAt(bytes, kBodyAt), 1u);
  EXPECT_EQ(WordAt(bytes, kBodyAt + 4), 0u);
  // text1 takes 8 bytes and the ten values 40, which puts text2 at 48.
  EXPECT_EQ(WordAt(bytes, kBodyAt + 48), 1u) << "text2 follows the ten values";
}

TEST(CardData, EveryKindIsRegisteredAndRoundTrips) {
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_NE(FindClass(kind.classId), nullptr);
    std::unique_ptr<CCardData> card(kind.make());
    EXPECT_EQ(card->GetClassId(), kind.classId);
    // Distinct values show which slot each getter reads: GetExtraA finds 100 in slot 0, GetExtraB
    // 102 in slot 2.
    for (int i = 0; i < 10; ++i) card->values[i] = 100 + i;
    card->values[3] = 17;  // key
    card->values[4] = 5;   // version
    card->text1.Assign("name", 4);
    card->text4.Assign("rules text", 10);
    OVString archive;
    // For CAssetData, with 19 values and 4 texts of its own, the size is 72 + 64 + 16 + 120 = 272.
    ASSERT_EQ(ArchiveObject(card.get(), &archive), 0);
    // 4 + kind texts each 8 bytes when empty; "name" and "rules text" add 4 and 12.
    EXPECT_EQ(static_cast<size_t>(archive.GetLength()),
              kBodyAt + 8 * (4 + kind.texts) + 4 + 12 + 4 * (11 + kind.values));

    OVObject* object = nullptr;
    ASSERT_EQ(UnarchiveObject(&archive, &object), 0);
    std::unique_ptr<OVObject> owned(object);
    EXPECT_EQ(object->GetClassId(), kind.classId);
    const CCardData* read = AsCardData(object);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetKey(), 17);
    EXPECT_EQ(read->GetVersion(), 5);
    EXPECT_EQ(read->GetExtraA(), 100);
    EXPECT_EQ(read->GetExtraB(), 102);
    EXPECT_TRUE(read->text4.Equals("rules text"));
    // Archiving the object again compares every stored member, including those without a getter.
    OVString again;
    ASSERT_EQ(ArchiveObject(object, &again), 0);
    EXPECT_EQ(Bytes(again), Bytes(archive));
  }
}

TEST(CardData, OlderFormsLackTheLastText) {
  struct Pair {
    std::unique_ptr<CCardData> older, current;
  } pairs[] = {{std::make_unique<CInterventionData_V1>(), std::make_unique<CInterventionData>()},
               {std::make_unique<CResourceDataV1>(), std::make_unique<CResourceData>()}};
  for (auto& pair : pairs) {
    OVString older, current;
    ASSERT_EQ(ArchiveObject(pair.older.get(), &older), 0);
    ASSERT_EQ(ArchiveObject(pair.current.get(), &current), 0);
    std::string a = Bytes(older), b = Bytes(current);
    // The extra 8 bytes are the empty last text: class id 1, then length 0.
    ASSERT_EQ(b.size(), a.size() + 8);
    EXPECT_EQ(b.substr(a.size()), std::string("\x01\0\0\0\0\0\0\0", 8));
    // The comparison starts at the body because the class ids just before it differ.
    EXPECT_EQ(b.substr(kBodyAt, a.size() - kBodyAt), a.substr(kBodyAt)) << "same body up to the last text";
  }
}

TEST(CardData, DamagedArchivesAreRefused) {
  CAssetData card;
  OVString archive;
  ASSERT_EQ(ArchiveObject(&card, &archive), 0);
  std::string good = Bytes(archive);
  // Returns the result code of UnarchiveObject; deleting the object is harmless when it stayed
  // null.
  auto unarchive = [](std::string bytes) {
    OVString s(bytes.data(), static_cast<int32_t>(bytes.size()));
    OVObject* object = nullptr;
    int rc = UnarchiveObject(&s, &object);
    delete object;
    return rc;
  };
  std::string unknown = good;
  // Replaces the card's class id with one that none of the kinds above uses.
  PutInt32LE(reinterpret_cast<uint8_t*>(unknown.data()) + kBodyAt - 4, 0x100024);
  EXPECT_EQ(unarchive(unknown), 7);
  std::string notText = good;
  // The first word of the body is the class id of text1.
  PutInt32LE(reinterpret_cast<uint8_t*>(notText.data()) + kBodyAt, 2);
  EXPECT_EQ(unarchive(notText), 1) << "an embedded text must carry class id 1";
  // Dropping four bytes cuts off the length word of the last, empty text.
  EXPECT_EQ(unarchive(good.substr(0, good.size() - 4)), 3);
}

}  // namespace
