#pragma once
// Finds and extracts the resources of the program's own file, and writes a copy
// of that file whose resource section is rebuilt without the removed entries.
// Used by the install flow's worker thread only. Operations return 1 on
// success and 0 on failure, with the reason in errorText() and errorCode().
// The source file is only ever read.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pe/pe_resources.h"
#include "os/file.h"
#include "setup/extract_progress.h"
#include "setup/resource_module.h"

using pe::ResourceDataEntry;
using pe::ResourceEntry;
using pe::ResourceKey;
using pe::ResourceNode;

class ResourceEditor {
 public:
  static constexpr size_t kErrorTextSize = 256;

  // The running program (on POSIX the file set by SetResourceModulePath).
  // Opens and parses it at once; the outcome is left in errorText().
  ResourceEditor();
  // A PE file on disk treated as the module (tools, tests).
  explicit ResourceEditor(const char* modulePath);
  ~ResourceEditor();
  ResourceEditor(const ResourceEditor&) = delete;
  ResourceEditor& operator=(const ResourceEditor&) = delete;

  int BeginResourceUpdate();
  // With a parsed tree: FindEntry(name, or type when name is null); without
  // one, the system's lookup of name and type in the module.
  int HasResource(const ResourceKey& name, const ResourceKey& type);
  // Size of the entry's own data plus that of its subtree's kept entries.
  uint32_t ResourceSize(const ResourceKey& name);
  // The resource's bytes in the module (valid as long as the editor), or null.
  const uint8_t* ExtractResource(const ResourceKey& name, const ResourceKey& type, uint32_t* size);
  // Writes the resource to path in chunks, sending one progress message per
  // chunk when the record names a window (progress may be null).
  int ExtractResourceToFile(const ResourceKey& name, const char* path, ExtractProgress* progress,
                            const ResourceKey& type = "MORVANE");

  // Yields the entries of a type's subdirectory that are not removed.
  class EntryIterator {
   public:
    explicit EntryIterator(ResourceEntry* typeEntry);
    ResourceEntry* Next();  // null at the end

   private:
    ResourceNode* node_;
    size_t index_ = 0;
  };
  // Entries of the type's subdirectory, removed ones included.
  static uint32_t CountEntries(const ResourceEntry* typeEntry);

  int PrepareResourceUpdate();
  int RemoveResource(const ResourceKey& name);
  // Writes the new program file; one call per editor (header fields are
  // adjusted in the editor's copies).
  int EndResourceUpdate(const char* outputPath);
  uint32_t ComputeShrink(uint32_t fileAlignment);
  // Bytes written, 0 on failure with root()->step at the failed step.
  uint32_t WriteResourceSection(os::File& output, uint32_t fileAlignment);

  // Bytes of the program file that was opened; 0 when none is open.
  uint64_t ModuleFileSize() const { return source_ ? source_->size() : 0; }
  const char* errorText() const { return errorText_; }
  int errorCode() const { return errorCode_; }
  ResourceNode* root() const { return root_.get(); }
  const pe::Headers& headers() const { return headers_; }

 private:
  void setError(int code, const char* format, ...);
  bool readAt(uint64_t offset, void* buffer, uint32_t n);
  bool copyRange(os::File& output, uint64_t from, uint64_t count, uint64_t* written);
  bool writePadding(os::File& output, uint32_t count);

  ResourceModule module_;
  char errorText_[kErrorTextSize] = {};
  int errorCode_ = 0;
  pe::Headers headers_;
  int resourceSection_ = -1;
  pe::SectionExtent extent_;
  os::File file_;
  std::unique_ptr<pe::FileSource> source_;
  std::unique_ptr<ResourceNode> root_;
};
