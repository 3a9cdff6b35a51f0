// File name completion; see fullname.h.
#include "core/fullname.h"

#include <cstring>
#include <new>
#include <string>

#include "core/breaks.h"
#include "core/names.h"
#include "core/state.h"

namespace {

// The four parts of a split name, each within its fixed limit.
struct Parts {
  char drive[dos::MAXDRIVE];
  char dir[dos::MAXDIR];
  char base[dos::MAXFILE];
  char ext[dos::MAXEXT];
};

void split(const char* name, Parts& p) { dos::fnsplit(name, p.drive, p.dir, p.base, p.ext); }

// The current directory in split form: the drive ("C:") and the directory
// with its trailing backslash ("\WORK\SUB\", or "\" at a root). Every name
// completed asks for it; the split of the last one read is kept.
void currentdir(Parts& cur) {
  char cwd[PATHSIZE + 1];
  if (!dos::getcwd(cwd, sizeof cwd)) fatal("getcwd failed, could not expand file specification\n");
  static char known[PATHSIZE + 1];  // empty, which no current directory is
  static Parts parts;
  if (std::strcmp(known, cwd) != 0) {
    // A dummy file name behind the directory lets the splitter find the
    // directory part with its trailing backslash.
    char probe[PATHSIZE + sizeof "\\root.ext"];
    std::strcpy(probe, cwd);
    std::strcat(probe, std::strlen(cwd) > 3 ? "\\root.ext" : "root.ext");
    split(probe, parts);
    std::strcpy(known, cwd);
  }
  cur = parts;
}

// The current directory without its last component: "\WORK\SUB\" gives
// "\WORK"; the root gives the empty text.
std::string parentof(const char* curdir) {
  std::string d = curdir;
  for (int cut = 0; cut < 2; ++cut) {
    size_t slash = d.rfind('\\');
    if (slash != std::string::npos) d.resize(slash);
  }
  return d;
}

// Text gathered in a buffer of the stack: a name completed is at most a
// drive, two directory parts (the current one and the name's own), a base
// and an extension.
class Text {
 public:
  Text& operator+=(const char* part) {
    const size_t n = std::strlen(part);
    std::memcpy(buf_ + len_, part, n + 1);
    len_ += n;
    return *this;
  }
  const char* c_str() const { return buf_; }
  size_t size() const { return len_; }

 private:
  char buf_[dos::MAXDRIVE + 2 * dos::MAXDIR + dos::MAXFILE + dos::MAXEXT] = "";
  size_t len_ = 0;
};

}  // namespace

bool fullname(char* name) {
  upcase(name);

  Parts given;
  split(name, given);
  Parts cur;
  currentdir(cur);

  Text result;
  result += given.drive[0] != '\0' ? given.drive : cur.drive;
  const char* dir = given.dir;
  if (dir[0] == '\0') {
    result += cur.dir;
  } else if (dir[0] == '\\') {
    result += dir;
  } else if (dir[0] == '.' && dir[1] == '.') {
    // Only one leading ".." is resolved; later ones stay in the text.
    result += parentof(cur.dir).c_str();
    result += dir + 2;
  } else if (dir[0] == '.' && dir[1] == '\\') {
    result += cur.dir;
    result += dir + 2;
  } else if (dir[0] == '.') {
    result += cur.dir;
    result += dir + 1;
  } else {
    result += cur.dir;
    result += dir;
  }
  result += given.base;
  result += given.ext;

  // The callers' buffers hold PATHSIZE characters: a name that completion
  // makes longer is refused rather than cut to a different file.
  if (!fitsname(result.c_str())) return false;
  std::memcpy(name, result.c_str(), result.size() + 1);
  return true;
}

bool namesfile(const char* name, const char* file, bool* refused) {
  if (std::strlen(name) > static_cast<size_t>(PATHSIZE)) return false;
  char probe[PATHSIZE + 1];
  std::strcpy(probe, name);
  if (!fullname(probe)) {
    if (refused != nullptr) *refused = true;
    return false;
  }
  return onefile(probe, file);
}

bool onefile(const char* a, const char* b) { return std::strcmp(a, b) == 0 || dos::samefile(a, b); }
