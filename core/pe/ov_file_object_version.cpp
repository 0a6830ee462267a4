/*
 * Loads version data through the system's reader where there is one and otherwise through the
 * project's PE parser; either way fixedInfo_ ends up pointing into versionData_.
 */
#include "core/pe/ov_file_object.h"
#include "core/pe/pe_format.h"
#include "core/pe/pe_resources.h"
#include "os/file.h"
#include "os/version_info.h"

void OVFileObject::LoadVersionInfo() {
  if (path_.GetLength() == 0) return;
  size_t at = 0;
  // A failure of the system's reader is final: the parser is not tried after it.
  if (os::kSystemReadsVersionInfo) {
    size_t length = 0;
    if (!os::readVersionInfo(path_.GetCString(), &versionData_, &at, &length) ||
        length < pe::kFixedFileInfoSize)
      return;
    fixedInfo_ = versionData_.data() + at;
    return;
  }
  os::File file;
  if (!file.open(path_.GetCString(), os::File::Mode::kRead)) return;
  pe::FileSource source(file);
  std::vector<uint8_t> block;
  if (!pe::ReadVersionResource(source, &block)) return;
  // Moved before the search, so that the pointer refers to the member's storage.
  versionData_ = std::move(block);
  if (pe::FindFixedFileInfo(versionData_.data(), versionData_.size(), &at))
    fixedInfo_ = versionData_.data() + at;
}
