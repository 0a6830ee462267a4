/*
 * Returns names unchanged, with a null name read as empty.
 */
#include "os/file_name.h"

namespace os {

std::string normalFileName(const char* name) { return name ? name : ""; }

std::string fileNameKey(const std::string& name) { return name; }

}  // namespace os
