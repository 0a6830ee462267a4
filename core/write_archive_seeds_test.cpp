// Writes the archives of a few representative objects into a directory named
// by MV_WRITE_ARCHIVE_SEEDS (the fuzz target's seeds); without it, only checks
// that each one reads back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/archive_io.h"
#include "core/ov_dictionary.h"
#include "core/ov_object_array.h"
#include "core/ov_string_array.h"
#include "core/ov_struct_array.h"
#include "core/ov_symbol_table.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ArchiveSeeds, RepresentativeArchivesReadBack) {
  auto* strings = new OVStringArray;
  // The empty string in the middle covers an element without any characters.
  for (const char* s : {"Maps", "", "abcde"}) strings->Add(new OVString(s), nullptr);
  auto* dictionary = new OVDictionary;
  // Keys go in out of order, with the values 21, 7 and 14.
  for (int32_t k : {3, 1, 2}) dictionary->Add(k, k * 7);
  auto* symbols = new OVSymbolTable(false, true);
  symbols->Add(new OVString("Sounds"), 4);
  auto* objects = new OVSymbolTable(true, false);
  // This table's value is a pointer to an object carried as an intptr_t, unlike the plain 4 stored
  // in the table above.
  objects->Add(new OVString("Cards"), reinterpret_cast<intptr_t>(new OVIntArray));
  auto* records = new OVStructArray(8);
  records->Add("abcdefgh", nullptr);
  auto* nested = new OVObjectArray(true);
  nested->Add(new OVObjectArray(false), nullptr);
  OVObjectArray all(true);
  for (OVObject* o :
       std::initializer_list<OVObject*>{strings, dictionary, symbols, objects, records, nested}) {
    all.Add(o, nullptr);
  }
  OVString maps("Maps");
  // The six containers are archived one by one and then again together inside all, which covers
  // deeper nesting; maps is a string on its own.
  OVObject* samples[] = {&maps, strings, dictionary, symbols, objects, records, nested, &all};

  const char* directory = std::getenv("MV_WRITE_ARCHIVE_SEEDS");
  int n = 0;
  for (OVObject* sample : samples) {
    OVString bytes;
    ASSERT_EQ(ArchiveObject(sample, &bytes), 0);
    OVObject* read = nullptr;
    ASSERT_EQ(UnarchiveObject(&bytes, &read), 0);
    // The object read back is a separate one that the test must free.
    delete read;
    if (directory) {
      std::string name = std::string(directory) + "/" + std::to_string(n++) + ".ova";
      // The length is passed along because a string built from the pointer alone would stop at the
      // first zero byte.
      ASSERT_TRUE(mvtest::WriteWholeFile(name, std::string(bytes.GetCString(), bytes.GetLength())));
    }
  }
}

}  // namespace
