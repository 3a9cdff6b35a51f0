// DOS names on the host: drive letters map to host directories
// (MOXLAR_DRIVE_X, C: the host root by default), components match host
// entries regardless of letter case or else by their 8.3 forms, a name
// that stood for a host entry earlier in the run keeps that entry's
// spelling when it is made again, and the DOS device names stand for
// devices in any directory.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace dos {
namespace host {

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool isdir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A canonical absolute directory, or "" when the text names none.
std::string canonical(const char* path) {
  if (!path || path[0] != '/') return "";
  char buf[PATH_MAX];
  if (!::realpath(path, buf)) return "";
  if (!isdir(buf)) return "";
  return buf;
}

std::string upperall(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = upper(c);
  return out;
}

// What the entries of one host directory stand for, by their names in
// upper case: the first host spelling in byte order. Kept from one name to
// the next so that a folder of thousands of files is read once rather than
// once per name (extracting every module of a library creates one file per
// module there). A listing is reused only while the directory is unchanged
// and only when it was read at least a second after the directory last
// changed, so a change in the same clock tick as the reading is never
// missed. A file the program creates right after its name was looked up is
// added to the listing, which stays current that way.
struct Listing {
  struct stat stamp {};
  bool trusted = false;
  unsigned long seen = 0;  // the resolution that last read or checked it
  std::unordered_map<std::string, std::string> byletters;
  // By their 8.3 forms in upper case: the first host spelling in byte order
  // and how many entries have that form.
  struct Short {
    std::string name;
    int count = 0;
  };
  std::unordered_map<std::string, Short> byshort;
};

unsigned long g_resolution = 0;  // counts the names resolved

std::unordered_map<std::string, Listing>& listings() {
  static auto* all = new std::unordered_map<std::string, Listing>;
  return *all;
}

bool samestamp(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// True when the directory's last change lies a clear second in the past.
bool settled(const struct stat& st) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return st.st_mtim.tv_sec + 1 < now.tv_sec && st.st_ctim.tv_sec + 1 < now.tv_sec;
}

// The 8.3 form of a name: the characters before its first point cut to 8,
// those after it cut to 3, a further point and what follows it dropped.
std::string shortform(const std::string& name) {
  size_t point = name.find('.');
  if (point == std::string::npos) return name.substr(0, 8);
  std::string ext = name.substr(point + 1);
  ext.resize(std::min<size_t>(std::min(ext.find('.'), ext.size()), 3));
  std::string form = name.substr(0, std::min<size_t>(point, 8));
  if (!ext.empty()) form += "." + ext;
  return form;
}

void addentry(Listing& l, const std::string& name) {
  if (name == "." || name == "..") return;
  auto [at, fresh] = l.byletters.emplace(upperall(name), name);
  if (!fresh && at->second == name) return;  // known already
  if (!fresh && name < at->second) at->second = name;
  Listing::Short& same = l.byshort[upperall(shortform(name))];
  if (same.count == 0 || name < same.name) same.name = name;
  ++same.count;
}

// The host spellings that DOS names have stood for in this run, by host
// directory and DOS component in upper case: the rebuild renames the
// library away and makes it anew, and the new file must be found by the
// same host name as the old (a Makefile names mylib.lib, not MYLIB.LIB).
std::unordered_map<std::string, std::string>& spellings() {
  static auto* all = new std::unordered_map<std::string, std::string>;
  return *all;
}

std::string spellingkey(const std::string& dir, const std::string& comp) {
  return dir + '\0' + upperall(comp);
}

// A host entry that comp stands for, remembered.
const std::string& found(const std::string& dir, const std::string& comp,
                         const std::string& entry) {
  spellings()[spellingkey(dir, comp)] = entry;
  return entry;
}

// The key of a directory: "/" for the root, else its path.
std::string dirkey(const std::string& dir) { return dir.empty() ? "/" : dir; }

// The directory part and the last component of a host path.
std::pair<std::string, std::string> splitpath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"/", path};
  return {dirkey(path.substr(0, slash)), path.substr(slash + 1)};
}

// The host entry of directory dir that the DOS component comp stands for:
// the exact spelling if present, else the first case-insensitive match in
// byte order, else the host spelling it stood for earlier in the run (made
// anew under it), else the entry that comp's 8.3 form names (an entry spelt
// so in any case, or else the only entry whose own 8.3 form it is). A name
// that matches nothing is made in its 8.3 form as spelt (so new files are
// upper case).
std::string matchentry(const std::string& dir, const std::string& comp) {
  struct stat st;
  const std::string key = dirkey(dir);
  if (::lstat((dir + "/" + comp).c_str(), &st) == 0) return found(key, comp, comp);
  // Taken before the entries are read: a change while they are read then
  // shows as a different stamp next time.
  if (::stat(key.c_str(), &st) != 0) return shortform(comp);
  Listing& l = listings()[key];
  if (!l.trusted || !samestamp(l.stamp, st)) {
    l.byletters.clear();
    l.byshort.clear();
    l.stamp = st;
    l.trusted = settled(st);
    if (DIR* d = ::opendir(key.c_str())) {
      while (struct dirent* e = ::readdir(d)) addentry(l, e->d_name);
      ::closedir(d);
    }
  }
  l.seen = g_resolution;
  auto same = l.byletters.find(upperall(comp));
  if (same != l.byletters.end()) return found(key, comp, same->second);
  // The entry that the name stood for is gone (the rebuild renamed it
  // away): its spelling, not another file of a like 8.3 form, is what the
  // name is made as again.
  auto earlier = spellings().find(spellingkey(key, comp));
  if (earlier != spellings().end()) return earlier->second;
  const std::string form = shortform(comp);
  const std::string upform = upperall(form);
  if (form != comp) {
    same = l.byletters.find(upform);
    if (same != l.byletters.end()) return found(key, comp, same->second);
  }
  auto cut = l.byshort.find(upform);
  if (cut != l.byshort.end() && cut->second.count == 1)
    return found(key, comp, cut->second.name);
  return form;
}

// Splits a host path "/a/b" (or "") into its components.
std::vector<std::string> components(const std::string& rest) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) out.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

void created(const std::string& path) {
  auto [dir, name] = splitpath(path);
  auto found = listings().find(dir);
  if (found == listings().end()) return;
  Listing& l = found->second;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0 && samestamp(l.stamp, st)) return;  // it existed
  // Only a listing checked while this very name was resolved is known to
  // hold everything else that the directory holds now.
  if (l.seen != g_resolution || ::stat(dir.c_str(), &st) != 0) {
    listings().erase(found);
    return;
  }
  addentry(l, name);
  l.stamp = st;
  l.trusted = true;
}

void changed(const std::string& path) { listings().erase(splitpath(path).first); }

std::string drivedir(int d) {
  if (d < 0 || d >= 26) return "";
  char var[] = "MOXLAR_DRIVE_X";
  var[sizeof var - 2] = char('A' + d);
  std::string dir = canonical(::getenv(var));
  if (dir.empty() && d == 2) return "/";
  return dir;
}

int currentdrive(std::string* rest) {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return -1;
  std::string cwd = buf;
  int best = -1;
  size_t bestlen = 0;
  for (int d = 0; d < 26; ++d) {
    std::string dir = drivedir(d);
    if (dir.empty()) continue;
    // The root holds everything; other directories must end at a
    // component boundary of the working directory.
    size_t len = dir == "/" ? 0 : dir.size();
    bool holds = dir == "/" || (cwd.compare(0, len, dir) == 0 &&
                                (cwd.size() == len || cwd[len] == '/'));
    if (holds && (best < 0 || len > bestlen)) {
      best = d;
      bestlen = len;
    }
  }
  if (best >= 0 && rest) *rest = cwd.substr(bestlen);
  return best;
}

Kind devicekind(const char* dosname) {
  const char* last = dosname;
  for (const char* p = dosname; *p; ++p)
    if (*p == '\\' || *p == '/' || (*p == ':' && p == dosname + 1)) last = p + 1;
  std::string base;
  for (const char* p = last; *p && *p != '.'; ++p) base += upper(*p);
  // DOS also takes a device name with its colon ("PRN:").
  if (!base.empty() && base.back() == ':') base.pop_back();
  if (base == "NUL") return Kind::Nul;
  if (base == "CON") return Kind::Con;
  if (base == "PRN" || base == "LPT1" || base == "LPT2" || base == "LPT3") return Kind::Prn;
  if (base == "AUX" || base == "COM1" || base == "COM2" || base == "COM3" || base == "COM4")
    return Kind::Aux;
  return Kind::File;
}

Resolved resolve(const char* dosname) {
  ++g_resolution;
  Resolved r;
  if (pinnedname(dosname, r)) return r;
  std::string cwdrest;
  int current = currentdrive(&cwdrest);
  const char* p = dosname;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    r.drive = upper(p[0]) - 'A';
    p += 2;
  } else {
    r.drive = current >= 0 ? current : 2;
  }
  r.kind = devicekind(dosname);
  if (r.kind != Kind::File) return r;

  std::string root = drivedir(r.drive);
  if (root.empty()) {
    r.mapped = false;
    return r;
  }
  // The components below the drive's host directory, as host names, so
  // that ".." can never climb above it.
  std::vector<std::string> stack;
  bool absolute = *p == '\\' || *p == '/';
  if (!absolute && r.drive == current) stack = components(cwdrest);
  std::string comp;
  auto base = [&]() {
    std::string dir = root == "/" ? "" : root;
    for (const auto& c : stack) dir += "/" + c;
    return dir;
  };
  auto take = [&]() {
    if (comp.empty() || comp == ".") {
    } else if (comp == "..") {
      if (!stack.empty()) stack.pop_back();
    } else {
      stack.push_back(matchentry(base(), comp));
    }
    comp.clear();
  };
  for (; *p; ++p) {
    if (*p == '\\' || *p == '/')
      take();
    else
      comp += *p;
  }
  take();
  r.path = base();
  if (r.path.empty()) r.path.push_back('/');  // not = "/": GCC 12 warns falsely (restrict)
  return r;
}

}  // namespace host

bool isdevice(const char* dosname) { return host::devicekind(dosname) != host::Kind::File; }

bool samename(const char* a, const char* b) {
  auto last = [](const char* name) {
    const char* part = name;
    for (const char* p = name; *p; ++p)
      if (*p == '\\' || *p == '/' || (*p == ':' && p == name + 1)) part = p + 1;
    return host::upperall(host::shortform(part));
  };
  return last(a) == last(b);
}

bool getcwd(char* buf, size_t size) {
  std::string rest;
  int d = host::currentdrive(&rest);
  if (d < 0 || size == 0) return false;
  std::string form;
  form += char('A' + d);
  form += ":\\";
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i == 0 && rest[i] == '/') continue;
    char c = rest[i];
    form += c == '/' ? '\\' : host::upper(c);
  }
  if (form.size() + 1 > size) return false;
  std::memcpy(buf, form.c_str(), form.size() + 1);
  return true;
}

}  // namespace dos
