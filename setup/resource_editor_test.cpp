/*
 * Runs ResourceEditor on a prepared program file and compares what it finds with the known
 * payload. The first tests cover the tree, removal marks and chunked extraction; the later ones
 * make lookups, opening and parsing fail and check the text left behind. Damaged programs are
 * patched copies in a temporary directory, so the prepared file stays as it is.
 */
#include "setup/resource_editor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/pe_fixture.h"
#include "tests/support/progress_probe.h"

namespace {

using mvtest::ReadWholeFile;
using mvtest::TempDir;
using mvtest::WriteWholeFile;

// The levels are type, name and language. FindEntry on the root also reaches names below a type,
// which is why README.TXT is found without going through MORVANE.
TEST(ResourceEditorTest, ParsesTheTreeAndFindsEntriesAtEveryLevel) {
  ResourceEditor editor(fixture::Stripped());
  ASSERT_NE(editor.root(), nullptr) << editor.errorText();
  EXPECT_STREQ(editor.errorText(), "");
  ResourceNode* root = editor.root();

  ResourceEntry* type = root->FindEntry("MORVANE");
  ASSERT_NE(type, nullptr);
  // The owner is the table that holds the entry, not the entry above it.
  EXPECT_EQ(type->owner, root);
  ResourceEntry* readme = root->FindEntry("README.TXT");
  ASSERT_NE(readme, nullptr);
  EXPECT_EQ(readme->owner, type->subdirectory.get());
  ResourceEntry* language = readme->subdirectory->FindEntry(1033);
  ASSERT_NE(language, nullptr);
  ASSERT_NE(language->dataEntry, nullptr);
  EXPECT_EQ(language->dataEntry->size, 43u);
  // Numbered types: depth first in table order, the root entry comes first.
  ResourceEntry* icons = root->FindEntry(3);
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(icons->owner, root);
  EXPECT_EQ(root->FindEntry("readme.txt"), nullptr);  // names compare case-sensitively
  EXPECT_EQ(root->FindEntry("NOTHERE"), nullptr);

  // With a null name the type itself is looked up in the tree.
  EXPECT_TRUE(editor.HasResource(nullptr, "MORVANE"));
  EXPECT_TRUE(editor.HasResource("README.TXT", "MORVANE"));
  EXPECT_FALSE(editor.HasResource("NOTHERE", "MORVANE"));

  // The size belongs to the language entry below the name; ResourceSize adds up the subtree.
  EXPECT_EQ(editor.ResourceSize("MVMAIN.DLL"), 2u * 65536 + 1);
  // The four payload files together: 301120 bytes.
  EXPECT_EQ(editor.ResourceSize("MORVANE"), 70001u + 131073 + 100003 + 43);
  EXPECT_EQ(editor.ResourceSize("NOTHERE"), 0u);
}

TEST(ResourceEditorTest, EntryIteratorSkipsRemovedEntriesAndCountIncludesThem) {
  ResourceEditor editor(fixture::Stripped());
  ASSERT_NE(editor.root(), nullptr) << editor.errorText();
  ResourceEntry* type = editor.root()->FindEntry("MORVANE");
  // Removal marks the entry and leaves it in its table, so the type pointer taken before stays
  // usable.
  ASSERT_EQ(editor.RemoveResource("MVMAIN.DLL"), 1);
  std::vector<std::string> names;
  ResourceEditor::EntryIterator it(type);
  while (ResourceEntry* e = it.Next()) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"MORVANEIM.DLL", "MVCARDS.MVD", "README.TXT"}));
  // Four entries are in the table, though the iterator yielded three.
  EXPECT_EQ(ResourceEditor::CountEntries(type), 4u);
  // Removed entries are still found, and their size no longer counts.
  EXPECT_NE(editor.root()->FindEntry("MVMAIN.DLL"), nullptr);
  // 301120 less the 131073 bytes of MVMAIN.DLL is 170047.
  EXPECT_EQ(editor.ResourceSize("MORVANE"), 70001u + 100003 + 43);
}

// The constructor has already made the first call, so this one stops at the check for an open
// file, before anything is replaced.
TEST(ResourceEditorTest, SecondBeginFailsAndKeepsTheTree) {
  ResourceEditor editor(fixture::Stripped());
  ResourceNode* root = editor.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(editor.BeginResourceUpdate(), 0);
  EXPECT_STREQ(editor.errorText(), "Being Resource Update already called.");
  EXPECT_EQ(editor.errorCode(), 1);
  EXPECT_EQ(editor.root(), root);
  // The refused call must not keep the editor from going on with its update.
  EXPECT_EQ(editor.PrepareResourceUpdate(), 1);
  EXPECT_NE(editor.root()->FindEntry("MVMAIN.DLL"), nullptr);
}

TEST(ResourceEditorTest, ExtractsInChunksWithOneMessagePerWrite) {
  struct Case {
    uint32_t chunkSize;
    std::vector<float> fractions;
    std::vector<uint64_t> sizes;
  };
  // One byte more than two chunks of 65536, so the last chunk holds a single byte.
  const uint32_t total = 2 * 65536 + 1;
  // Each row pairs the fraction at the start of a chunk with the file's size after that chunk. In
  // the first row the second message carries 65536/131073, about 0.5, when 131072 bytes are in the
  // file.
  const Case cases[] = {
      {65536, {0.0f, 65536.0f / total, 131072.0f / total}, {65536, 131072, total}},
      {0, {0.0f}, {total}},
      {1u << 20, {0.0f}, {total}},  // larger than the resource: one write
  };
  ResourceEditor editor(fixture::Stripped());
  ASSERT_NE(editor.root(), nullptr) << editor.errorText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunkSize);
    // A new directory for each case, so file sizes start from nothing while the editor is shared.
    TempDir dir;
    std::string out = dir.file("MVMAIN.DLL");
    ProgressProbe probe(out);
    ExtractProgress progress;
    progress.window = probe.window();
    progress.chunkSize = c.chunkSize;
    // The expected fractions run from 0 regardless of this range: the editor reports progress
    // within the resource and does not scale it to start and end.
    progress.start = 0.25f;
    progress.end = 0.5f;
    ASSERT_EQ(editor.ExtractResourceToFile("MVMAIN.DLL", out.c_str(), &progress), 1)
        << editor.errorText();
    ASSERT_EQ(probe.records().size(), c.fractions.size());
    for (size_t i = 0; i < c.fractions.size(); ++i) {
      EXPECT_EQ(probe.records()[i].message, 2028u);
      EXPECT_FLOAT_EQ(probe.records()[i].fraction, c.fractions[i]);
      EXPECT_LT(probe.records()[i].fraction, 1.0f);
      // Shows that the chunk had reached the file before its message was sent.
      EXPECT_EQ(probe.records()[i].fileSize, c.sizes[i]);
    }
    // The chunk size must not affect the content.
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(fixture::DataFile("MVMAIN.DLL")));
  }
}

TEST(ResourceEditorTest, ExtractsEveryKindOfResourceByNameAndType) {
  ResourceEditor editor(fixture::Stripped());
  TempDir dir;
  // Without a record there are no messages; the default type is the payload's.
  ASSERT_EQ(editor.ExtractResourceToFile("README.TXT", dir.file("r").c_str(), nullptr), 1);
  EXPECT_EQ(ReadWholeFile(dir.file("r")), ReadWholeFile(fixture::DataFile("README.TXT")));
  // Here the type is a string; the bitmap below is asked for by a numeric type.
  EXPECT_EQ(fixture::ResourceBytes(editor, "STUBSCREEN", "JPEG"),
            ReadWholeFile(fixture::DataFile("stubscreen.jpg")));
  // A bitmap resource is the file without its 14-byte file header.
  EXPECT_EQ(fixture::ResourceBytes(editor, "PALETTE", 2),
            ReadWholeFile(fixture::DataFile("palette.bmp")).substr(14));
  // "#1" and "#16" are the string form of numeric ids, 16 being the version resource. Its data
  // starts with three 16-bit fields, so the key text begins at byte 6, in UTF-16. The length is
  // given explicitly because the expected text contains a zero byte.
  EXPECT_EQ(fixture::ResourceBytes(editor, "#1", "#16").substr(6, 2), std::string("V\0", 2));
}

TEST(ResourceEditorTest, ExtractionFailuresLeaveTheirText) {
  ResourceEditor editor(fixture::Stripped());
  TempDir dir;
  uint32_t size = 0;
  EXPECT_EQ(editor.ExtractResource("NOTHERE", "MORVANE", &size), nullptr);
  EXPECT_STREQ(editor.errorText(), "Cannot find named resource to extract.");
  // The text comes from ExtractResource; the file function adds none of its own when the lookup
  // fails.
  EXPECT_EQ(editor.ExtractResourceToFile("NOTHERE", dir.file("x").c_str(), nullptr), 0);
  EXPECT_STREQ(editor.errorText(), "Cannot find named resource to extract.");
  // The parent directory does not exist, so the resource is found and creating the output fails.
  std::string blocked = dir.file("missing") + "/" + "x";
  EXPECT_EQ(editor.ExtractResourceToFile("README.TXT", blocked.c_str(), nullptr), 0);
  EXPECT_STREQ(editor.errorText(), "Cannot open specified resource file for output.");
  // This code comes from the system, so the test asks only that it is not zero.
  EXPECT_NE(editor.errorCode(), 0);
}

TEST(ResourceEditorTest, OpenFailuresLeaveTheirText) {
  TempDir dir;
  // The constructor can't return a failure; the text and the null root are how it shows.
  ResourceEditor missing(dir.file("none.exe").c_str());
  EXPECT_STREQ(missing.errorText(), "Could not open exe file for reading. Error code 2");
  EXPECT_EQ(missing.root(), nullptr);
  EXPECT_FALSE(missing.HasResource(nullptr, "MORVANE"));

  ASSERT_TRUE(WriteWholeFile(dir.file("text.exe"), std::string(4096, 'x')));
  // The file opens, but its content is no program, so the failure moves on to the headers.
  ResourceEditor text(dir.file("text.exe").c_str());
  EXPECT_STREQ(text.errorText(), "Could not read the executable's headers.");

  // A program whose resource directory lies in no section.
  std::string bytes = ReadWholeFile(fixture::Stripped());
  ResourceEditor good(fixture::Stripped());
  // Walks to the directory's address field: past the 4-byte signature and the file header to the
  // table of directories, then 8 bytes for each directory before the resource one. The address is
  // the first half of the 8 bytes, so patching 32 bits leaves the size alone.
  uint32_t dirAt = good.headers().lfanew() + 4 + pe::kFileHeaderSize + pe::kDataDirectoryOffset +
                   8 * pe::kResourceDirectoryIndex;
  fixture::Patch32(bytes, dirAt, 0x7FFF0000);
  ASSERT_TRUE(WriteWholeFile(dir.file("nores.exe"), bytes));
  ResourceEditor nores(dir.file("nores.exe").c_str());
  EXPECT_STREQ(nores.errorText(), "Could not find resource section in executable.");
  // No system call failed here, so the code is the editor's fixed 1.
  EXPECT_EQ(nores.errorCode(), 1);
}

// Malformed resource directories in an otherwise sound file are refused.
TEST(ResourceEditorTest, RefusesMalformedDirectories) {
  // An undamaged editor supplies the offsets at which the copies are patched.
  ResourceEditor good(fixture::Stripped());
  ASSERT_NE(good.root(), nullptr);
  const ResourceNode& root = *good.root();
  const ResourceEntry& jpeg = root.entries[0];  // named types come first
  const ResourceNode& jpegNames = *jpeg.subdirectory;
  const ResourceNode& firstLanguages = *jpegNames.entries[0].subdirectory;
  const ResourceNode& secondLanguages = *jpegNames.entries[1].subdirectory;
  const ResourceDataEntry& firstData = *firstLanguages.entries[0].dataEntry;
  int s = pe::FindResourceSection(good.headers());
  // Offsets inside the resource tables count from the start of the section; adding rawStart turns
  // them into positions in the file.
  uint32_t rawStart = pe::sectionField(good.headers().sections[s], pe::kPointerToRawDataOffset);
  uint32_t rawSize = pe::sectionField(good.headers().sections[s], pe::kSizeOfRawDataOffset);
  uint32_t firstDataAt = 0;
  // A clear high bit means the word leads to a data entry and not to another table, so it can be
  // used as an offset directly.
  ASSERT_EQ(firstLanguages.entries[0].offsetToDataWord & pe::kHighBit, 0u);
  firstDataAt = rawStart + firstLanguages.entries[0].offsetToDataWord;

  struct Case {
    const char* what;
    uint32_t offset;
    uint32_t value;
  };
  // Each row damages one field. In a table entry the first word is the name or id and the word at
  // +4 the offset; the high bit marks a string or a subtable. Offset 0 is the root, which makes a
  // loop. The fourth level points to a real language table, so only the depth is wrong. A data
  // entry takes 16 bytes, so at rawSize - 8 half of it lies outside.
  const Case cases[] = {
      {"a table that refers back to the root", fixture::EntryOffset(root, 0) + 4, pe::kHighBit | 0},
      {"a fourth level", fixture::EntryOffset(firstLanguages, 0) + 4,
       pe::kHighBit | (secondLanguages.fileOffset - rawStart)},
      {"a table outside the section", fixture::EntryOffset(root, 0) + 4, pe::kHighBit | rawSize},
      {"a name outside the section", fixture::EntryOffset(root, 0), pe::kHighBit | (rawSize - 1)},
      {"a data entry outside the section", fixture::EntryOffset(firstLanguages, 0) + 4,
       rawSize - 8},
      {"data beyond the section", firstDataAt + 4, rawSize},
      {"data before the section", firstDataAt, firstData.offsetToData - 0x1000},
      {"more entries than the section holds", root.fileOffset + pe::kNumberOfIdEntriesOffset,
       0xFFFF},
  };
  std::string source = ReadWholeFile(fixture::Stripped());
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from the intact bytes each time, so that a refusal can come only from this row's
    // change.
    std::string bytes = source;
    // The count is a 16-bit field at the end of the table's header; a 32-bit patch would also
    // overwrite the start of the first entry.
    if (std::strcmp(c.what, "more entries than the section holds") == 0)
      PutInt16LE(reinterpret_cast<uint8_t*>(&bytes[c.offset]), static_cast<uint16_t>(c.value));
    else
      fixture::Patch32(bytes, c.offset, c.value);
    ASSERT_TRUE(WriteWholeFile(dir.file("bad.exe"), bytes));
    ResourceEditor bad(dir.file("bad.exe").c_str());
    EXPECT_STREQ(bad.errorText(), "Could not load resource section in executable.");
    EXPECT_EQ(bad.root(), nullptr);
  }
  // A file cut inside the resource section.
  ASSERT_TRUE(WriteWholeFile(dir.file("cut.exe"), source.substr(0, rawStart + rawSize / 2)));
  // The headers are intact and still announce the full section, but the file ends halfway through
  // it.
  ResourceEditor cut(dir.file("cut.exe").c_str());
  EXPECT_STREQ(cut.errorText(), "Could not load resource section in executable.");
}

}  // namespace
