// The POSIX host's directories as the name resolver asks about them:
// canonical directories, the working directory, directory listings and
// their stamps, and the drive variables of the environment.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "platform/host.h"

namespace dos::host {

namespace {

int64_t nanos(const struct timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace

std::string canonicaldir(const char* path) {
  if (!path || path[0] != '/') return "";
  char buf[PATH_MAX];
  if (!::realpath(path, buf)) return "";
  if (!isdir(buf)) return "";
  return buf;
}

bool workingdir(std::string& dir) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return false;
  dir = buf;
  return true;
}

void drivevars(const char* (&texts)[26]) {
  // One pass over the environment rather than a search of it for each of
  // the 26 names.
  for (const char*& t : texts) t = nullptr;
  static const char prefix[] = "MOXLAR_DRIVE_";
  constexpr size_t n = sizeof prefix - 1;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const char* v = *e;
    // Most variables differ at their first letter: the comparison is
    // spared for them (every relative name asks this).
    if (v[0] != 'M' || std::strncmp(v, prefix, n) != 0 || v[n] < 'A' || v[n] > 'Z' ||
        v[n + 1] != '=')
      continue;
    if (texts[v[n] - 'A'] == nullptr) texts[v[n] - 'A'] = v + n + 2;
  }
}

const char* getvar(const char* name) { return ::getenv(name); }

std::string hostdrive(int d) { return d == 2 ? "/" : ""; }

bool holdsdir(const std::string& dir, const std::string& cwd) {
  const size_t len = dir.size();
  return dir == "/" || (cwd.compare(0, len, dir) == 0 && (cwd.size() == len || cwd[len] == '/'));
}

bool dirstamp(const std::string& path, DirStamp& st) {
  struct stat s;
  if (::stat(path.c_str(), &s) != 0) return false;
  st.id = FileId{uint64_t(s.st_dev), uint64_t(s.st_ino)};
  st.mtime = nanos(s.st_mtim);
  st.ctime = nanos(s.st_ctim);
  return true;
}

bool settled(const DirStamp& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t second = 1000000000;
  // Whole seconds, as the stamps' own clock ticks may be that coarse.
  return st.mtime / second + 1 < now.tv_sec && st.ctime / second + 1 < now.tv_sec;
}

void listdir(const std::string& path, void (*add)(void*, const char*, Entry), void* ctx) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return;
  while (struct dirent* e = ::readdir(d)) {
    Entry type = e->d_type == DT_REG       ? Entry::Regular
                 : e->d_type == DT_DIR     ? Entry::Directory
                 : e->d_type == DT_UNKNOWN ? Entry::Unknown
                                           : Entry::Other;
    add(ctx, e->d_name, type);
  }
  ::closedir(d);
}

bool isdir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace dos::host
