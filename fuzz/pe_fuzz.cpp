// PE files are untrusted (downloaded program files are read for their
// version): the header and resource-tree parse, the lookups, the version read
// and a rewrite of whatever parses must never read or write out of bounds,
// loop or allocate beyond the input.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/pe/ov_file_object.h"
#include "core/pe/pe_resources.h"
#include "setup/resource_editor.h"

namespace {

std::string TempPath(const char* what) {
  const char* dir = getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/mv-pe-fuzz-" + std::to_string(getpid()) + "-" +
         what;
}

void Rewrite(const uint8_t* data, size_t size) {
  static const std::string in = TempPath("in.exe"), out = TempPath("out.exe");
  FILE* f = fopen(in.c_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
  {
    ResourceEditor editor(in.c_str());
    if (editor.root() && !editor.root()->entries.empty()) {
      // Remove the first name of the first type (or the type itself).
      const ResourceEntry& type = editor.root()->entries[0];
      const ResourceEntry* victim = &type;
      if (type.subdirectory && !type.subdirectory->entries.empty())
        victim = &type.subdirectory->entries[0];
      if (victim->isNamed())
        editor.RemoveResource(victim->name.c_str());
      else
        editor.RemoveResource(static_cast<int>(victim->id()));
      editor.EndResourceUpdate(out.c_str());
      editor.ResourceSize("MORVANE");
    }
  }
  OVFileObject file(in.c_str());
  file.LoadVersionInfo();
  file.GetVersionKey();
  unlink(in.c_str());
  unlink(out.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pe::MemorySource source(data, size);
  pe::Headers headers;
  if (pe::ReadHeaders(source, &headers) != pe::HeaderResult::kOk) return 0;
  pe::SectionExtent section;
  if (!pe::LocateSection(headers, pe::FindResourceSection(headers), source.size(), &section))
    return 0;
  auto root = pe::ParseResourceTree(source, section);
  if (root) {
    root->FindEntry("README.TXT");
    root->FindEntry(1033);
    pe::LookUpResource(*root, "MVMAIN.DLL", "MORVANE");
    pe::LookUpResource(*root, "#1", 16);
  }
  std::vector<uint8_t> block;
  if (pe::ReadVersionResource(source, &block)) {
    size_t at = 0;
    pe::FindFixedFileInfo(block.data(), block.size(), &at);
  }
  if (root) Rewrite(data, size);
  return 0;
}
