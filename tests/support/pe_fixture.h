#pragma once
// The PE test programs built by the test build and small helpers around them.
#include <cstdint>
#include <string>

#include "core/pe/pe_format.h"
#include "setup/resource_editor.h"
#include "tests/support/temp_dir.h"

namespace fixture {

inline const char* Stripped() { return MV_FIXTURE_STRIPPED; }  // relocations stripped
inline const char* Relocs() { return MV_FIXTURE_RELOCS; }      // a .reloc section follows .rsrc
inline std::string DataFile(const std::string& name) {
  return std::string(MV_FIXTURE_DATA) + "/" + name;
}

inline const char* const kPayload[] = {"MORVANEIM.DLL", "MVMAIN.DLL", "MVCARDS.MVD", "README.TXT"};

// The bytes of a resource as the module lookup (FindResource) sees them.
inline std::string ResourceBytes(ResourceEditor& editor, const ResourceKey& name,
                                 const ResourceKey& type) {
  uint32_t size = 0;
  const uint8_t* p = editor.ExtractResource(name, type, &size);
  return p ? std::string(reinterpret_cast<const char*>(p), size) : std::string("<missing>");
}

// File offset of entry i of a node's table.
inline uint32_t EntryOffset(const ResourceNode& node, size_t i) {
  return node.fileOffset + pe::kDirectoryTableSize +
         pe::kDirectoryEntrySize * static_cast<uint32_t>(i);
}

inline void Patch32(std::string& bytes, uint32_t offset, uint32_t value) {
  PutInt32LE(reinterpret_cast<uint8_t*>(&bytes[offset]), value);
}

}  // namespace fixture
