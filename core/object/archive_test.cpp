/*
 * Checks the archive format in both directions: objects are written and compared with exact hex
 * bytes, and archives are read back or assembled word by word with Builder to reach the error
 * codes. Archive and Unarchive wrap the two library calls, and Hex makes the bytes readable in
 * failures. In a one-root archive with no symbols the object's body starts at byte 72: 48 of
 * header, 16 of symbol table, 8 for the object's index and class id. Many tests cut at that
 * offset. Objects returned by Unarchive are deleted by the test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_dictionary.h"
#include "core/object/ov_memory_streams.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/ov_struct_array.h"
#include "core/object/ov_symbol_table.h"
#include "tests/support/object_probe.h"
#include "tests/support/temp_dir.h"

namespace {

using mvtest::Probe;

// An archive holds zero bytes, so the length is passed on; building from the pointer alone would
// stop at the first zero.
std::string Bytes(const OVString& s) {
  return std::string(s.GetCString(), static_cast<size_t>(s.GetLength()));
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[3];
  // The bytes are taken as unsigned char, because a negative char would be widened and printed as
  // ffffffff instead of ff.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

std::string Archive(OVObject* object, int expected = 0) {
  OVString out;
  EXPECT_EQ(ArchiveObject(object, &out), expected);
  return Bytes(out);
}

// Reads an archive; the result is the caller's.
int Unarchive(const std::string& bytes, OVObject** out) {
  OVConstString view(bytes.data(), static_cast<int32_t>(bytes.size()));
  return UnarchiveObject(&view, out);
}

// Builds archives by hand, word by word.
struct Builder {
  std::string bytes;
  Builder& Word(uint32_t v) {
    // The lowest byte goes first whatever the host's byte order: 0x4F564F41 is stored as 41 4F 56
    // 4F.
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i));
    return *this;
  }
  Builder& Raw(const std::string& s) {
    bytes += s;
    return *this;
  }
  // Header for one root, then the empty symbol table whose values are integers.
  static Builder Header(uint32_t version = 2, uint32_t roots = 1, uint32_t references = 1) {
    Builder b;
    b.Word(0x4F564F41).Word(version).Word(roots).Word(references);
    // Four words are already out, so these eight bring the header to 12 x 4 = 48 bytes.
    for (int i = 0; i < 8; ++i) b.Word(0);
    // Class id 20, not owning its values, integer values, no entries; these 16 bytes end at offset
    // 64.
    b.Word(20).Word(0).Word(1).Word(0);
    return b;
  }
};

const char kArchiveOfMaps[] =
    "414f564f020000000100000001000000"
    "0000000000000000000000000000000000000000000000000000000000000000"
    "14000000000000000100000000000000"
    "000000000100000004000000"
    "4d617073";

TEST(Archive, OneStringHoldingMapsIs80Bytes) {
  OVString maps("Maps");
  std::string bytes = Archive(&maps);
  EXPECT_EQ(bytes.size(), 80u);
  EXPECT_EQ(Hex(bytes), kArchiveOfMaps);

  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  auto* text = dynamic_cast<OVString*>(read);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->Equals("Maps"));
  delete read;
}

// The first padding byte holds the length modulo 4 and the rest are zero: five characters are
// followed by 01 00 00, six by 02 00, seven by 03. Lengths divisible by 4, zero included, have no
// padding.
TEST(Archive, StringBodiesArePaddedToWholeWords) {
  struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      // clang-format off
      {"", "00000000"},
      {"abcde", "05000000" "6162636465" "010000"},
      {"abcdef", "06000000" "616263646566" "0200"},
      {"abcdefg", "07000000" "61626364656667" "03"},
      {"abcdefgh", "08000000" "6162636465666768"},
      // clang-format on
  };
  for (const Case& c : cases) {
    OVString text(c.text);
    std::string bytes = Archive(&text);
    EXPECT_EQ(Hex(bytes.substr(72)), c.body) << c.text;
    OVObject* read = nullptr;
    ASSERT_EQ(Unarchive(bytes, &read), 0) << c.text;
    EXPECT_TRUE(static_cast<OVString*>(read)->Equals(c.text));
    delete read;
  }
}

TEST(Archive, IntArrayWritesEveryAllocatedItem) {
  OVIntArray numbers;
  for (int32_t v : {1, 2, 3}) numbers.Add(v, nullptr);
  std::string bytes = Archive(&numbers);
  // The block is its item count, all 128 items and then the number in use: 72 + 4 + 512 + 4 = 592
  // bytes. The count comes last, so it is checked from the end.
  ASSERT_EQ(bytes.size(), 72u + 4 + 128 * 4 + 4);
  EXPECT_EQ(Hex(bytes.substr(72, 16)),
            "80000000"
            "01000000"
            "02000000"
            "03000000");
  EXPECT_EQ(Hex(bytes.substr(bytes.size() - 4)), "03000000");

  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  auto* back = static_cast<OVIntArray*>(read);
  EXPECT_EQ(back->Capacity(), 128);
  EXPECT_EQ(back->GetCount(), 3);
  EXPECT_EQ(back->Get(2), 3);
  delete read;
}

TEST(Archive, EmptyContainersHaveEmptyBlocks) {
  OVDictionary empty;  // capacity 0: a block of length 0, as in a new card database
  std::string bytes = Archive(&empty);
  // The dictionary's body is an embedded integer array: class id 3, block length 0, count 0.
  EXPECT_EQ(Hex(bytes.substr(72)),
            "03000000"
            "00000000"
            "00000000");
  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  EXPECT_EQ(static_cast<OVDictionary*>(read)->GetEntryCount(), 0);
  delete read;
}

TEST(Archive, ProbeMembersRoundTripAndNullOwnedIsOneZeroWord) {
  Probe probe;
  probe.words[0] = 7;
  probe.words[1] = -2;
  probe.embedded.Add(9, nullptr);
  // A value other than zero shows that the field is skipped: the copy must come back with 0.
  probe.transient = 5;
  probe.length = 2;
  probe.block = static_cast<int32_t*>(probe.AllocBlock(8));
  probe.block[0] = 0x11223344;
  probe.block[1] = -1;
  std::string bytes = Archive(&probe);
  std::string body = bytes.substr(72);
  EXPECT_EQ(Hex(body.substr(0, 16)),
            "07000000"
            "feffffff"
            "ffffffff"
            "00000000")
      << "words, a null reference (-1), a null owned object (0)";
  EXPECT_EQ(Hex(body.substr(16, 8)),
            "03000000"
            "80000000")
      << "the embedded array's class and capacity";
  // The embedded array's 128 items and its count come in between, so the tail is taken from the
  // end: 4 bytes of length and 8 of block.
  EXPECT_EQ(Hex(body.substr(body.size() - 12)),
            "02000000"
            "44332211"
            "ffffffff")
      << "no transient word; the block length, then the block without a prefix";

  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  auto* back = static_cast<Probe*>(read);
  EXPECT_EQ(back->words[1], -2);
  EXPECT_EQ(back->reference, nullptr);
  EXPECT_EQ(back->owned, nullptr);
  EXPECT_EQ(back->embedded.Get(0), 9);
  EXPECT_EQ(back->transient, 0);
  ASSERT_NE(back->block, nullptr);
  EXPECT_EQ(back->block[0], 0x11223344);
  delete read;
}

TEST(Archive, ReferencesResolveForwardAndMissingOnesFail) {
  auto* list = new OVObjectArray(true);
  auto* first = new Probe;
  auto* second = new Probe;
  list->Add(first, nullptr);
  list->Add(second, nullptr);
  first->reference = second;  // appears later in the archive
  second->reference = first;  // already read when met
  Probe root;
  root.owned = list;
  std::string bytes = Archive(&root);

  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  auto* items = static_cast<OVObjectArray*>(static_cast<Probe*>(read)->owned);
  ASSERT_EQ(items->GetCount(), 2);
  EXPECT_EQ(static_cast<Probe*>(items->Get(0))->reference, items->Get(1));
  EXPECT_EQ(static_cast<Probe*>(items->Get(1))->reference, items->Get(0));
  delete read;

  OVString outside("not archived");
  Probe lonely;
  lonely.reference = &outside;
  // Writing succeeds even though the target is not part of the archive; the gap shows up on
  // reading. read still holds the pointer deleted above, so the null check also proves that it was
  // cleared.
  EXPECT_EQ(Unarchive(Archive(&lonely), &read), 1);
  EXPECT_EQ(read, nullptr);
}

// References whose targets live inside containers: a symbol-table value slot
// waiting for a later object, and a probe pointing at a string stored by value.
TEST(Archive, ReferencesIntoContainers) {
  OVObjectArray root(true);
  auto* table = new OVSymbolTable(false, false);
  auto* target = new OVString("target");
  table->Add(new OVString("Key"), reinterpret_cast<intptr_t>(target));
  auto* strings = new OVStringArray;
  strings->Add(new OVString("stored"), nullptr);
  auto* probe = new Probe;
  // Add has taken over the string passed to it, so the address must come from the array
  // afterwards.
  probe->reference = strings->Get(0);
  // The order sets up both directions: table comes before target, so its slot has to wait, while
  // strings comes before probe, whose target has then already been read.
  for (OVObject* o : std::initializer_list<OVObject*>{table, target, strings, probe}) {
    root.Add(o, nullptr);
  }
  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(Archive(&root), &read), 0);
  auto* back = static_cast<OVObjectArray*>(read);
  auto* backTable = static_cast<OVSymbolTable*>(back->Get(0));
  EXPECT_EQ(backTable->GetObjectValue(0), back->Get(1));
  auto* backStrings = static_cast<OVStringArray*>(back->Get(2));
  EXPECT_EQ(static_cast<Probe*>(back->Get(3))->reference, backStrings->Get(0))
      << "the reference lands on the array's own element";
  delete read;
}

TEST(Archive, CollectionsRoundTrip) {
  OVObjectArray root(true);
  auto* strings = new OVStringArray;
  for (const char* s : {"Maps", "", "Collections"}) strings->Add(new OVString(s), nullptr);
  auto* dictionary = new OVDictionary;
  for (int32_t k : {30, 10, 20}) dictionary->Add(k, -k);
  auto* symbols = new OVSymbolTable(true, false);
  // With the first flag set the table owns its values, so the string needs no other owner.
  symbols->Add(new OVString("Sounds"), reinterpret_cast<intptr_t>(new OVString("value")));
  auto* records = new OVStructArray(6);
  // Records are 6 bytes each, so the literals' closing zero isn't stored, and the check below has
  // to build its string with an explicit length.
  records->Add("abcdef", nullptr);
  records->Add("ghijkl", nullptr);
  for (OVObject* o : std::initializer_list<OVObject*>{strings, dictionary, symbols, records}) {
    root.Add(o, nullptr);
  }
  std::string bytes = Archive(&root);

  OVObject* read = nullptr;
  ASSERT_EQ(Unarchive(bytes, &read), 0);
  auto* back = static_cast<OVObjectArray*>(read);
  ASSERT_EQ(back->GetCount(), 4);
  auto* s = static_cast<OVStringArray*>(back->Get(0));
  ASSERT_EQ(s->GetCount(), 3);
  EXPECT_TRUE(s->Get(2)->Equals("Collections"));
  auto* d = static_cast<OVDictionary*>(back->Get(1));
  int32_t value = 0;
  EXPECT_EQ(d->Get(20, &value), 0);
  EXPECT_EQ(value, -20);
  auto* t = static_cast<OVSymbolTable*>(back->Get(2));
  OVString key("SOUNDS");
  intptr_t found = 0;
  ASSERT_EQ(t->Get(&key, &found), 0);
  EXPECT_TRUE(reinterpret_cast<OVString*>(found)->Equals("value"));
  auto* r = static_cast<OVStructArray*>(back->Get(3));
  ASSERT_EQ(r->GetCount(), 2);
  EXPECT_EQ(std::string(static_cast<char*>(r->Get(1)), 6), "ghijkl");
  EXPECT_EQ(Archive(read), bytes) << "reading and writing again gives the same bytes";
  delete read;
}

// The same objects give the same bytes on every target: this literal is checked
// by the 32-bit and the 64-bit build alike.
TEST(Archive, BytesAreTheSameOnEveryTarget) {
  OVObjectArray root(true);
  auto* name = new OVString("Maps");
  root.Add(name, nullptr);
  auto* strings = new OVStringArray;
  // Nested elements take an index too: the array is 2 and this string 3, so the records that
  // follow get 4 and the probe 5.
  strings->Add(new OVString("abcde"), nullptr);
  root.Add(strings, nullptr);
  auto* records = new OVStructArray(4);
  // Records are written as raw bytes; the same number kept in an int32_t would depend on the
  // machine's byte order.
  records->Add("\x44\x33\x22\x11", nullptr);
  root.Add(records, nullptr);
  auto* probe = new Probe;
  probe->words[0] = 1;
  probe->reference = name;
  // An owned object follows as its class id and body, without an index word.
  probe->owned = new OVString("x");
  root.Add(probe, nullptr);
  std::string bytes = Archive(&root);
  // clang-format off
  const std::string expected = std::string(
      "414f564f02000000010000000100000000000000000000000000000000000000"
      "0000000000000000000000000000000014000000000000000100000000000000") +
      "00000000" "04000000" "01000000" "04000000" +             // root: owning array of 4
      "01000000" "01000000" "04000000" "4d617073" +             // index 1: OVString Maps
      "02000000" "15000000" "01000000" +                        // index 2: OVStringArray of 1
      "03000000" "01000000" "05000000" "6162636465010000" +     //   index 3: abcde, padded
      "04000000" "1a000000" "04000000" "01000000" "44332211" +  // index 4: OVStructArray
      "05000000" "e7032000" "01000000" "00000000" +             // index 5: the probe, words 1 0
      "01000000" +                                              //   reference to Maps
      "01000000" "01000000" "78010000" +                        //   owned OVString x
      "03000000" "00000000" "00000000" +                        //   embedded empty OVIntArray
      "00000000";                                               //   block length 0, no block
  // clang-format on
  EXPECT_EQ(Hex(bytes), expected);
}

// The archive fuzz target starts from these objects' archives, kept as
// fuzz/seeds/archive/N.ova. Each must still be what the writer makes of its
// object, and must read back into objects that write the same bytes again.
// With MV_WRITE_ARCHIVE_SEEDS naming a directory the seeds are written there
// instead of compared.
TEST(Archive, RepresentativeArchivesAreTheFuzzSeeds) {
  auto* strings = new OVStringArray;
  for (const char* s : {"Maps", "", "abcde"}) strings->Add(new OVString(s), nullptr);
  auto* dictionary = new OVDictionary;
  for (int32_t k : {3, 1, 2}) dictionary->Add(k, k * 7);
  auto* symbols = new OVSymbolTable(false, true);
  symbols->Add(new OVString("Sounds"), 4);
  auto* objects = new OVSymbolTable(true, false);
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
  // The position here is the file number: maps is 0.ova and all is 7.ova. Inserting a sample in
  // the middle shifts the later names, so the seeds must then be written anew.
  OVObject* samples[] = {&maps, strings, dictionary, symbols, objects, records, nested, &all};

  const char* writeTo = std::getenv("MV_WRITE_ARCHIVE_SEEDS");
  std::string seeds = mvtest::SourceDir() + "/fuzz/seeds/archive/";
  int n = 0;
  for (OVObject* sample : samples) {
    std::string name = std::to_string(n++) + ".ova";
    std::string bytes = Archive(sample);
    // Only the comparison with the files is replaced here; the round trip below runs in both
    // modes.
    if (writeTo) {
      ASSERT_TRUE(mvtest::WriteWholeFile(std::string(writeTo) + "/" + name, bytes)) << name;
    } else {
      EXPECT_EQ(Hex(bytes), Hex(mvtest::ReadWholeFile(seeds + name))) << name;
    }
    OVObject* read = nullptr;
    ASSERT_EQ(Unarchive(bytes, &read), 0) << name;
    EXPECT_EQ(read->GetClassId(), sample->GetClassId()) << name;
    EXPECT_EQ(Hex(Archive(read)), Hex(bytes)) << name << ": read back, it writes other bytes";
    delete read;
  }
}

TEST(Archive, MoreThan244PagesIsOutOfMemory) {
  // 72 bytes before the string body, 4 for its length: 244 x 4096 bytes hold
  // exactly 999,348 characters.
  OVString fits;
  ASSERT_NE(fits.SetLength(999348), nullptr);
  EXPECT_EQ(Archive(&fits).size(), 244u * 4096);
  OVString tooLong;
  // 999,348 is divisible by 4 and needs no padding; one character more also needs three bytes of
  // it and would reach 999,428 bytes.
  ASSERT_NE(tooLong.SetLength(999349), nullptr);
  Archive(&tooLong, 2);
}

TEST(Unarchive, HeaderAndClassErrors) {
  // The intact 80-byte archive; some cases below damage it. Cut at 30 it ends within the header,
  // cut at 78 two of the four characters are left.
  std::string maps = Builder::Header().Word(0).Word(1).Word(4).Raw("Maps").bytes;
  // The codes tell the causes apart: 1 for wrong format, 3 for bytes running out, 7 for an
  // unregistered class. The archive with two roots is well formed in itself, two empty strings
  // with indexes 0 and 1, and is refused only because UnarchiveObject accepts exactly one root.
  struct Case {
    const char* what;
    std::string bytes;
    int expected;
  } cases[] = {
      {"version 1", Builder::Header(1).Word(0).Word(1).Word(0).bytes, 1},
      {"version 3", Builder::Header(3).Word(0).Word(1).Word(0).bytes, 1},
      {"bad magic", "BOVO" + maps.substr(4), 1},
      {"cut inside the header", maps.substr(0, 30), 3},
      {"empty", "", 3},
      {"cut inside the body", maps.substr(0, 78), 3},
      {"unknown class 0x99", Builder::Header().Word(0).Word(0x99).bytes, 7},
      {"no root", Builder::Header(2, 0).bytes, 1},
      {"two roots",
       Builder(Builder::Header(2, 2)).Word(0).Word(1).Word(0).Word(1).Word(1).Word(0).bytes, 1},
  };
  for (const Case& c : cases) {
    // A pointer that isn't null, and is never followed, shows that UnarchiveObject clears its
    // output on failure too.
    OVObject* read = reinterpret_cast<OVObject*>(&maps);
    EXPECT_EQ(Unarchive(c.bytes, &read), c.expected) << c.what;
    EXPECT_EQ(read, nullptr) << c.what;
  }
}

// Archives from the network: every length is held against the bytes left, and
// malformed structure fails with the format's codes without leaking.
TEST(Unarchive, HostileLengthsAndStructure) {
  // Ends at offset 72, so the words added by a case are the object's body.
  auto root = [](uint32_t classId) { return Builder::Header().Word(0).Word(classId); };
  auto probeHead = [&]() {  // a probe up to its embedded member's class id
    return root(mvtest::kProbeClassId).Word(0).Word(0).Word(0xFFFFFFFF).Word(0);
  };
  Builder nested = root(mvtest::kProbeClassId);
  // Each round is one probe whose owned object is again a probe. 80 levels pass the bound of 64
  // while bytes remain, so the result must be 1 for depth and not 3 for running out.
  for (int i = 0; i < 80; ++i) nested.Word(0).Word(0).Word(0xFFFFFFFF).Word(mvtest::kProbeClassId);
  // The archive's own symbol table dies with the reader: nothing may refer to its keys.
  auto withSymbolKey = [](uint32_t reference) {
    Builder b;
    b.Word(0x4F564F41).Word(2).Word(1).Word(1);
    for (int i = 0; i < 8; ++i) b.Word(0);
    b.Word(20).Word(0).Word(1).Word(1);                        // symbols: one integer entry
    // The explicit length 4 keeps the padding's zero bytes; the literal alone would end after the
    // 01.
    b.Word(5).Word(1).Word(1).Raw(std::string("k\1\0\0", 4));  // key k at index 5
    b.Word(0);                                                 // its value
    // Only the reference word differs between the two uses: 5 names the key and fails, -1 is null
    // and the archive is accepted.
    b.Word(0).Word(mvtest::kProbeClassId).Word(0).Word(0).Word(reference).Word(0);
    return b.Word(3).Word(0).Word(0).Word(0).bytes;  // embedded empty array, no block
  };
  // Where a count stands for larger items, the size in bytes is what has to fit. 0x40000000
  // integers are 2^32 bytes, which is 0 in 32 bits, yet the answer must be 3. Records of size 0
  // take no bytes whatever their count, so a length check alone would let them through. For the
  // reference below -1, probeHead is cut at 80, right after the two words, and -2 follows.
  struct Case {
    const char* what;
    std::string bytes;
    int expected;
  } cases[] = {
      {"string length beyond the bytes", root(1).Word(0x7FFFFFF0).Raw("abcd").bytes, 3},
      {"negative string length", root(1).Word(0xFFFFFFFE).bytes, 1},
      {"block beyond the bytes", root(3).Word(0x40000000).Word(0).bytes, 3},
      {"negative block length", root(3).Word(0x80000000).bytes, 1},
      {"count above capacity", root(3).Word(1).Word(5).Word(2).bytes, 1},
      {"string count beyond the bytes", root(0x15).Word(0x10000000).bytes, 3},
      {"negative string count", root(0x15).Word(0xFFFFFFFF).bytes, 1},
      {"object count beyond the bytes", root(4).Word(1).Word(0x20000000).bytes, 3},
      {"record bytes beyond the bytes", root(0x1A).Word(0x1000).Word(0x1000).bytes, 3},
      {"record size 0 with records", root(0x1A).Word(0).Word(3).bytes, 1},
      {"symbol entries beyond the bytes", root(0x14).Word(0).Word(1).Word(0x10000000).bytes, 3},
      {"symbol key not a string",
       root(0x14).Word(0).Word(1).Word(1).Word(1).Word(3).Word(0).Word(0).Word(0).bytes, 1},
      {"string array element not a string",
       root(0x15).Word(1).Word(1).Word(3).Word(0).Word(0).Word(0).bytes, 1},
      {"element with a negative index",
       root(4).Word(1).Word(1).Word(0xFFFFFFFB).Word(1).Word(0).bytes, 1},
      {"reference index below -1",
       probeHead().bytes.substr(0, 80) + Builder().Word(0xFFFFFFFE).bytes, 1},
      {"embedded class mismatch", probeHead().Word(4).bytes, 1},
      {"owned object of an unknown class",
       root(mvtest::kProbeClassId).Word(0).Word(0).Word(0xFFFFFFFF).Word(0x55).bytes, 7},
      {"nesting beyond the bound", nested.bytes, 1},
      {"a view cannot be restored", root(2).Word(0).Word(0xFFFFFFFF).Word(1).Word(0).bytes, 1},
      {"reference to a symbol-table key", withSymbolKey(5), 1},
      {"the same without the reference", withSymbolKey(0xFFFFFFFF), 0},
  };
  for (const Case& c : cases) {
    OVObject* read = nullptr;
    EXPECT_EQ(Unarchive(c.bytes, &read), c.expected) << c.what;
    EXPECT_EQ(read != nullptr, c.expected == 0) << c.what;
    delete read;
  }
}

TEST(MemoryStreams, ReadPastEndAndWriteLimit) {
  const char source[] = "abcdef";
  OVMemoryReadStream in(source, 6);
  ASSERT_EQ(in.Open(), 0);
  char buffer[8] = {};
  int32_t got = -1;
  EXPECT_EQ(in.Read(buffer, 4, &got), 0);
  EXPECT_EQ(got, 4);
  // Only two bytes are left: they are delivered and counted, but the code is 3.
  EXPECT_EQ(in.Read(buffer, 4, &got), 3);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");

  // Only whole pages count: 10000 holds two of 4096 bytes, so the limit is 8192.
  OVMemoryWriteStream out(10000);
  ASSERT_EQ(out.Open(), 0);
  int32_t written = -1;
  // A null source still advances the position and commits the page.
  EXPECT_EQ(out.Write(nullptr, 4096, &written), 0);
  EXPECT_EQ(out.GetCommitted(), 4096);
  // Byte 4096 is the first of the second page, so one byte commits another 4096.
  EXPECT_EQ(out.Write("x", 1, &written), 0);
  EXPECT_EQ(out.GetCommitted(), 8192);
  // 4096 + 1 + 4095 = 8192 fills both pages exactly; the failed write after it must not move the
  // position.
  EXPECT_EQ(out.Write(nullptr, 4095, &written), 0);
  EXPECT_EQ(out.Write("y", 1, &written), 2) << "a third page would pass the reserved size";
  EXPECT_EQ(out.GetPosition(), 8192);
  EXPECT_EQ(out.GetBase()[4096], 'x');
}

}  // namespace
