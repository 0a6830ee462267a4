/*
 * Builds the demo card databases with made-up but repeatable content, a small hand-picked one and
 * a large one sized by a scale. Each build creates and opens the file, puts cards, images, news
 * pages and generic objects through one Builder, and stores the required-elements object last,
 * because adding the other items fills its lists. The Builder keeps the first failure, so the add
 * functions return none, and the build checks it before closing the database.
 */
#include "tools/mvdemo/demo_database.h"

#include <memory>
#include <string>
#include <vector>

#include "carddb/card_data.h"
#include "carddb/carddb_classes.h"
#include "carddb/mv_collection.h"
#include "carddb/mv_database.h"
#include "carddb/mv_required_elements.h"
#include "core/object/archive_io.h"
#include "core/base/little_endian.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_int_array.h"
#include "core/object/ov_string.h"

namespace mvdemo {
namespace {

// Indexed by category number, so slot 0 is an empty filler and categories 1 to 9 need no offset.
const char* const kCategoryNames[] = {"",       "Missions", "AI Rules", "Meta Data",   "Card Rules",
                                      "Images", "News",     "Maps",     "Collections", "Sound"};

void SetText(OVString* text, const std::string& value) {
  text->Assign(value.c_str(), static_cast<int32_t>(value.size()));
}

// A card of one kind with its key, version and texts filled.
template <class Kind>
std::unique_ptr<OVObject> MakeCard(int32_t key, int32_t version, const std::string& name) {
  // The numbers derive from the key: key 3 gives 103, 203 and 3 in values, and 21 in value10.
  // values[1] keeps what the constructor gave it.
  auto card = std::make_unique<Kind>();
  card->values[0] = 100 + key;  // extraA
  card->values[2] = 200 + key;  // extraB
  card->values[3] = key;
  card->values[4] = version;
  card->value10 = key * 7;
  SetText(&card->text1, name);
  SetText(&card->text2, name + " rules text");
  SetText(&card->text3, "demo");
  for (int i = 0; i < Kind::kValueCount; ++i) card->kindValues[i] = key + i;
  for (int i = 0; i < Kind::kTextCount; ++i)
    SetText(&card->kindTexts[i], name + " text " + std::to_string(i));
  return card;
}

// An image record as the server sends it: key, version, 0, extraA, then pixels.
std::string ImageRecord(int32_t key, int32_t version) {
  // Between 80 and 176 bytes: 16 of header, 64 of pixels and up to 6 further steps of 16. Key
  // 10000 leaves 4 modulo 7 and gives 144.
  std::string record(16 + 64 + (key % 7) * 16, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  PutInt32LE(p, static_cast<uint32_t>(key));
  PutInt32LE(p + 4, static_cast<uint32_t>(version));
  PutInt32LE(p + 12, static_cast<uint32_t>(key % 100));
  // Starts behind the header; the word at offset 8 keeps the zero from the constructor.
  for (size_t i = 16; i < record.size(); ++i) record[i] = static_cast<char>((key + i * 31) & 0xFF);
  return record;
}

// The category fills the top byte and the number the 24 bits below, so number must stay under 1 <<
// 24 or it would alter the category. Category 8, number 2 gives 0x08000002.
int32_t GenericKey(int32_t category, int32_t number) {
  return static_cast<int32_t>((static_cast<uint32_t>(category) << 24) |
                              static_cast<uint32_t>(number));
}

// A generic object of a category: collections are MVCollection objects, the
// others archived texts standing for the game's own classes.
std::unique_ptr<OVObject> MakeGeneric(int32_t category, int32_t number) {
  std::string label = std::string(kCategoryNames[category]) + " " + std::to_string(number);
  if (category == 8) {
    auto collection = std::make_unique<MVCollection>();
    collection->values[0] = number;
    collection->values[1] = 2;
    collection->values[2] = 3;
    for (int32_t i = 0; i < 3; ++i) {
      auto* item = new OVString();
      SetText(item, label + " card " + std::to_string(i + 1));
      collection->items.Add(item, nullptr);
    }
    return collection;
  }
  auto text = std::make_unique<OVString>();
  SetText(text.get(), label + ": demo content");
  return text;
}

// Sends items to the database and remembers the first failure in rc_. db and error are borrowed
// and must outlive the builder. Storing goes on after a failure unless the caller looks at rc(),
// as the scaled loops do.
class Builder {
 public:
  Builder(MVDatabase* db, std::string* error) : db_(db), error_(error) {}

  // Only the first failure sets rc_ and the error text, so later ones cannot hide the cause. The
  // return value is the result of this call, not the stored one.
  int Check(int rc, const std::string& what) {
    if (rc != 0 && rc_ == 0) {
      rc_ = rc;
      *error_ = what + " failed with " + std::to_string(rc);
    }
    return rc;
  }

  // Takes the card over; it is freed when this returns, after StoreCard has had its plain pointer.
  void Card(std::unique_ptr<OVObject> card) {
    Check(db_->StoreCard(card.get(), false), "storing a card");
  }

  void Image(int32_t key, int32_t version) {
    std::string record = ImageRecord(key, version);
    Check(db_->StoreImage(record.data(), static_cast<int32_t>(record.size())),
          "storing image " + std::to_string(key));
  }

  void News(int32_t key, int32_t version, const std::string& page) {
    OVString bytes(page.c_str(), static_cast<int32_t>(page.size()));
    Check(db_->StoreNewsPage(key, version, &bytes), "storing news page " + std::to_string(key));
  }

  void Generic(OVObject* object, int32_t key, int32_t version) {
    OVString bytes;
    // An object that failed to archive is not stored. The test uses this call's result, so an
    // earlier failure does not stop it.
    if (Check(ArchiveObject(object, &bytes), "archiving generic object " + std::to_string(key)))
      return;
    Check(db_->StoreGenericObject(&bytes, key, version),
          "storing generic object " + std::to_string(key));
  }

  int rc() const { return rc_; }
  MVDatabase* db() const { return db_; }

 private:
  MVDatabase* db_;
  std::string* error_;
  int rc_ = 0;
};

void AddCards(Builder* b) {
  b->Card(MakeCard<CAssetData>(1, 3, "Harbour Crane"));
  b->Card(MakeCard<CAssetData>(2, 1, "Signal Tower"));
  b->Card(MakeCard<CEquipmentData>(3, 2, "Grappling Line"));
  b->Card(MakeCard<CInterventionData_V1>(4, 1, "Old Blockade"));
  b->Card(MakeCard<CInterventionData>(5, 4, "Blockade"));
  b->Card(MakeCard<CProgramData>(6, 2, "Night Shift"));
  b->Card(MakeCard<CResourceDataV1>(7, 1, "Old Quarry"));
  b->Card(MakeCard<CResourceData>(8, 5, "Quarry"));
}

void AddImages(Builder* b) {
  for (int32_t i = 0; i < 4; ++i) b->Image(10000 + i, 1 + i);  // news images
  for (int32_t i = 0; i < 6; ++i) b->Image(11000 + i, 2 + i);  // images the game needs first
  b->Image(9999, 1);                                           // below both ranges: never fetched
  b->Image(12000, 3);                                          // above both ranges: never fetched
}

void AddNews(Builder* b) {
  b->News(1, 1, "<h1>Welcome</h1><p>The Morvane demo server is running.</p>");
  b->News(2, 2, "<h1>New cards</h1><p>Harbour Crane and Quarry join the game.</p>");
  b->News(3, 1, "<h1>Maintenance</h1><p>No maintenance is planned.</p>");
}

// Two objects per category 1..9; the first of each is required, the second
// stays on the server.
void AddGeneric(Builder* b, MVRequiredElements* required) {
  OVIntArray* images = new OVIntArray();
  OVIntArray* generic = new OVIntArray();
  for (int32_t key : {11000, 11001, 11002, 10000}) images->Add(key, nullptr);
  for (int32_t category = 1; category <= 9; ++category) {
    for (int32_t number = 1; number <= 2; ++number) {
      std::unique_ptr<OVObject> object = MakeGeneric(category, number);
      int32_t key = GenericKey(category, number);
      // Versions run from 1 to 4: category 8, number 2 gives 2 + 8 % 3 = 4.
      b->Generic(object.get(), key, number + category % 3);
      if (number == 1) generic->Add(key, nullptr);
    }
  }
  generic->Add(GenericKey(8, 2), nullptr);  // both collections are required
  required->values[0] = 1;
  required->values[1] = 2;
  required->lists.Add(images, nullptr);
  required->lists.Add(generic, nullptr);
}

// A 4 KiB image record: the header words, then pixels that differ per key.
std::string ScaledImageRecord(int32_t key, int32_t version) {
  std::string record = ImageRecord(key, version);
  record.resize(4096);
  for (size_t i = 16; i < record.size(); ++i)
    record[i] = static_cast<char>((key * 131 + i * 17) & 0xFF);
  return record;
}

template <class Kind>
void AddScaledCard(Builder* b, int32_t key) {
  b->Card(MakeCard<Kind>(key, 1 + key % 3, "Card " + std::to_string(key)));
}

void AddScaledCards(Builder* b, int32_t count) {
  using Adder = void (*)(Builder*, int32_t);
  // Picked by key % 7, so the divisor and the seven entries must change together. Key 1 makes a
  // CEquipmentData, key 7 a CAssetData.
  const Adder kinds[] = {&AddScaledCard<CAssetData>,           &AddScaledCard<CEquipmentData>,
                         &AddScaledCard<CInterventionData_V1>, &AddScaledCard<CInterventionData>,
                         &AddScaledCard<CProgramData>,         &AddScaledCard<CResourceDataV1>,
                         &AddScaledCard<CResourceData>};
  for (int32_t key = 1; key <= count && b->rc() == 0; ++key) kinds[key % 7](b, key);
}

void AddScaledImages(Builder* b, int32_t count, OVIntArray* required) {
  // i = 0 gives key 11000, 1 gives 10000, 2 gives 11001 and 1999 gives 10999, which fills both
  // ranges; 2000 goes on at 12000. No key repeats.
  for (int32_t i = 0; i < count && b->rc() == 0; ++i) {
    // Alternately the two fetched ranges while they have room, then above them.
    int32_t key = i < 2000 ? (i % 2 == 0 ? 11000 : 10000) + i / 2 : 12000 + (i - 2000);
    std::string record = ScaledImageRecord(key, 1 + i % 4);
    b->Check(b->db()->StoreImage(record.data(), static_cast<int32_t>(record.size())),
             "storing an image");
    // The first 20 alternate between the ranges, so ten of each are required: 11000 to 11009 and
    // 10000 to 10009.
    if (i < 20) required->Add(key, nullptr);
  }
}

void AddScaledNews(Builder* b, int32_t count) {
  for (int32_t key = 1; key <= count && b->rc() == 0; ++key) {
    std::string page = "<h1>News " + std::to_string(key) + "</h1>";
    // Grows the page to at least 2048 bytes. The number in a paragraph is the page length before
    // it: 15 in the first one for key 1.
    while (page.size() < 2048)
      page += "<p>Demo news text, paragraph " + std::to_string(page.size()) + ".</p>";
    b->News(key, 1 + key % 2, page);
  }
}

void AddScaledGeneric(Builder* b, int32_t count, OVIntArray* required) {
  for (int32_t i = 0; i < count && b->rc() == 0; ++i) {
    // Nine objects share a number before it rises: i = 0 is category 1 number 1, i = 8 category 9
    // number 1, i = 9 category 1 number 2.
    int32_t category = 1 + i % 9;
    int32_t number = 1 + i / 9;
    std::unique_ptr<OVObject> object = MakeGeneric(category, number);
    int32_t key = GenericKey(category, number);
    b->Generic(object.get(), key, 1 + i % 5);
    required->Add(key, nullptr);
  }
}

// db must have been constructed with the same path, since the file is created by name here and
// then opened through db.
int OpenNew(const std::string& path, MVDatabase* db, std::string* error) {
  MVRegisterCardDatabaseClasses();
  OVConstString name(path.c_str());
  if (int rc = MVDatabase::CreateDatabaseFile(&name)) {
    *error = "cannot create " + path + " (" + std::to_string(rc) + ")";
    return rc;
  }
  if (int rc = db->Open()) {
    *error = "cannot open " + path + " (" + std::to_string(rc) + ")";
    return rc;
  }
  return 0;
}

// A build succeeds only when Close returns 0, so a failure here is reported as a failed save.
int Finish(const std::string& path, MVDatabase* db, std::string* error) {
  if (int rc = db->Close()) {
    *error = "cannot save " + path + " (" + std::to_string(rc) + ")";
    return rc;
  }
  return 0;
}

}  // namespace

int BuildScaledDemoDatabase(const std::string& path, int scale, std::string* error) {
  OVConstString name(path.c_str());
  MVDatabase db(&name);
  if (int rc = OpenNew(path, &db, error)) return rc;
  Builder b(&db, error);
  AddScaledCards(&b, 1000 * scale);
  MVRequiredElements required;
  OVIntArray* images = new OVIntArray();
  OVIntArray* generic = new OVIntArray();
  // Attached to required while still empty; the add functions below fill them through the same
  // pointers.
  required.lists.Add(images, nullptr);
  required.lists.Add(generic, nullptr);
  AddScaledImages(&b, 250 * scale, images);
  AddScaledNews(&b, 10 * scale);
  AddScaledGeneric(&b, 50 * scale, generic);
  // Has to follow the add functions, which fill its two lists. After an earlier failure this call
  // still runs, but Check keeps the first error.
  b.Generic(&required, kRequiredElementsKey, 1);
  if (b.rc() != 0) return b.rc();
  return Finish(path, &db, error);
}

int BuildDemoDatabase(const std::string& path, std::string* error) {
  OVConstString name(path.c_str());
  MVDatabase db(&name);
  if (int rc = OpenNew(path, &db, error)) return rc;
  Builder b(&db, error);
  AddCards(&b);
  AddImages(&b);
  AddNews(&b);
  MVRequiredElements required;
  AddGeneric(&b, &required);
  b.Generic(&required, kRequiredElementsKey, 1);
  if (b.rc() != 0) return b.rc();
  return Finish(path, &db, error);
}

}  // namespace mvdemo
