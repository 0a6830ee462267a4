/*
 * Opens a program file, parses its resource section into a tree and extracts resources. The tree
 * answers questions about entries and sizes, while the bytes come from the module's own lookup, so
 * extraction does not depend on the parse. Both constructors set up module_ before
 * BeginResourceUpdate, which asks it for the file's name. Failures leave a code and a text that
 * later successes here do not clear.
 */
#include "setup/resource_editor.h"

#include <cstdarg>

#include "core/base/debug_log.h"
#include "os/error.h"
#include "os/format.h"

ResourceEditor::ResourceEditor() {
  module_.openSelf();
  BeginResourceUpdate();
}

ResourceEditor::ResourceEditor(const char* modulePath) {
  module_.openFile(modulePath);
  BeginResourceUpdate();
}

ResourceEditor::~ResourceEditor() = default;

// Callers that print the system's code save it in a local first, so that the text and errorCode_
// show the same number.
void ResourceEditor::setError(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  os::formatMessage(errorText_, sizeof errorText_, format, args);
  va_end(args);
  errorCode_ = code;
}

bool ResourceEditor::readAt(uint64_t offset, void* buffer, uint32_t n) {
  return source_ && source_->readAt(offset, buffer, n);
}

// Works in locals and fills the members only at the end, so a failed call leaves the editor
// unchanged and may be repeated. After a success, file_ is open and further calls are refused.
int ResourceEditor::BeginResourceUpdate() {
  if (file_.isOpen()) {
    setError(1, "Being Resource Update already called.");
    return 0;
  }
  std::string path;
  if (!module_.fileName(&path)) {
    int code = os::lastError();
    setError(code, "Could not get module name. Error code %d", code);
    return 0;
  }
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) {
    int code = os::lastError();
    setError(code, "Could not open exe file for reading. Error code %d", code);
    return 0;
  }
  auto source = std::make_unique<pe::FileSource>(file);
  pe::Headers headers;
  if (pe::ReadHeaders(*source, &headers) != pe::HeaderResult::kOk) {
    setError(1, "Could not read the executable's headers.");
    DebugLog("%s: %s", path.c_str(), errorText_);
    return 0;
  }
  int index = pe::FindResourceSection(headers);
  if (index < 0) {
    setError(1, "Could not find resource section in executable.");
    return 0;
  }
  pe::SectionExtent extent;
  std::unique_ptr<ResourceNode> root;
  if (pe::LocateSection(headers, index, source->size(), &extent))
    root = pe::ParseResourceTree(*source, extent);
  // A section that can't be located and a tree that can't be parsed both end here, since root
  // stays null in either case.
  if (!root) {
    setError(1, "Could not load resource section in executable.");
    DebugLog("%s: %s", path.c_str(), errorText_);
    return 0;
  }
  file_ = std::move(file);
  // A new source is needed: the one used for parsing was built on the local file, which has just
  // been moved from.
  source_ = std::make_unique<pe::FileSource>(file_);
  headers_ = std::move(headers);
  resourceSection_ = index;
  extent_ = extent;
  root_ = std::move(root);
  return 1;
}

// With a tree, a given name is looked up alone and the type plays no part; the type counts only
// when the name is null or there is no tree.
int ResourceEditor::HasResource(const ResourceKey& name, const ResourceKey& type) {
  if (module_.isNull()) return 0;
  if (root_) return root_->FindEntry(name.isNull() ? type : name) != nullptr;
  return module_.exists(name, type);
}

namespace {
// Adds up data sizes down the tree. The removed mark is checked on children only, so an entry
// asked for directly counts even when it is removed itself.
uint32_t subtreeSize(const ResourceEntry& e) {
  uint32_t size = e.dataEntry ? e.dataEntry->size : 0;
  if (e.subdirectory)
    for (const ResourceEntry& child : e.subdirectory->entries)
      if (!child.removed) size += subtreeSize(child);
  return size;
}
}  // namespace

// 0 means no tree, no such entry or no data; the caller can't tell which.
uint32_t ResourceEditor::ResourceSize(const ResourceKey& name) {
  const ResourceEntry* e = root_ ? root_->FindEntry(name) : nullptr;
  return e ? subtreeSize(*e) : 0;
}

// *size is written only on success, so check the pointer before using it.
const uint8_t* ResourceEditor::ExtractResource(const ResourceKey& name, const ResourceKey& type,
                                               uint32_t* size) {
  const uint8_t* bytes = nullptr;
  uint32_t n = 0;
  switch (module_.find(name, type, &bytes, &n)) {
    case ResourceModule::Find::kOk:
      *size = n;
      return bytes;
    case ResourceModule::Find::kNotFound:
      setError(1, "Cannot find named resource to extract.");
      break;
    case ResourceModule::Find::kLoadFailed: {
      int code = os::lastError();
      setError(code, "Could not load resource into memory. Error code %d", code);
      break;
    }
    case ResourceModule::Find::kLockFailed: {
      int code = os::lastError();
      setError(code, "Could not lock resource. Error code %d", code);
      break;
    }
  }
  return nullptr;
}

// The resource is fetched before the file is created, so a missing one leaves an existing file at
// path untouched. A failed write leaves what was written so far.
int ResourceEditor::ExtractResourceToFile(const ResourceKey& name, const char* path,
                                          ExtractProgress* progress, const ResourceKey& type) {
  uint32_t size = 0;
  const uint8_t* bytes = ExtractResource(name, type, &size);
  if (!bytes) return 0;
  os::File out;
  if (!out.open(path, os::File::Mode::kCreateAlways)) {
    setError(os::lastError(), "Cannot open specified resource file for output.");
    return 0;
  }
  // No record, a chunk size of 0 or one larger than the resource all mean a single write. 131073
  // bytes in chunks of 65536 take three writes: 65536, 65536 and 1.
  uint32_t chunk = progress ? progress->chunkSize : 0;
  if (chunk == 0 || chunk > size) chunk = size;
  uint32_t remaining = size;
  while (remaining > 0) {
    uint32_t n = remaining < chunk ? remaining : chunk;
    if (!out.write(bytes + (size - remaining), n)) {
      int code = os::lastError();
      setError(code, "Could not write information to file. Error code %d", code);
      return 0;
    }
    if (progress && progress->window) {
      // Computed before remaining goes down, so it tells where this chunk began: 0, 65536/131073
      // and 131072/131073 in the example above. It never reaches 1, although the chunk is already
      // written when the message goes out.
      progress->fraction = static_cast<float>(static_cast<double>(size - remaining) / size);
      SendExtractProgress(progress);
    }
    remaining -= n;
  }
  return 1;
}

// A null entry or one without a subdirectory gives a null node, and Next() returns null at once.
ResourceEditor::EntryIterator::EntryIterator(ResourceEntry* typeEntry)
    : node_(typeEntry ? typeEntry->subdirectory.get() : nullptr) {}

// The pointer leads into the entries vector, so it holds only while that vector is not resized.
// Marking the returned entry as removed does not disturb the walk.
ResourceEntry* ResourceEditor::EntryIterator::Next() {
  while (node_ && index_ < node_->entries.size()) {
    ResourceEntry* e = &node_->entries[index_++];
    if (!e->removed) return e;
  }
  return nullptr;
}

uint32_t ResourceEditor::CountEntries(const ResourceEntry* typeEntry) {
  if (!typeEntry || !typeEntry->subdirectory) return 0;
  return static_cast<uint32_t>(typeEntry->subdirectory->entries.size());
}
