// What the fuzz targets share. Each run of the program happens in-process
// in a scratch directory that is drive C: and the working directory, with
// the printer and serial devices written to files in it and standard input
// at its end, so that a run can touch nothing else. The entry point's
// set-up is done before each run and everything the run leaves is
// released after it; a run that ends through exit() is caught (fuzz builds
// throw dos::Exited there). Invariants are checked with abort(), which
// libFuzzer reports with the input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/state.h"
#include "driver/driver.h"
#include "maint/maint.h"
#include "omf/catalogue.h"
#include "report/report.h"
#include "support/omf_builder.h"

namespace fuzzh {

using Bytes = std::vector<uint8_t>;

struct Scratch {
  std::string root;  // holds the directory below and nothing else
  std::string dir;   // drive C:, the working directory of every run
};

inline const Scratch& scratch() {
  static const Scratch s = [] {
    Scratch s;
    char tmpl[] = "/tmp/fzXXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    s.root = tmpl;
    s.dir = s.root + "/C";
    if (mkdir(s.dir.c_str(), 0755) != 0 || chdir(s.dir.c_str()) != 0) std::abort();
    dos::forgetcwd();
    for (char d = 'A'; d <= 'Z'; ++d) {
      std::string var = std::string("MOXLAR_DRIVE_") + d;
      if (d == 'C')
        setenv(var.c_str(), s.dir.c_str(), 1);
      else
        unsetenv(var.c_str());
    }
    setenv("MOXLAR_PRN", (s.dir + "/printer").c_str(), 1);
    setenv("MOXLAR_AUX", (s.dir + "/serial").c_str(), 1);
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) std::abort();
    close(null);
    static std::string root = s.root;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    });
    return s;
  }();
  return s;
}

inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// Empties the scratch directory.
inline void clean() {
  for (const std::string& name : entries(scratch().dir)) {
    std::error_code ec;
    std::filesystem::remove_all(scratch().dir + "/" + name, ec);
  }
}

inline void put(const std::string& name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen((scratch().dir + "/" + name).c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}
inline void put(const std::string& name, const Bytes& b) { put(name, b.data(), b.size()); }

inline bool exists(const std::string& name) {
  struct stat st;
  return lstat((scratch().dir + "/" + name).c_str(), &st) == 0;
}

inline Bytes get(const std::string& name) {
  Bytes b;
  FILE* f = std::fopen((scratch().dir + "/" + name).c_str(), "rb");
  if (!f) return b;
  uint8_t buf[65536];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

inline void freelist(CommandEntry* head) {
  while (head != nullptr) {
    CommandEntry* next = head->next;
    delete head;
    head = next;
  }
}

// The state that the entry point sets up before it runs a mode.
inline void begin() {
  (void)scratch();
  resetstate();
  if (!preparemodes()) std::abort();
}

// Releases what the run left: its streams, catalogue, command lists and
// claims.
inline void end() {
  for (dos::Stream** s : {&infp, &listfp, &newfp, &objfp, &resfp}) {
    dos::fclose(*s);
    *s = nullptr;
  }
  dos::closeparked();
  freecatalogue(modlist);
  modlist = nullptr;
  freelist(addlist);
  freelist(cpylist);
  freelist(dellist);
  addlist = cpylist = dellist = nullptr;
  dos::endclaims();
}

// Nothing may appear beside the scratch directory.
inline void confined() {
  std::vector<std::string> beside = entries(scratch().root);
  if (beside.size() != 1 || beside[0] != "C") {
    std::fprintf(stderr, "fuzz: a run wrote outside its directory\n");
    std::abort();
  }
}

// Runs a mode as the entry point would: set up, run (to its end or to an
// exit(), which has closed every stream already), and everything it left
// released; then nothing may appear beside the scratch directory.
template <class Mode>
void session(Mode mode) {
  begin();
  try {
    mode();
  } catch (const dos::Exited&) {
    infp = listfp = newfp = objfp = resfp = nullptr;
  }
  end();
  confined();
}

// A small library of two modules and an object file, put in the scratch
// directory as LIB.LIB and X.OBJ for a run's commands to name.
inline void smallfiles() {
  static const Bytes lib =
      omfb::moxlib({omfb::module({"A", {"_a"}, 8, "first"}), omfb::module({"B", {"_b"}, 4, ""})});
  static const Bytes obj = omfb::module({"X", {"_x"}, 2, ""});
  put("LIB.LIB", lib);
  put("X.OBJ", obj);
}

// What the library check makes of a file of the scratch directory.
struct Checked {
  bool sound = false;
  std::vector<std::string> names;  // the catalogue, in its order
  std::vector<uint32_t> offsets;
};

// With extended, as a run given /X reads it.
inline Checked check(const std::string& name, bool extendedset = false) {
  Checked c;
  begin();
  extended = extendedset;
  std::snprintf(olib, sizeof olib, "C:\\%s", name.c_str());
  libmode = 1;
  infp = dos::fopen(olib, "rb");
  if (infp != nullptr) {
    Scan scan = stepscan(infp, olib, modlist);
    c.sound = chkfile(scan, anycommand()) != 0;
    for (const ModuleNode* m = modlist->next; m != nullptr; m = m->next) {
      c.names.push_back(m->name);
      c.offsets.push_back(static_cast<uint32_t>(m->offset));
    }
  }
  end();
  return c;
}

// Splits text into at most max arguments at the separator characters,
// each cut to limit characters, behind argv[0] "moxlar"; then as the entry
// point does, every argument is split behind its first comma unless the
// comma ends it.
inline std::vector<std::string> arguments(const std::string& text, const std::string& separators,
                                          size_t max, size_t limit) {
  std::vector<std::string> args{"moxlar"};
  size_t i = 0;
  while (i < text.size() && args.size() <= max) {
    size_t j = text.find_first_of(separators, i);
    if (j == std::string::npos) j = text.size();
    if (j > i) args.push_back(text.substr(i, std::min(j - i, limit)));
    i = j + 1;
  }
  for (size_t k = 1; k < args.size(); ++k) {
    size_t comma = args[k].find(',');
    if (comma == std::string::npos || comma + 1 == args[k].size()) continue;
    std::string rest = args[k].substr(comma + 1);
    args[k].resize(comma + 1);
    args.insert(args.begin() + static_cast<long>(k) + 1, rest);
  }
  return args;
}

// A null-terminated argument vector over args, which must outlive it.
inline std::vector<char*> argv(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (std::string& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

}  // namespace fuzzh
