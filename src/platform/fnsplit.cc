// The split of a file name into drive, directory, base name and extension,
// each cut to its DOS length.
#include <cstring>

#include "platform/platform.h"

namespace dos {

namespace {

constexpr size_t LOOKED_AT = 80;  // characters of a name that count

void part(char* out, size_t limit, const char* from, size_t len) {
  if (!out) return;
  if (len > limit - 1) len = limit - 1;
  std::memcpy(out, from, len);
  out[len] = '\0';
}

}  // namespace

void fnsplit(const char* path, char* drive, char* dir, char* name, char* ext) {
  while (*path == ' ') ++path;
  size_t len = strnlen(path, LOOKED_AT);
  const char* end = path + len;
  const char* p = path;
  if (len >= 2 && p[1] == ':') {
    part(drive, MAXDRIVE, p, 2);
    p += 2;
  } else {
    part(drive, MAXDRIVE, p, 0);
  }
  // The directory ends behind the last separator, the base name at the
  // last point behind it: both found in one pass from the end.
  const char* dirend = end;
  const char* point = nullptr;
  while (dirend > p && dirend[-1] != '\\' && dirend[-1] != '/') {
    --dirend;
    if (*dirend == '.' && point == nullptr) point = dirend;
  }
  if (point == nullptr) point = end;
  part(dir, MAXDIR, p, size_t(dirend - p));
  part(name, MAXFILE, dirend, size_t(point - dirend));
  part(ext, MAXEXT, point, size_t(end - point));
}

}  // namespace dos
