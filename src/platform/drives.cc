// DOS drives on the host: each letter's host directory (MOXLAR_DRIVE_X,
// C: the host root by default, the host drive of that letter on Windows),
// and the current drive and directory, found from the host working
// directory by the longest mapped prefix.
#include <cstring>
#include <string>

#include "platform/host.h"

namespace dos {
namespace host {

namespace {

// The host directory that the text of drive d's variable names (null: no
// variable), or "" for none. What each text came to is kept for the run:
// making a path canonical asks the host about each of its components.
const std::string& dirnamed(int d, const char* text) {
  // Empty to begin with, which is what an empty text comes to.
  struct Known {
    std::string text;
    std::string dir;
  };
  static Known known[26];
  static Known fallback[26];
  static bool looked[26];
  const std::string* dir = nullptr;
  if (text != nullptr) {
    Known& k = known[d];
    if (k.text != text) {
      k.text = text;
      k.dir = canonicaldir(text);
    }
    dir = &k.dir;
  }
  if (dir != nullptr && !dir->empty()) return *dir;
  if (!looked[d]) {
    looked[d] = true;
    fallback[d].dir = hostdrive(d);
  }
  return fallback[d].dir;
}

}  // namespace

// The host working directory as first read, or "" before that (or after
// the read failed, so that it is tried again).
static std::string& workdir() {
  static auto* dir = new std::string;
  return *dir;
}

static uint64_t g_workdirgen = 0;

const std::string& knownworkdir() { return workdir(); }
uint64_t workdirgen() { return g_workdirgen; }

const std::string& drivedir(int d) {
  static const std::string none;
  if (d < 0 || d >= 26) return none;
  // What a drive's text came to, while the variables are what they were:
  // every name with a drive letter asks.
  struct Known {
    uint64_t gen = 0;
    const std::string* dir = nullptr;
  };
  static Known known[26];
  const char* text = drivevar(d);
  const uint64_t gen = drivevarsgen();
  Known& k = known[d];
  if (k.dir == nullptr || k.gen != gen) k = Known{gen, &dirnamed(d, text)};
  return *k.dir;
}

namespace {

// The answer of currentdrive() and what it came from: every relative name
// asks for it, and the working directory and the drive variables seldom
// change within a run.
struct Current {
  bool valid = false;
  uint64_t gen = 0;  // drivevarsgen() then
  std::string cwd;
  bool set[26] = {};
  std::string texts[26];
  int best = -1;
  std::string rest;
  const std::string* root = nullptr;  // the best drive's directory
  // The current directory in DOS form (C:\WORK), made when first asked
  // (empty before): every name completed asks for it.
  char dos[128] = "";

  bool holds(const std::string& now, const char* const (&vars)[26]) const {
    if (!valid || cwd != now) return false;
    for (int d = 0; d < 26; ++d)
      if ((vars[d] != nullptr) != set[d] || (set[d] && texts[d] != vars[d])) return false;
    return true;
  }
};

Current& current() {
  static auto* c = new Current;
  return *c;
}

// The current drive and directory, found again where the working
// directory or the drive variables changed; null when the working
// directory cannot be had.
Current* currentstate() {
  std::string& cwd = workdir();
  if (cwd.empty() && !workingdir(cwd)) return nullptr;
  Current& known = current();
  const uint64_t vargen = drivevarsnow();
  if (known.valid && known.gen == vargen && known.cwd == cwd) return &known;
  const char* texts[26];
  drivevars(texts);
  if (known.holds(cwd, texts)) {
    known.gen = drivevarsgen();
    known.root = known.best >= 0 ? &dirnamed(known.best, texts[known.best]) : nullptr;
    return &known;
  }
  int best = -1;
  size_t bestlen = 0;
  for (int d = 0; d < 26; ++d) {
    const std::string& dir = dirnamed(d, texts[d]);
    if (dir.empty()) continue;
    // The root holds everything; other directories must end at a
    // component boundary of the working directory.
    size_t len = dir == "/" ? 0 : dir.size();
    if (holdsdir(dir, cwd) && (best < 0 || len > bestlen)) {
      best = d;
      bestlen = len;
    }
  }
  known.valid = false;
  known.gen = drivevarsgen();
  known.cwd = cwd;
  for (int d = 0; d < 26; ++d) {
    known.set[d] = texts[d] != nullptr;
    known.texts[d] = texts[d] != nullptr ? texts[d] : "";
  }
  known.best = best;
  known.rest = best >= 0 ? cwd.substr(bestlen) : "";
  known.root = best >= 0 ? &dirnamed(best, texts[best]) : nullptr;
  known.dos[0] = '\0';
  known.valid = true;
  return &known;
}

}  // namespace

int currentdrive(const std::string** rest, const std::string** root) {
  const Current* known = currentstate();
  if (known == nullptr) return -1;
  if (known->best >= 0 && rest) *rest = &known->rest;
  if (known->best >= 0 && root) *root = known->root;
  return known->best;
}

}  // namespace host

void forgetcwd() {
  host::workdir().clear();
  ++host::g_workdirgen;
  // A test that changes directories removes those it made.
  host::dropwatches();
}

bool getcwd(char* buf, size_t size) {
  host::Current* known = host::currentstate();
  if (known == nullptr || known->best < 0 || size == 0) return false;
  const std::string& rest = known->rest;
  const size_t from = !rest.empty() && rest[0] == '/' ? 1 : 0;
  const size_t len = 3 + rest.size() - from;
  if (len + 1 > size) return false;
  if (known->dos[0] != '\0') {
    std::memcpy(buf, known->dos, len + 1);
    return true;
  }
  buf[0] = char('A' + known->best);
  buf[1] = ':';
  buf[2] = '\\';
  char* out = buf + 3;
  for (size_t i = from; i < rest.size(); ++i) *out++ = rest[i] == '/' ? '\\' : host::upper(rest[i]);
  *out = '\0';
  if (len + 1 <= sizeof known->dos) std::memcpy(known->dos, buf, len + 1);
  return true;
}

}  // namespace dos
