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
  const char* dirend = p;
  for (const char* q = p; q < end; ++q)
    if (*q == '\\' || *q == '/') dirend = q + 1;
  part(dir, MAXDIR, p, size_t(dirend - p));
  const char* point = end;
  for (const char* q = dirend; q < end; ++q)
    if (*q == '.') point = q;
  part(name, MAXFILE, dirend, size_t(point - dirend));
  part(ext, MAXEXT, point, size_t(end - point));
}

}  // namespace dos
