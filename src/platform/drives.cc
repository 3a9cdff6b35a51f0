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
  return dirnamed(d, drivevar(d));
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

  bool holds(const std::string& now, const char* const (&vars)[26], uint64_t vargen) const {
    if (!valid || cwd != now) return false;
    if (vargen == gen) return true;
    for (int d = 0; d < 26; ++d)
      if ((vars[d] != nullptr) != set[d] || (set[d] && texts[d] != vars[d])) return false;
    return true;
  }
};

Current& current() {
  static auto* c = new Current;
  return *c;
}

}  // namespace

int currentdrive(const std::string** rest, const std::string** root) {
  std::string& cwd = workdir();
  if (cwd.empty() && !workingdir(cwd)) return -1;
  const char* texts[26];
  drivevars(texts);
  const uint64_t vargen = drivevarsgen();
  Current& known = current();
  if (known.holds(cwd, texts, vargen)) {
    if (known.best >= 0 && rest) *rest = &known.rest;
    if (known.best >= 0 && root) *root = &dirnamed(known.best, texts[known.best]);
    return known.best;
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
  known.gen = vargen;
  known.cwd = cwd;
  for (int d = 0; d < 26; ++d) {
    known.set[d] = texts[d] != nullptr;
    known.texts[d] = texts[d] != nullptr ? texts[d] : "";
  }
  known.best = best;
  known.rest = best >= 0 ? cwd.substr(bestlen) : "";
  known.valid = true;
  if (best >= 0 && rest) *rest = &known.rest;
  if (best >= 0 && root) *root = &dirnamed(best, texts[best]);
  return best;
}

}  // namespace host

void forgetcwd() {
  host::workdir().clear();
  ++host::g_workdirgen;
  // A test that changes directories removes those it made.
  host::dropwatches();
}

bool getcwd(char* buf, size_t size) {
  const std::string* known = nullptr;
  int d = host::currentdrive(&known);
  if (d < 0 || size == 0) return false;
  const std::string& rest = *known;
  // Written in place: every name completed asks for it.
  const size_t from = !rest.empty() && rest[0] == '/' ? 1 : 0;
  const size_t len = 3 + rest.size() - from;
  if (len + 1 > size) return false;
  buf[0] = char('A' + d);
  buf[1] = ':';
  buf[2] = '\\';
  char* out = buf + 3;
  for (size_t i = from; i < rest.size(); ++i) *out++ = rest[i] == '/' ? '\\' : host::upper(rest[i]);
  *out = '\0';
  return true;
}

}  // namespace dos
