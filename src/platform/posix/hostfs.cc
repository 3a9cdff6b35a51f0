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
#include <new>
#include <string>
#include <vector>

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

namespace {

// The drive variables as the environment held them when last read: every
// name resolved asks for them, and the environment seldom changes within
// a run. setenv, unsetenv and putenv each change the pointer of an entry
// of the environment or the number of its entries, so a walk of the
// pointers against a copy of them tells whether anything changed without
// reading a text; the variables' own texts are compared as well, in case
// one was written over in place.
struct DriveVars {
  char** at = nullptr;         // environ when read
  std::vector<char*> entries;  // its entries then, the closing null too
  const char* texts[26] = {};
  std::string copies[26];  // what they said
  int set[26] = {};        // the drives with a variable
  int nset = 0;
  uint64_t gen = 0;  // counts the readings

  bool holds() const {
    char** env = environ;
    if (entries.empty() || at != env) return false;
    // Each entry compared is there: those before it were, and were not
    // the closing null.
    const size_t n = entries.size() - 1;
    const char* const* was = entries.data();
    // Every name resolved asks this: four at a time, each read only once
    // the one before it matched.
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
      if (env[i] != was[i] || env[i + 1] != was[i + 1] || env[i + 2] != was[i + 2] ||
          env[i + 3] != was[i + 3])
        return false;
    for (; i < n; ++i)
      if (env[i] != was[i]) return false;
    if (env[n] != nullptr) return false;
    for (int k = 0; k < nset; ++k)
      if (std::strcmp(texts[set[k]], copies[set[k]].c_str()) != 0) return false;
    return true;
  }

  // The texts are had before anything is kept: a copy that memory cuts
  // short is never taken, and the texts are whole all the same.
  void read() {
    ++gen;
    entries.clear();
    for (const char*& t : texts) t = nullptr;
    static const char prefix[] = "MOXLAR_DRIVE_";
    constexpr size_t n = sizeof prefix - 1;
    at = environ;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const char* v = *e;
      // Most variables differ at their first letter: the comparison is
      // spared for them.
      if (v[0] != 'M' || std::strncmp(v, prefix, n) != 0 || v[n] < 'A' || v[n] > 'Z' ||
          v[n + 1] != '=')
        continue;
      if (texts[v[n] - 'A'] == nullptr) texts[v[n] - 'A'] = v + n + 2;
    }
    nset = 0;
    for (int d = 0; d < 26; ++d)
      if (texts[d] != nullptr) set[nset++] = d;
    for (int d = 0; d < 26; ++d) copies[d] = texts[d] != nullptr ? texts[d] : "";
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.push_back(*e);
    entries.push_back(nullptr);
  }
};

DriveVars*& lastdrivetexts() {
  static DriveVars* known = new DriveVars;
  return known;
}

unsigned g_envheld = 0;  // the depth of holdenv()
bool g_envread = false;  // the variables were read within the hold

const DriveVars& drivetexts() {
  DriveVars* known = lastdrivetexts();
  if (g_envread) return *known;
  if (!known->holds()) {
    try {
      known->read();
    } catch (const std::bad_alloc&) {
      known->entries.clear();  // read again next time
    }
  }
  g_envread = g_envheld != 0 && !known->entries.empty();
  return *known;
}

}  // namespace

void drivevars(const char* (&texts)[26]) {
  const DriveVars& known = drivetexts();
  for (int d = 0; d < 26; ++d) texts[d] = known.texts[d];
}

const char* drivevar(int d) { return drivetexts().texts[d]; }

uint64_t drivevarsgen() { return lastdrivetexts()->gen; }

uint64_t drivevarsnow() { return drivetexts().gen; }

void holdenv(bool on) {
  if (on && g_envheld++ == 0) g_envread = false;
  if (!on && --g_envheld == 0) g_envread = false;
}

void envmaychange() { g_envread = false; }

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
