#pragma once

#include <string>

#include "base/error.h"
#include "platform/fs/fs.h"

namespace tna::cache {

// Opens the cache file `path` (or its twin) as File::OpenRegular does: the cache is a regular
// file or absent. Anything else is refused with "cache path is not a regular file: <path>"
// (kind kNotRegularFile), so an endless device is never read and a record is never written
// into one.
base::Expected<platform::File> OpenCacheFile(const std::string& path, platform::File::Mode mode,
                                             unsigned perm = 0);

}  // namespace tna::cache
