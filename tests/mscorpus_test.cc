// The Microsoft-layout libraries of the shared corpus (read in place,
// skipped when it is absent): the tests' own lookup finds every entry of
// every one of them, which shows that it searches as those libraries'
// linkers do; the program's dictionary writer, given the entries of the
// dictionaries that Microsoft-compatible librarians made, places them byte
// for byte as they did; and the libraries the program reads, written again
// with /MS, hold every name their own dictionaries held.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "mslookup.h"
#include "omf/msdict.h"
#include "support/runner.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string corpusdir() {
  const std::string d = MOXLAR_CORPUS_DIR;
  std::error_code ec;
  return fs::is_directory(d, ec) ? d : "";
}

Bytes readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The Microsoft-layout libraries of the corpus itself; those in peers/ come
// from librarians of today and one of them is known to be unsearchable.
std::vector<std::string> mslibraries(const std::string& dir) {
  std::vector<std::string> libs;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".lib") continue;
    Bytes head = readfile(e.path().string());
    if (!head.empty() && head[0] == 0xF0) libs.push_back(e.path().filename().string());
  }
  std::sort(libs.begin(), libs.end());
  return libs;
}

TEST(CorpusLookup, FindsEveryEntryAtItsModule) {
  const std::string dir = corpusdir();
  if (dir.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const std::vector<std::string> libs = mslibraries(dir);
  ASSERT_FALSE(libs.empty());
  size_t total = 0;
  for (const std::string& name : libs) {
    SCOPED_TRACE(name);
    const Bytes lib = readfile(dir + "/" + name);
    const auto h = mslookup::header(lib);
    ASSERT_TRUE(h.has_value());
    const uint8_t* dict = lib.data() + h->dictat;
    const auto all = mslookup::entries(dict, h->blocks);
    ASSERT_FALSE(all.empty());
    for (const auto& e : all) {
      const auto page = mslookup::find(dict, h->blocks, h->flags & 1, e.name);
      ASSERT_TRUE(page.has_value()) << e.name;
      EXPECT_EQ(*page, e.page) << e.name;
      const uint64_t at = uint64_t{e.page} * h->page;
      ASSERT_LT(at, lib.size()) << e.name;
      EXPECT_EQ(lib[at], 0x80) << e.name << ": not a module's page";
    }
    // And names it does not hold are not found.
    for (const char* absent :
         {"moxlar_absent", "x", "!", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"})
      EXPECT_FALSE(mslookup::find(dict, h->blocks, h->flags & 1, absent).has_value()) << absent;
    total += all.size();
  }
  std::cout << "entries found in " << libs.size() << " corpus libraries: " << total << "\n";
}

TEST(CorpusLookup, MissesEntriesOfTheDictionaryKnownToBeBroken) {
  // Its writer starts each further block at the first bucket again; the
  // linkers of today do not find some of its names either.
  const std::string dir = corpusdir();
  if (dir.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const Bytes lib = readfile(dir + "/peers/objconv-nasm2000-p16.lib");
  if (lib.empty()) GTEST_SKIP() << "no peers in the corpus";
  const auto h = mslookup::header(lib);
  ASSERT_TRUE(h.has_value());
  const uint8_t* dict = lib.data() + h->dictat;
  size_t missed = 0;
  for (const auto& e : mslookup::entries(dict, h->blocks))
    if (mslookup::find(dict, h->blocks, h->flags & 1, e.name) != e.page) ++missed;
  EXPECT_GT(missed, 0u);
}

// The entries of a corpus dictionary in module order, as a writer gets them;
// their names stay in found.
std::vector<MsEntry> entriesof(const Bytes& lib, const mslookup::Header& h,
                               std::vector<mslookup::Entry>& found) {
  found = mslookup::entries(lib.data() + h.dictat, h.blocks);
  std::vector<MsEntry> list;
  for (const auto& e : found) list.push_back({e.name, static_cast<uint16_t>(e.page)});
  std::stable_sort(list.begin(), list.end(),
                   [](const MsEntry& a, const MsEntry& b) { return a.page < b.page; });
  return list;
}

struct Made {
  const char* file;
  // Its block count is the smallest prime in which the entries fit. The
  // librarian of implib-os2.lib chose 101 blocks although every entry also
  // fits in 97 by the same placement.
  bool smallest;
};

TEST(CorpusDictionaries, PlacedAsMicrosoftCompatibleLibrariansPlacedThem) {
  const std::string dir = corpusdir();
  if (dir.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  const Made made[] = {
      {"c86-mslib-minix.lib", true},    {"msc8-mslib-minix.lib", true},
      {"tcpp30-mslib-minix.lib", true}, {"ml6-mslib-causeway.lib", true},
      {"ml-mslib-lib3216.lib", true},   {"tasm101-tlib-smodel.lib", true},
      {"implib-os2.lib", false},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const Bytes lib = readfile(dir + "/" + m.file);
    const auto h = mslookup::header(lib);
    ASSERT_TRUE(h.has_value());
    const Bytes theirs(lib.begin() + h->dictat, lib.begin() + h->dictat + h->blocks * 512);
    std::vector<mslookup::Entry> found;
    const std::vector<MsEntry> list = entriesof(lib, *h, found);

    Bytes placed;
    ASSERT_TRUE(msplace(list, static_cast<int>(h->blocks), placed));
    EXPECT_TRUE(placed == theirs) << "placed in " << h->blocks << " blocks differently";

    Bytes chosen;
    uint8_t flags = 0xEE;
    ASSERT_TRUE(msdictionary(list, chosen, flags));
    EXPECT_EQ(flags, h->flags);
    const uint32_t blocks = static_cast<uint32_t>(chosen.size() / 512);
    if (m.smallest) {
      EXPECT_TRUE(chosen == theirs) << "chose " << blocks << " blocks";
    } else {
      EXPECT_LT(blocks, h->blocks);
    }
    // Whatever the count, a linker finds every entry in it.
    for (const MsEntry& e : list) {
      const auto page = mslookup::find(chosen.data(), blocks, false, std::string(e.name));
      ASSERT_TRUE(page.has_value()) << e.name;
      EXPECT_EQ(*page, e.page) << e.name;
    }
  }
}

// The name in the THEADR record at the offset.
std::string theadrat(const Bytes& lib, size_t at) {
  if (at + 4 > lib.size() || lib[at] != 0x80 || at + 4 + lib[at + 3] > lib.size()) return "";
  return std::string(lib.begin() + static_cast<long>(at) + 4,
                     lib.begin() + static_cast<long>(at) + 4 + lib[at + 3]);
}

// Each module's THEADR name with its page, walking a Microsoft-layout
// library's records from the first page to its end record.
std::map<std::string, uint32_t> modulepages(const Bytes& lib, uint32_t page) {
  std::map<std::string, uint32_t> pages;
  std::set<std::string> twice;
  size_t at = page;
  while (at + 3 <= lib.size() && lib[at] == 0x80) {
    const std::string name = theadrat(lib, at);
    if (!pages.emplace(name, static_cast<uint32_t>(at / page)).second) twice.insert(name);
    uint8_t type = 0;
    while (type != 0x8A && at + 3 <= lib.size()) {
      type = lib[at];
      at += 3 + mslookup::get16(lib, at + 1);
    }
    at = (at + page - 1) / page * page;
  }
  for (const std::string& n : twice) pages.erase(n);  // not to be told apart
  return pages;
}

// Libraries of the corpus that the program reads, written again with /MS:
// each passes the check, converts back to the library's own-layout rebuild,
// and the public names that its own librarian's dictionary held are found in
// the new one at the page of the same module. (The import library's names
// come from import records, not public definitions; only its modules are
// looked for.)
TEST(CorpusRewritten, NamesOfTheirDictionariesFoundAtTheirModules) {
  const std::string dir = corpusdir();
  if (dir.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  struct Lib {
    const char* file;
    bool publics;  // its dictionary's names are public definitions
  };
  const Lib libs[] = {{"c86-mslib-minix.lib", true},     {"tcpp30-mslib-minix.lib", true},
                      {"tasm101-tlib-smodel.lib", true}, {"tc201-tlib-minix.lib", true},
                      {"owc-wlib-svarlngl.lib", true},   {"implib-win16-libw.lib", false}};
  size_t looked = 0;
  for (const Lib& l : libs) {
    SCOPED_TRACE(l.file);
    testrun::TempDir d;
    fs::copy_file(dir + "/" + l.file, d.file("LIB.LIB"));
    const Bytes original = d.read("LIB.LIB");
    auto run = [&](const std::vector<std::string>& args) {
      testrun::Options o;
      o.args = args;
      return testrun::run(d, o);
    };
    auto r = run({"LIB", "/MS,", "nul,", "MS"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.err, "");
    r = run({"MS"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, testrun::BANNER);
    r = run({"LIB", "-nothere,", "nul,", "OWN"});
    EXPECT_EQ(r.err, "");
    r = run({"!MS", "BACK"});
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(d.read("BACK.LIB") == d.read("OWN.LIB"));

    const Bytes ms = d.read("MS.LIB");
    const auto ours = mslookup::header(ms);
    const auto theirs = mslookup::header(original);
    ASSERT_TRUE(ours.has_value() && theirs.has_value());
    const std::map<std::string, uint32_t> pages = modulepages(ms, ours->page);
    const uint8_t* dict = ms.data() + ours->dictat;
    for (const auto& [name, page] : pages) {
      std::string entry = name.substr(name.find_last_of("\\/:") + 1);
      entry = entry.substr(0, entry.rfind('.')) + "!";
      EXPECT_EQ(mslookup::find(dict, ours->blocks, ours->flags & 1, entry), page) << entry;
    }
    if (!l.publics) continue;
    for (const auto& e : mslookup::entries(original.data() + theirs->dictat, theirs->blocks)) {
      if (e.name.back() == '!') continue;  // their module entries are named otherwise
      auto module = pages.find(theadrat(original, size_t{e.page} * theirs->page));
      if (module == pages.end()) continue;
      EXPECT_EQ(mslookup::find(dict, ours->blocks, ours->flags & 1, e.name), module->second)
          << e.name;
      ++looked;
    }
  }
  EXPECT_GT(looked, 500u);
  std::cout << "public names of the corpus dictionaries looked up: " << looked << "\n";
}

// Every Microsoft-layout library of the corpus, read with the extended
// record set: written again with /MS straight away and after a conversion,
// each new dictionary holds every name of the library's own (import names
// and the publics of 32-bit and Easy OMF-386 modules included) at the page
// of the same module, and the conversion lists as the library does.
TEST(CorpusRewritten, WithTheExtendedRecordSetEveryNameOfTheirDictionaries) {
  const std::string dir = corpusdir();
  if (dir.empty()) GTEST_SKIP() << "no corpus beside the source tree";
  size_t looked = 0;
  for (const std::string& file : mslibraries(dir)) {
    SCOPED_TRACE(file);
    testrun::TempDir d;
    fs::copy_file(dir + "/" + file, d.file("LIB.LIB"));
    const Bytes original = d.read("LIB.LIB");
    auto run = [&](const std::vector<std::string>& args) {
      testrun::Options o;
      o.args = args;
      return testrun::run(d, o);
    };
    // The listing without the offsets, which depend on the layout.
    auto listing = [&](const std::string& lib) {
      auto r = run({lib + "(hcns),", "out.txt", "/X"});
      EXPECT_EQ(r.err, "") << lib;
      std::string text = d.readtext("OUT.TXT");
      for (size_t at = text.find("Offset: "); at != std::string::npos;
           at = text.find("Offset: ", at))
        text.erase(at, std::strlen("Offset: 00000000H.  "));
      return text;
    };
    auto r = run({"!LIB", "CONV", "/X"});
    ASSERT_EQ(r.err, "");
    const std::string listed = listing("LIB");
    EXPECT_EQ(listing("CONV"), listed);
    r = run({"LIB", "/MS", "/X,", "nul,", "STRAIGHT"});
    ASSERT_EQ(r.err, "");
    r = run({"CONV", "/MS", "/X,", "nul,", "AGAIN"});
    ASSERT_EQ(r.err, "");
    EXPECT_TRUE(d.read("STRAIGHT.LIB") == d.read("AGAIN.LIB"));

    const Bytes ms = d.read("AGAIN.LIB");
    const auto ours = mslookup::header(ms);
    const auto theirs = mslookup::header(original);
    ASSERT_TRUE(ours.has_value() && theirs.has_value());
    const std::map<std::string, uint32_t> pages = modulepages(ms, ours->page);
    const uint8_t* dict = ms.data() + ours->dictat;
    for (const auto& e : mslookup::entries(original.data() + theirs->dictat, theirs->blocks)) {
      if (e.name.back() == '!') continue;  // their module entries are named otherwise
      auto module = pages.find(theadrat(original, size_t{e.page} * theirs->page));
      if (module == pages.end()) continue;
      EXPECT_EQ(mslookup::find(dict, ours->blocks, ours->flags & 1, e.name), module->second)
          << e.name;
      ++looked;
    }
  }
  EXPECT_GT(looked, 4000u);
  std::cout << "names of the corpus dictionaries looked up with /X: " << looked << "\n";
}

TEST(Dictionary, TooManyNamesFitNowhere) {
  // 252 names of 250 characters: one to a block.
  std::vector<std::string> names;
  for (int i = 0; i < 252; ++i) names.push_back(std::to_string(1000 + i) + std::string(246, 'n'));
  std::vector<MsEntry> list;
  for (const std::string& n : names) list.push_back({n, 1});
  Bytes d;
  uint8_t flags = 0;
  EXPECT_FALSE(msdictionary(list, d, flags));
  list.pop_back();
  ASSERT_TRUE(msdictionary(list, d, flags));
  EXPECT_EQ(d.size(), 251u * 512);
  for (const MsEntry& e : list)
    EXPECT_TRUE(mslookup::find(d.data(), 251, false, std::string(e.name)).has_value());
}

TEST(Dictionary, EmptyHasTwoEmptyBlocks) {
  Bytes d;
  uint8_t flags = 0xEE;
  ASSERT_TRUE(msdictionary({}, d, flags));
  EXPECT_EQ(flags, 0);
  Bytes expect(1024, 0);
  expect[37] = expect[512 + 37] = 19;
  EXPECT_EQ(d, expect);
}

}  // namespace
