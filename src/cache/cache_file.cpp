#include "cache/cache_file.h"

namespace tna::cache {

base::Expected<platform::File> OpenCacheFile(const std::string& path, platform::File::Mode mode,
                                             unsigned perm) {
  auto file = platform::File::OpenRegular(path, mode, perm);
  if (!file && file.error().kind() == base::ErrorKind::kNotRegularFile)
    return base::Fail(
        base::Error("cache path is not a regular file: " + path, base::ErrorKind::kNotRegularFile));
  return file;
}

}  // namespace tna::cache
