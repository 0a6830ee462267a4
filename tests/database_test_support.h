#pragma once
// A card database file as the loader's end-to-end tests judge it: what
// `mvdb check` says of it and the totals it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "carddb/mv_database.h"
#include "core/object/ov_const_string.h"
#include "tools/mvdb/mvdb_commands.h"

namespace loadertest {

// `mvdb check` on the file, of its structure alone when the run stopped
// before the required elements came: "ok", or the reason it gives.
inline std::string Check(const std::string& path, bool structureOnly = false) {
  std::vector<const char*> argv = {"mvdb", "check", path.c_str()};
  if (structureOnly) argv.push_back("--structure");
  std::ostringstream out, err;
  RunMvdb(static_cast<int>(argv.size()), argv.data(), out, err);
  return out.str() == "ok\n" ? "ok" : err.str();
}

// Cards, images, news and generic objects in the file.
inline std::vector<int32_t> Totals(const std::string& path) {
  OVConstString name(path.c_str());
  MVDatabase db(&name);
  EXPECT_EQ(db.Open(), 0);
  return {db.GetCardTotal(), db.GetImageTotal(), db.GetNewsTotal(), db.GetGenericTotal(-1)};
}

}  // namespace loadertest
