/*
 * Fills the version data by parsing the file's resources directly, leaving the object unchanged if
 * the file can't be opened or has no readable version resource.
 */
#include "core/pe/ov_file_object.h"
#include "core/pe/pe_resources.h"
#include "os/file.h"

void OVFileObject::LoadVersionInfo() {
  if (path_.GetLength() == 0) return;
  os::File file;
  if (!file.open(path_.GetCString(), os::File::Mode::kRead)) return;
  pe::FileSource source(file);
  std::vector<uint8_t> block;
  if (!pe::ReadVersionResource(source, &block)) return;
  size_t at = 0;
  // Moved before the search, so that fixedInfo_ points into storage the object owns.
  versionData_ = std::move(block);
  if (pe::FindFixedFileInfo(versionData_.data(), versionData_.size(), &at))
    fixedInfo_ = versionData_.data() + at;
}
