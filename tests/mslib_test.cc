// Libraries written in the Microsoft layout on request (/MS), through the
// built program: each passes the program's own check, converts back with
// "!" to exactly the own-layout library of the same commands, has the
// header, page alignment, filler, end record and dictionary that the layout
// fixes, and a linker's lookup finds every public name and every module
// entry at its module's page. Then where the option is read, and the runs
// that must write nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "maint_fixture.h"
#include "mslookup.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace maintfx;
using mslookup::get16;
using omfb::Bytes;

namespace {

// A module as the tests describe it.
struct Mod {
  std::string theadr;
  std::vector<std::string> publics = {};
  std::vector<size_t> data = {};  // body sizes of its LEDATA records
};

// With filler, zero bytes stand between its records; they are not part of
// the module and no copy keeps them.
Bytes build(const Mod& m, bool filler = false) {
  const Bytes zeros = filler ? Bytes{0, 0, 0} : Bytes{};
  Bytes b = omfb::theadr(m.theadr) + zeros + omfb::lnames({"_TEXT", "CODE"}) + omfb::segdef(0x100);
  // PUBDEF records kept well below the record limit.
  std::vector<std::string> chunk;
  size_t bytes = 0;
  for (const std::string& p : m.publics) {
    if (bytes + p.size() + 4 > 60000) {
      b = b + zeros + omfb::pubdef(chunk);
      chunk.clear();
      bytes = 0;
    }
    chunk.push_back(p);
    bytes += p.size() + 4;
  }
  if (!chunk.empty()) b = b + zeros + omfb::pubdef(chunk);
  for (size_t i = 0; i < m.data.size(); ++i) {
    Bytes data{1, 0, 0};
    data.resize(m.data[i], static_cast<uint8_t>(0x41 + i));
    b = b + omfb::record(0xA0, data);
  }
  return b + zeros + omfb::modend();
}

// The catalogue's name of a module: upper case, cut at the last point, 32
// characters; modules come out in this order.
std::string catname(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name.substr(0, 32);
}

std::vector<Mod> sorted(std::vector<Mod> mods) {
  std::stable_sort(mods.begin(), mods.end(), [](const Mod& a, const Mod& b) {
    return catname(a.theadr) < catname(b.theadr);
  });
  return mods;
}

std::vector<Bytes> built(const std::vector<Mod>& mods) {
  std::vector<Bytes> b;
  for (const Mod& m : mods) b.push_back(build(m));
  return b;
}

// The module entry's name: the THEADR name without directory and
// extension, "!" appended.
std::string entryname(std::string name) {
  if (size_t cut = name.find_last_of("\\/:"); cut != std::string::npos) name.erase(0, cut + 1);
  if (size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
  return name.substr(0, 254) + "!";
}

bool isprime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return false;
  return true;
}

// Checks every byte of a Microsoft-layout library of the modules (in
// catalogue order) at the page size, and looks up every name in it.
void checklayout(const Bytes& ms, const std::vector<Mod>& mods, uint32_t page, uint8_t flags,
                 bool fullblocks = false) {
  const std::vector<Bytes> bytes = built(mods);
  ASSERT_GE(ms.size(), page);
  ASSERT_EQ(ms[0], 0xF0);
  ASSERT_EQ(get16(ms, 1), page - 3) << "the header fills the first page";
  const auto h = mslookup::header(ms);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->flags, flags);
  EXPECT_EQ(std::count(ms.begin() + 10, ms.begin() + page, 0), page - 10)
      << "header filler and checksum are zero";

  size_t at = page;
  std::vector<uint32_t> pages;
  for (size_t k = 0; k < bytes.size(); ++k) {
    ASSERT_EQ(at % page, 0u);
    ASSERT_LE(at + bytes[k].size(), ms.size());
    ASSERT_TRUE(std::equal(bytes[k].begin(), bytes[k].end(), ms.begin() + at))
        << "module " << mods[k].theadr << " at " << at;
    pages.push_back(static_cast<uint32_t>(at / page));
    at += bytes[k].size();
    for (; at % page != 0; ++at) ASSERT_EQ(ms[at], 0) << "filler at " << at;
  }

  ASSERT_LT(at + 3, ms.size());
  ASSERT_EQ(ms[at], 0xF1) << "end record right after the last filler";
  const size_t endlen = get16(ms, at + 1);
  EXPECT_EQ(at + 3 + endlen, h->dictat);
  EXPECT_EQ(h->dictat % 512, 0u);
  EXPECT_EQ(h->dictat, (at + 4 + 511) / 512 * 512) << "the shortest end record";
  EXPECT_EQ(std::count(ms.begin() + at + 3, ms.begin() + h->dictat, 0),
            static_cast<long>(h->dictat - at - 3));
  EXPECT_EQ(ms.size(), h->dictat + h->blocks * 512u) << "nothing follows the dictionary";
  EXPECT_TRUE(isprime(h->blocks)) << h->blocks;
  EXPECT_LE(h->blocks, 251u);

  // Every block: buckets and free offset, entries at even offsets inside
  // it, and zeros wherever no entry is.
  const uint8_t* dict = ms.data() + h->dictat;
  uint32_t full = 0;
  for (uint32_t k = 0; k < h->blocks; ++k) full += dict[k * 512 + 37] == 0xFF;
  if (fullblocks) {
    EXPECT_GT(full, 0u);
  }
  for (uint32_t k = 0; k < h->blocks; ++k) {
    const uint8_t* b = dict + k * 512;
    std::vector<bool> used(512, false);
    std::fill(used.begin(), used.begin() + 38, true);
    size_t end = 38;
    for (int bucket = 0; bucket < 37; ++bucket) {
      if (b[bucket] == 0) continue;
      const size_t e = b[bucket] * 2u;
      ASSERT_GE(e, 38u);
      ASSERT_LE(e + b[e] + 3, 510u);
      for (size_t i = e; i < e + b[e] + 3; ++i) {
        EXPECT_FALSE(used[i]) << "entries overlap in block " << k;
        used[i] = true;
      }
      end = std::max(end, (e + b[e] + 3 + 1) & ~size_t{1});
    }
    if (b[37] != 0xFF) {
      EXPECT_EQ(b[37] * 2u, end) << "free offset of block " << k;
    }
    size_t stray = 0;
    for (size_t i = 0; i < 512; ++i) stray += !used[i] && b[i] != 0;
    EXPECT_EQ(stray, 0u) << "non-zero bytes outside the entries of block " << k;
  }

  // What a linker finds: each name once, at the page of the first module
  // that has it.
  std::map<std::string, uint32_t> expect;
  for (size_t k = 0; k < mods.size(); ++k) {
    expect.emplace(entryname(mods[k].theadr), pages[k]);
    for (const std::string& p : mods[k].publics) expect.emplace(p, pages[k]);
  }
  std::map<std::string, uint32_t> found;
  for (const auto& e : mslookup::entries(dict, h->blocks))
    EXPECT_TRUE(found.emplace(e.name, e.page).second) << "twice: " << e.name;
  EXPECT_EQ(found, expect);
  for (const auto& [name, p] : expect) {
    const auto got = mslookup::find(dict, h->blocks, flags & 1, name);
    ASSERT_TRUE(got.has_value()) << "not found: " << name;
    EXPECT_EQ(*got, p) << name;
  }
}

struct LibCase {
  const char* what;
  std::vector<Mod> mods;
  std::string option;
  uint32_t page;  // the page size it must get
  uint8_t flags;
  bool fullblocks = false;  // some blocks fill up, so lookups go on past them
};

// Modules m000.asm ...; their publics padded to at least width characters.
std::vector<Mod> numbered(int modules, int publics, size_t width = 0) {
  std::vector<Mod> mods;
  for (int i = 0; i < modules; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d", i);
    Mod m{std::string(name) + ".asm"};
    for (int p = 0; p < publics; ++p) {
      std::string pub = "_" + std::string(name) + "_p" + std::to_string(p);
      if (pub.size() < width) pub.resize(width, '_');
      m.publics.push_back(pub);
    }
    mods.push_back(m);
  }
  return mods;
}

// Modules of 60000 data bytes each: the last one starts beyond 1 MB.
std::vector<Mod> beyondonemb() {
  std::vector<Mod> mods = numbered(19, 2);
  for (Mod& m : mods) m.data = {60000};
  return mods;
}

std::vector<LibCase> libcases() {
  std::vector<LibCase> cases = {
      {"one module", {{"hello.asm", {"_hello", "_greeting"}}}, "/MS", 16, 0},
      {"many modules with many public names", numbered(150, 12, 16), "/MS", 16, 0, true},
      {"names that differ only in case",
       {{"mixed.c", {"Alpha", "ALPHA", "beta"}}, {"other", {"_o"}}},
       "/MS",
       16,
       1},
      {"a module and a public that differ only in case",
       {{"Sub", {"SUB!"}}, {"x", {"_x"}}},
       "/ms",
       16,
       1},
      {"names of 100 characters and more",
       {{std::string(120, 'T') + ".asm",
         {std::string(100, 'a'), std::string(200, 'b') + "1", std::string(255, 'c')}},
        {std::string(255, 'U'), {std::string(180, 'd')}},
        {"short", {"_s"}}},
       "/MS",
       16,
       0},
      {"THEADR names with directory parts and extensions",
       {{"..\\lib\\cleanup.c", {"_cleanup"}},
        {"C:\\SRC\\Util.Part.ASM", {"_util"}},
        {"dir/sub/noext", {"_noext"}},
        {"a:b.c", {"_b"}},
        {"x.y\\plain", {"_plain"}},
        {"trail\\", {"_trail"}}},
       "/MS",
       16,
       0},
      {"the first module keeps a name that two modules have",
       {{"a.asm", {"_x", "_y"}}, {"b.asm", {"_x", "_z"}}, {"sub\\a.c", {"_w"}}},
       "/MS",
       16,
       0},
      {"page size 16", numbered(5, 3), "/MS:16", 16, 0},
      {"page size 512", numbered(5, 3), "/MS:512", 512, 0},
      {"page size 32768", numbered(5, 3), "/MS:32768", 32768, 0},
      {"last module beyond 1 MB: plain /MS takes 32", beyondonemb(), "/MS", 32, 0},
      {"last module beyond 1 MB at page size 64", beyondonemb(), "/MS:64", 64, 0},
      {"no module left", {}, "/MS", 16, 0},
  };
  return cases;
}

TEST(MsLayout, EveryLibraryOfTheTable) {
  for (const LibCase& c : libcases()) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    const std::vector<Mod> order = sorted(c.mods);
    // The input holds the modules in reverse order, in the own layout.
    std::vector<Bytes> input = built(order);
    std::reverse(input.begin(), input.end());
    const Bytes lib = omfb::moxlib(input);
    dir.write("LIB.LIB", lib);

    auto r = moxlar(dir, {"LIB", "-nothere,", "nul,", "OWN"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    const Bytes own = dir.read("OWN.LIB");
    ASSERT_EQ(own, omfb::moxlib(built(order)));

    r = moxlar(dir, {"LIB", "-nothere", c.option + ",", "nul,", "MS"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    EXPECT_EQ(afterbanner(r.out), creating(dosname(dir, "MS.LIB")));
    const Bytes ms = dir.read("MS.LIB");
    checklayout(ms, order, c.page, c.flags, c.fullblocks);
    EXPECT_EQ(dir.read("LIB.LIB"), lib);

    r = moxlar(dir, {"MS"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testrun::BANNER) << "the program's own check passes silently";

    r = moxlar(dir, {"!MS", "BACK"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.read("BACK.LIB") == own) << "converted back, not the own-layout library";
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BACK.LIB", "LIB.LIB", "MS.LIB", "OWN.LIB"}));
  }
}

// ---- Where the option is read ---------------------------------------------

const Mod A{"a.asm", {"_a"}}, B{"b.asm", {"_b"}}, C{"c.asm", {"_c"}};

struct OptionCase {
  const char* what;
  std::vector<std::string> args;
  std::string response;   // when set: the run is @RES with this file
  std::string written;    // the library written
  uint32_t page;          // 0: the own layout
  std::vector<Mod> mods;  // what it holds
  bool list = false;      // LST.TXT written with the progress
};

TEST(MsOption, ReadWhereAPageSizeOptionIsAndStandsForNothingInTheFields) {
  const OptionCase cases[] = {
      {"an argument of its own before the fields",
       {"LIB", "/MS,", "nul,", "OUT"},
       "",
       "OUT.LIB",
       16,
       {B, C}},
      {"behind a command, before the list file",
       {"LIB", "+a/MS,", "LST.TXT"},
       "",
       "LIB.LIB",
       16,
       {A, B, C},
       true},
      {"lower case, with a page size", {"LIB", "-c", "/ms:256"}, "", "LIB.LIB", 256, {B}},
      {"given twice, the last counts",
       {"LIB", "/MS:512", "/ms:1024,", "nul,", "OUT"},
       "",
       "OUT.LIB",
       1024,
       {B, C}},
      {"behind a command with its page size", {"LIB", "-c/MS:32"}, "", "LIB.LIB", 32, {B}},
      {"after the new library name", {"LIB", "-c,", "nul,", "OUT", "/MS"}, "", "OUT.LIB", 16, {B}},
      {"the page size options keep their meaning",
       {"LIB", "/P:16", "-c", "/PAGESIZE:512"},
       "",
       "LIB.LIB",
       0,
       {B}},
      {"a response file: an option line makes no field",
       {"@RES"},
       "LIB\n/MS\nnul\nout\n",
       "OUT.LIB",
       16,
       {B, C}},
      {"a response file: the library and the option alone",
       {"@RES"},
       "LIB\n/MS\n",
       "LIB.LIB",
       16,
       {B, C}},
      {"a response file: behind and between commands",
       {"@RES"},
       "LIB +a /MS:64 -c\nLST.TXT\n",
       "LIB.LIB",
       64,
       {A, B},
       true},
      {"a response file: behind a command",
       {"@RES"},
       "LIB\n-c/MS:512\nnul\nout\n",
       "OUT.LIB",
       512,
       {B}},
      {"behind the library name", {"LIB/ms:64,", "nul,", "OUT"}, "", "OUT.LIB", 64, {B, C}},
      {"after an extraction", {"LIB", "*b", "/MS"}, "", "LIB.LIB", 16, {B, C}},
      {"the converter is unchanged", {"!LIB", "BACK", "/MS"}, "", "BACK.LIB", 0, {B, C}},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    const Bytes lib = omfb::moxlib(built({C, B}));
    dir.write("LIB.LIB", lib);
    dir.write("A.OBJ", build(A));
    if (!c.response.empty()) dir.write("RES", c.response);
    auto r = moxlar(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Bytes got = dir.read(c.written);
    if (c.page == 0) {
      EXPECT_EQ(got, omfb::moxlib(built(c.mods)));
    } else {
      checklayout(got, c.mods, c.page, 0);
    }
    EXPECT_EQ(dir.exists("LST.TXT"), c.list);
    if (c.list) {
      EXPECT_NE(dir.readtext("LST.TXT").find("Adding A.OBJ"), std::string::npos);
    }
    if (c.written == "LIB.LIB") {
      EXPECT_EQ(dir.read("LIB.BAK"), lib);
    } else {
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
      EXPECT_FALSE(dir.exists("LIB.BAK"));
    }
    EXPECT_FALSE(dir.exists("LIB.$$$"));
    EXPECT_EQ(dir.exists("B.OBJ"), c.args.size() > 1 && c.args[1] == "*b");
  }
}

// Modules from every kind of source in one run: a Microsoft-layout library
// with filler between the records of its modules, an object file, and an
// appended library; one module deleted.
TEST(MsLayout, ModulesFromEveryKindOfSource) {
  const Mod D{"d.asm", {"_d1", "_d2"}}, E{"sub\\e.c", {"_e"}}, F{"f", {"_f"}}, G{"g.asm", {"_g"}};
  for (uint16_t page : {16, 32, 512}) {
    SCOPED_TRACE(page);
    testrun::TempDir dir;
    const Bytes lib = omfb::mslib({build(G, true), build(B, true), build(C), build(E, true)}, page,
                                  Bytes(1024, 0x55));
    dir.write("LIB.LIB", lib);
    dir.write("A.OBJ", build(A, true));
    dir.write("X.LIB", omfb::moxlib({build(F), build(D, true)}));
    auto r = moxlar(dir, {"LIB", "+a", "-c", "+x.lib", "/MS,", "nul,", "MS"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    const std::vector<Mod> expect{A, B, D, F, G, E};
    checklayout(dir.read("MS.LIB"), expect, 16, 0);
    r = moxlar(dir, {"!MS", "BACK"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("BACK.LIB"), omfb::moxlib(built(expect)));
    // And the library itself converted in place.
    r = moxlar(dir, {"LIB", "/MS:512"});
    EXPECT_EQ(r.err, "");
    checklayout(dir.read("LIB.LIB"), {B, C, G, E}, 512, 0);
    EXPECT_EQ(dir.read("LIB.BAK"), lib);
  }
}

TEST(MsOption, AloneConvertsInPlaceKeepingTheBackup) {
  testrun::TempDir dir;
  const Bytes lib = omfb::moxlib(built({C, A, B}));
  dir.write("LIB.LIB", lib);
  auto r = moxlar(dir, {"LIB", "/MS"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), updating(dosname(dir, "LIB.LIB")));
  checklayout(dir.read("LIB.LIB"), {A, B, C}, 16, 0);
  EXPECT_EQ(dir.read("LIB.BAK"), lib);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));

  // Without the option an update writes the own layout again.
  r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib(built({A, C})));
}

TEST(MsOption, CreatesANewLibrary) {
  testrun::TempDir dir;
  dir.write("A.OBJ", build(A));
  auto r = moxlar(dir, {"NEW", "+a", "/MS:512"}, "y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  checklayout(dir.read("NEW.LIB"), {A}, 512, 0);
}

// ---- Runs that write nothing ----------------------------------------------

TEST(MsErrors, InvalidPageSizesStopTheRunBeforeAnything) {
  const char* sizes[] = {"/MS:3",  "/MS:8", "/MS:65536", "/MS:abc", "/MS:",
                         "/MS:48", "/MS:0", "/ms:1024x", "/MS:-16", "/MS:100000"};
  for (const char* size : sizes) {
    SCOPED_TRACE(size);
    const std::string message = std::string("moxlar: invalid page size: ") + size + "\n";
    const std::vector<std::vector<std::string>> runs = {
        {"LIB", "-b", std::string(size) + ",", "LST.TXT,", "NEW"},
        {"LIB", std::string("-b") + size + ",", "LST.TXT,", "NEW"},
        {"LIB", std::string(size), "/MS:16", "-b"},  // a valid one after it does not help
        {"LIB" + std::string(size), "-b"},
        {"@RES"},
    };
    for (const auto& args : runs) {
      testrun::TempDir dir;
      const Bytes lib = omfb::moxlib(built({A, B}));
      dir.write("LIB.LIB", lib);
      dir.write("RES", "LIB\n-b\n" + std::string(size) + "\nLST.TXT\nNEW\n");
      auto r = moxlar(dir, args);
      EXPECT_EQ(r.status, 1) << args[0];
      EXPECT_EQ(r.err, message) << args[0];
      EXPECT_EQ(r.out, testrun::BANNER) << args[0];
      EXPECT_EQ(dir.read("LIB.LIB"), lib);
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "RES"}));
    }
  }
}

struct Refused {
  const char* what;
  std::vector<Mod> mods;
  std::string option;
  std::string message;
};

TEST(MsErrors, LibrariesTheLayoutCannotHoldAreNotWritten) {
  // 260 names of 250 characters: no more than one fits in a block.
  Mod longnames{"long.asm"};
  for (int i = 0; i < 260; ++i)
    longnames.publics.push_back(std::to_string(1000 + i) + std::string(246, 'n'));
  // Names enough for more buckets than 251 blocks have.
  std::vector<Mod> many = numbered(800, 11);
  const Refused cases[] = {
      {"too many long names",
       {longnames, A},
       "/MS",
       "moxlar: too many public names for a Microsoft-layout library\n"},
      {"too many names", many, "/MS:512",
       "moxlar: too many public names for a Microsoft-layout library\n"},
      {"too large for page size 16", beyondonemb(), "/MS:16",
       "moxlar: library too large for page size 16\n"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string err = c.message + "moxlar: update cancelled\n";
    const Bytes lib = omfb::moxlib(built(c.mods));
    {  // in place
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("LIB.BAK", std::string("old backup"));
      auto r = moxlar(dir, {"LIB", c.option});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(afterbanner(r.out), updating(dosname(dir, "LIB.LIB")));
      EXPECT_TRUE(dir.read("LIB.LIB") == lib);
      EXPECT_EQ(dir.readtext("LIB.BAK"), "old backup");
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.BAK", "LIB.LIB"}));
    }
    {  // a new library, over a file of that name
      testrun::TempDir dir;
      dir.write("LIB.LIB", lib);
      dir.write("NEW.LIB", std::string("not to be touched"));
      auto r = moxlar(dir, {"LIB", "-nothere", c.option + ",", "LST.TXT,", "NEW"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, err);
      EXPECT_TRUE(dir.read("LIB.LIB") == lib);
      EXPECT_EQ(dir.readtext("NEW.LIB"), "not to be touched");
      EXPECT_EQ(dir.list(), (std::vector<std::string>{"LIB.LIB", "LST.TXT", "NEW.LIB"}));
    }
    {  // a library being created
      testrun::TempDir dir;
      const std::vector<Bytes> objs = built(c.mods);
      std::vector<std::string> args{"NEW"};
      for (size_t i = 0; i < objs.size(); ++i) {
        dir.write("O" + std::to_string(i) + ".OBJ", objs[i]);
        args.push_back("+o" + std::to_string(i));
      }
      args.push_back(c.option);
      auto r = moxlar(dir, args, "y\n");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, err);
      EXPECT_FALSE(dir.exists("NEW.LIB"));
    }
  }
}

// A Ctrl-Break while the copy waits for its source cancels the update as
// without the option: the partial library is deleted. The library is a
// FIFO: the check reads it once, and the copy then waits to open it again.
// The program is held stopped while the test writes and closes its end, so
// that the check can never finish while the FIFO still has a writer.
TEST(MsBreak, WhileTheCopyWaitsForItsSourceCancelsAndLeavesNothing) {
  POSIX_ONLY("FIFOs and POSIX signals");
  const std::vector<std::vector<std::string>> runs = {{"PIPE", "/MS"},
                                                      {"PIPE", "/MS,", "NUL,", "NEW"}};
  for (const auto& args : runs) {
    SCOPED_TRACE(args.size());
    testrun::TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("PIPE.LIB").c_str(), 0644), 0);
    testrun::Options o;
    o.args = args;
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.separate_err = true;
    testrun::PtyRun run(dir, o);
    ASSERT_TRUE(testrun::wait_blocked(run.pid(), "wait_for_partner"));
    int fd = ::open(dir.file("PIPE.LIB").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testrun::wait_blocked(run.pid(), "pipe_read"));
    ASSERT_EQ(::kill(run.pid(), SIGSTOP), 0);
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    const Bytes lib = omfb::moxlib(built({A, B}));
    ASSERT_EQ(::write(fd, lib.data(), lib.size()), static_cast<ssize_t>(lib.size()));
    ::close(fd);
    ASSERT_EQ(::kill(run.pid(), SIGCONT), 0);
    run.expect("One Moment Please . . .");
    ASSERT_TRUE(testrun::wait_blocked(run.pid(), "wait_for_partner"));
    ASSERT_EQ(::kill(run.pid(), SIGINT), 0);
    EXPECT_EQ(run.wait(), 0);
    EXPECT_EQ(run.err(), "\nmoxlar: user requested abort!\nmoxlar: update cancelled\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"PIPE.LIB"}));
  }
}

}  // namespace
