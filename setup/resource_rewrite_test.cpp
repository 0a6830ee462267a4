/*
 * Strips resources from fixture programs and judges the rewritten file against its untouched
 * source. The successful tests share one order of calls: PrepareResourceUpdate, one or more
 * RemoveResource calls, then EndResourceUpdate into a TempDir. A second editor opens the output,
 * and a fresh editor on the source supplies the tree it is compared with, because the editor that
 * did the work carries removal marks. The remaining tests provoke failures and check the return
 * values and the error text.
 */
#include <gtest/gtest.h>

#include "setup/resource_editor.h"
#include "tests/support/pe_fixture.h"

namespace {

using mvtest::ReadWholeFile;
using mvtest::TempDir;

// raw is the size of the section's data in the file and pointer is its file offset, so pointer +
// raw is the first byte after the section. The order matters: resourceSection fills the fields by
// position.
struct SectionInfo {
  uint32_t raw, pointer, virtualSize;
};

// The index from FindResourceSection is used unchecked, so the editor must have loaded a program
// that has a resource section.
SectionInfo resourceSection(const ResourceEditor& e) {
  const pe::SectionHeader& s = e.headers().sections[pe::FindResourceSection(e.headers())];
  return {pe::sectionField(s, pe::kSizeOfRawDataOffset),
          pe::sectionField(s, pe::kPointerToRawDataOffset),
          pe::sectionField(s, pe::kVirtualSizeOffset)};
}

// Takes the name before the type, the reverse of the labels: data(e, 1, 16) finds "16/1". The
// result is null when the tree has no such resource.
const ResourceDataEntry* data(const ResourceEditor& e, const ResourceKey& name,
                              const ResourceKey& type) {
  return pe::LookUpResource(*e.root(), name, type);
}

// Every resource of the source that was not removed reads the same from the
// output, and the removed ones are gone.
void expectKept(ResourceEditor& source, ResourceEditor& output,
                const std::vector<std::string>& removedTypeNames) {
  // The walk follows the source tree, so source has to be an editor on which nothing was removed.
  for (const ResourceEntry& type : source.root()->entries)
    for (const ResourceEntry& name : type.subdirectory->entries) {
      ResourceKey t = type.isNamed() ? ResourceKey(type.name.c_str()) : ResourceKey(type.id());
      ResourceKey n = name.isNamed() ? ResourceKey(name.name.c_str()) : ResourceKey(name.id());
      std::string label = (type.isNamed() ? type.name : std::to_string(type.id())) + "/" +
                          (name.isNamed() ? name.name : std::to_string(name.id()));
      SCOPED_TRACE(label);
      bool removed = false;
      // An entry matches as a whole label or as a prefix that ends at the slash. "MORVANE" covers
      // "MORVANE/README.TXT" but not "14/MORVANESTUB", and "3/1" covers that one icon only.
      for (const std::string& r : removedTypeNames)
        removed |= label == r || label.rfind(r + "/", 0) == 0;
      if (removed) {
        EXPECT_EQ(data(output, n, t), nullptr);
      } else {
        // Guards the dereference below. A failed ASSERT leaves only this helper, so the rest of
        // the walk is skipped while the calling test goes on.
        ASSERT_NE(data(output, n, t), nullptr);
        EXPECT_EQ(data(output, n, t)->codePage, data(source, n, t)->codePage);
        // Contents are compared instead of offsets, because kept blobs may move when others go.
        EXPECT_EQ(fixture::ResourceBytes(output, n, t), fixture::ResourceBytes(source, n, t));
      }
    }
}

// One number, shrink, has to show up in four places: the file length, the section's raw size, its
// virtual size and the size in the resource directory entry.
TEST(ResourceRewriteTest, RemovingThePayloadShrinksAProgramWithoutRelocations) {
  TempDir dir;
  std::string before = ReadWholeFile(fixture::Stripped());
  ResourceEditor editor(fixture::Stripped());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1) << editor.errorText();
  SectionInfo source = resourceSection(editor);
  for (const char* name : fixture::kPayload) ASSERT_EQ(editor.RemoveResource(name), 1) << name;
  // Removing every name of a type removes the type.
  EXPECT_EQ(editor.root()->FindEntry("MORVANE")->removed, 1);
  // Other types are still there, so the root isn't empty. With allRemoved at 1 EndResourceUpdate
  // would fail.
  EXPECT_EQ(editor.root()->allRemoved, 0);
  // Has to come after the removals, since the result depends on what is marked removed.
  uint32_t shrink = editor.ComputeShrink(512);
  EXPECT_EQ(shrink % 512, 0u);
  // The blob sizes add up to 301120. Rounding down to a multiple of 512 loses at most 511 bytes,
  // so anything below 300608 means that a blob was not given back.
  EXPECT_GE(shrink, 70001u + 131073 + 100003 + 43 - 512);
  std::string out = dir.file("installed.exe");
  ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();

  EXPECT_EQ(ReadWholeFile(fixture::Stripped()), before);  // the source is only read
  std::string after = ReadWholeFile(out);
  EXPECT_EQ(after.size(), before.size() - shrink);
  ResourceEditor output(out.c_str());
  ASSERT_NE(output.root(), nullptr) << output.errorText();
  SectionInfo rebuilt = resourceSection(output);
  EXPECT_EQ(rebuilt.raw, source.raw - shrink);
  EXPECT_EQ(rebuilt.virtualSize, source.virtualSize - shrink);
  EXPECT_EQ(
      output.headers().directorySize(pe::kResourceDirectoryIndex),
      ResourceEditor(fixture::Stripped()).headers().directorySize(pe::kResourceDirectoryIndex) -
          shrink);
  EXPECT_EQ(output.root()->FindEntry("MORVANE"), nullptr);
  ResourceEditor original(fixture::Stripped());
  expectKept(original, output, {"MORVANE"});
  // Everything in front of the resource section is unchanged but for the header fields.
  EXPECT_EQ(after.substr(0x400, source.pointer - 0x400),
            before.substr(0x400, source.pointer - 0x400));
}

// The counterpart of the test above: here the file length and the raw size must not change, and
// the freed space is filled instead of cut out.
TEST(ResourceRewriteTest, WithRelocationsTheSectionKeepsItsSizeAndIsPaddedWithZeros) {
  TempDir dir;
  std::string before = ReadWholeFile(fixture::Relocs());
  ResourceEditor editor(fixture::Relocs());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1) << editor.errorText();
  SectionInfo source = resourceSection(editor);
  for (const char* name : fixture::kPayload) ASSERT_EQ(editor.RemoveResource(name), 1);
  std::string out = dir.file("installed.exe");
  ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();
  std::string after = ReadWholeFile(out);
  ASSERT_EQ(after.size(), before.size());
  ResourceEditor output(out.c_str());
  ASSERT_NE(output.root(), nullptr) << output.errorText();
  EXPECT_EQ(resourceSection(output).raw, source.raw);
  ResourceEditor original(fixture::Relocs());
  expectKept(original, output, {"MORVANE"});
  // After the last kept blob the section is zeros; the sections after it are copied.
  uint32_t end = 0;
  // Takes the larger end of two kept blobs, so their order doesn't matter. If another kept blob
  // lay behind both, its bytes would break the check for zeros.
  for (const pe::ResourceDataEntry* d : {data(output, 1, 16), data(output, "MORVANESTUB", 14)})
    end = std::max(end, d->offsetToData + d->size);
  uint32_t va =
      pe::sectionField(output.headers().sections[pe::FindResourceSection(output.headers())],
                       pe::kVirtualAddressOffset);
  // offsetToData counts from the image base, not from the start of the file. With va 0x5000,
  // pointer 0x3000 and a last blob ending at 0x5A10, the zeros start at file offset 0x3A10.
  uint32_t tail = source.pointer + (end - va);
  EXPECT_EQ(after.substr(tail, source.pointer + source.raw - tail),
            std::string(source.pointer + source.raw - tail, '\0'));
  EXPECT_EQ(after.substr(source.pointer + source.raw), before.substr(source.pointer + source.raw));
}

// A linker may end the resource section's raw data at its virtual size and
// start the next section at the alignment: the bytes between are kept too.
TEST(ResourceRewriteTest, AGapBetweenSectionsIsCopied) {
  TempDir dir;
  std::string before = ReadWholeFile(fixture::Relocs());
  SectionInfo info;
  uint32_t headerOffset = 0;
  {
    ResourceEditor probe(fixture::Relocs());
    ASSERT_NE(probe.root(), nullptr);
    info = resourceSection(probe);
    int index = pe::FindResourceSection(probe.headers());
    // Section headers follow the 4-byte signature, the file header and the optional header. For
    // index 2, two section headers are skipped.
    headerOffset = probe.headers().lfanew() + 4 + pe::kFileHeaderSize + pe::kOptionalHeaderSize +
                   pe::kSectionHeaderSize * static_cast<uint32_t>(index);
  }
  // If the two sizes were equal, the patch below would leave no gap and the test would prove
  // nothing.
  ASSERT_LT(info.virtualSize, info.raw) << "the fixture's section is padded";
  // Only the header field changes. The padding bytes stay in the file but no longer belong to the
  // section, and the next section keeps its offset. before is now the patched image, so the later
  // comparisons use it.
  fixture::Patch32(before, headerOffset + pe::kSizeOfRawDataOffset, info.virtualSize);
  std::string gapped = dir.file("gapped.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(gapped, before));

  ResourceEditor editor(gapped.c_str());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1) << editor.errorText();
  for (const char* name : fixture::kPayload) ASSERT_EQ(editor.RemoveResource(name), 1);
  std::string out = dir.file("installed.exe");
  ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();
  std::string after = ReadWholeFile(out);
  ASSERT_EQ(after.size(), before.size());
  // This is where the section's raw data ends after the patch, so the comparison covers the gap
  // and the rest of the file.
  uint32_t gapStart = info.pointer + info.virtualSize;
  EXPECT_EQ(after.substr(gapStart), before.substr(gapStart)) << "the gap and what follows";
  ResourceEditor output(out.c_str());
  ASSERT_NE(output.root(), nullptr) << output.errorText();
  ResourceEditor original(gapped.c_str());
  expectKept(original, output, {"MORVANE"});
}

TEST(ResourceRewriteTest, RemovedBlobsBetweenKeptOnesCompactTheDataEntries) {
  TempDir dir;
  ResourceEditor editor(fixture::Stripped());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1);
  // The three entries are copied by value, so the numbers from before the update stay at hand
  // whatever it does to the tree.
  const ResourceDataEntry before = *data(editor, "MORVANEIM.DLL", "MORVANE");
  const ResourceDataEntry removedBlob = *data(editor, "STUBSCREEN", "JPEG");
  const ResourceDataEntry last = *data(editor, 1, 16);
  // Also keeps the unsigned subtraction for moved from wrapping around.
  ASSERT_LT(removedBlob.offsetToData, before.offsetToData);  // the source order of the fixture
  ASSERT_EQ(editor.RemoveResource("STUBSCREEN"), 1);
  ASSERT_EQ(editor.RemoveResource("MVCARDS.MVD"), 1);
  std::string out = dir.file("installed.exe");
  ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();
  ResourceEditor output(out.c_str());
  ASSERT_NE(output.root(), nullptr) << output.errorText();
  // The first kept blob after the removed one moves down by that blob and its gap.
  uint32_t moved = before.offsetToData - removedBlob.offsetToData;
  // The expected value works out to removedBlob.offsetToData: the kept blob lands exactly where
  // the removed one began.
  EXPECT_EQ(data(output, "MORVANEIM.DLL", "MORVANE")->offsetToData, before.offsetToData - moved);
  // This blob lies behind both removed ones, so it moves by more than moved plus the 100003 bytes
  // of MVCARDS.MVD.
  EXPECT_LT(data(output, 1, 16)->offsetToData, last.offsetToData - moved - 100003);
  EXPECT_EQ(data(output, "STUBSCREEN", "JPEG"), nullptr);
  ResourceEditor original(fixture::Stripped());
  expectKept(original, output, {"JPEG/STUBSCREEN", "MORVANE/MVCARDS.MVD"});
}

TEST(ResourceRewriteTest, ANameUnderSeveralTypesRemovesTheFirstFound) {
  TempDir dir;
  ResourceEditor editor(fixture::Stripped());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1);
  // Id 1 names an icon, the string block and the version block; icons come first.
  ASSERT_EQ(editor.RemoveResource(1), 1);
  std::string out = dir.file("installed.exe");
  ASSERT_EQ(editor.EndResourceUpdate(out.c_str()), 1) << editor.errorText();
  ResourceEditor output(out.c_str());
  ASSERT_NE(output.root(), nullptr) << output.errorText();
  ResourceEditor original(fixture::Stripped());
  // "6/1" and "16/1" share the id and have to survive, which expectKept verifies as it does for
  // each label not listed.
  expectKept(original, output, {"3/1"});
}

TEST(ResourceRewriteTest, RemovingEveryRootEntryFailsAtStepZero) {
  TempDir dir;
  ResourceEditor editor(fixture::Stripped());
  ASSERT_EQ(editor.PrepareResourceUpdate(), 1);
  // These are all the types of the fixture. Ids 2 and 3 also name icons, so a key has to match a
  // type before it is tried as a name, or the root would not end up empty.
  for (const ResourceKey& type : {ResourceKey("JPEG"), ResourceKey("MORVANE"), ResourceKey(2),
                                  ResourceKey(3), ResourceKey(6), ResourceKey(14), ResourceKey(16)})
    ASSERT_EQ(editor.RemoveResource(type), 1);
  EXPECT_EQ(editor.root()->allRemoved, 1);
  EXPECT_EQ(editor.EndResourceUpdate(dir.file("x.exe").c_str()), 0);
  EXPECT_STREQ(editor.errorText(), "Error recreating resource section. Step 0.");
  EXPECT_EQ(editor.root()->step, 0);
}

TEST(ResourceRewriteTest, FailuresLeaveTheirText) {
  TempDir dir;
  ResourceEditor closed(dir.file("none.exe").c_str());
  EXPECT_EQ(closed.RemoveResource("README.TXT"), 0);
  EXPECT_STREQ(closed.errorText(), "BeginResourceUpdate has not been called.");
  EXPECT_EQ(closed.EndResourceUpdate(dir.file("x.exe").c_str()), 0);
  EXPECT_STREQ(closed.errorText(), "BeginResourceUpdate has not been called.");
  EXPECT_EQ(closed.errorCode(), 1);

  // PrepareResourceUpdate isn't called here, yet the search runs: a loaded file is enough for
  // RemoveResource.
  ResourceEditor editor(fixture::Stripped());
  EXPECT_EQ(editor.RemoveResource("NOTHERE"), 0);
  EXPECT_STREQ(editor.errorText(), "Could not find specified resource.");
  // The source is never the output: it would be truncated while being read.
  std::string copy = dir.file("copy.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(copy, ReadWholeFile(fixture::Stripped())));
  ResourceEditor self(copy.c_str());
  ASSERT_EQ(self.RemoveResource("README.TXT"), 1);
  EXPECT_EQ(self.EndResourceUpdate(copy.c_str()), 0);
  // 32 is the Windows code for a sharing violation.
  EXPECT_STREQ(self.errorText(), "Cannot open output file for resource update. Error code: 32.");
  EXPECT_EQ(ReadWholeFile(copy), ReadWholeFile(fixture::Stripped()));
  std::string blocked = dir.file("missing") + "/x.exe";
  EXPECT_EQ(editor.EndResourceUpdate(blocked.c_str()), 0);
  // Only the start of the text is compared, since the code at its end depends on the system. rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(std::string(editor.errorText())
                .rfind("Cannot open output file for resource update. Error code: ", 0),
            0u)
      << editor.errorText();
}

}  // namespace
