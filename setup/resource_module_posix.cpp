/*
 * Serves resource lookups by parsing a PE file on demand, with one path shared by the whole
 * process standing for the running program. Opening only copies a path, so a later change of the
 * setting does not reach an object already opened. A lookup reads the headers, section and
 * resource tree afresh, then keeps the blob's bytes in the object.
 */
#include <mutex>

#include "os/error.h"
#include "os/file.h"
#include "setup/resource_module.h"

namespace {
std::mutex pathLock;
// A function-local static is built on first use, so a setter that runs during static
// initialisation still finds it. Callers hold pathLock.
std::string& selfPath() {
  static std::string path;
  return path;
}
}  // namespace

void SetResourceModulePath(const char* path) {
  std::lock_guard<std::mutex> guard(pathLock);
  selfPath() = path ? path : "";
}

ResourceModule::~ResourceModule() = default;

void ResourceModule::openSelf() {
  std::lock_guard<std::mutex> guard(pathLock);
  path_ = selfPath();
  opened_ = true;
}

void ResourceModule::openFile(const char* path) {
  path_ = path ? path : "";
  opened_ = true;
}

bool ResourceModule::isNull() const { return path_.empty(); }

bool ResourceModule::fileName(std::string* out) const {
  if (path_.empty()) {
    os::setLastError(os::kErrFileNotFound);
    return false;
  }
  *out = path_;
  return true;
}

ResourceModule::Find ResourceModule::find(const pe::ResourceKey& name, const pe::ResourceKey& type,
                                          const uint8_t** bytes, uint32_t* size) {
  os::File file;
  if (path_.empty() || !file.open(path_.c_str(), os::File::Mode::kRead)) return Find::kNotFound;
  pe::FileSource source(file);
  pe::Headers headers;
  pe::SectionExtent section;
  if (pe::ReadHeaders(source, &headers) != pe::HeaderResult::kOk ||
      !pe::LocateSection(headers, pe::FindResourceSection(headers), source.size(), &section))
    return Find::kNotFound;
  auto root = pe::ParseResourceTree(source, section);
  const pe::ResourceDataEntry* data = root ? pe::LookUpResource(*root, name, type) : nullptr;
  if (!data) return Find::kNotFound;
  // Entries that share a blob share one buffer. Map nodes do not move on insertion, so pointers
  // handed out earlier stay valid.
  auto key = std::make_pair(data->offsetToData, data->size);
  auto it = loaded_.find(key);
  if (it == loaded_.end()) {
    std::vector<uint8_t> buffer(data->size);
    if (data->size && !source.readAt(pe::DataFileOffset(section, *data), buffer.data(), data->size))
      return Find::kLoadFailed;
    it = loaded_.emplace(key, std::move(buffer)).first;
  }
  *size = data->size;
  // data() of an empty vector may be null; a zero-size resource still gets a usable pointer.
  static const uint8_t kEmpty = 0;
  *bytes = it->second.empty() ? &kEmpty : it->second.data();
  return Find::kOk;
}

bool ResourceModule::exists(const pe::ResourceKey& name, const pe::ResourceKey& type) {
  const uint8_t* bytes;
  uint32_t size;
  return find(name, type, &bytes, &size) == Find::kOk;
}
