// The Microsoft-layout dictionaries of the shared corpus (read in place,
// skipped when it is absent): the tests' own lookup finds every entry of
// every one of them, which shows that it searches as those libraries'
// linkers do; and the program's dictionary writer, given the entries of the
// dictionaries that Microsoft-compatible librarians made, places them byte
// for byte as they did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "maint/mslayout.h"
#include "mslookup.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

std::string corpusdir() {
  const std::string d = std::string(MOXLAR_SOURCE_DIR) + "/../shared/corpus";
  return fs::is_directory(d) ? d : "";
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
  ASSERT_EQ(libs.size(), 13u);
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
    for (const char* absent : {"moxlar_absent", "x", "!", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"})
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

// The entries of a corpus dictionary in module order, as a writer gets them.
std::vector<MsEntry> entriesof(const Bytes& lib, const mslookup::Header& h) {
  std::vector<MsEntry> list;
  for (const auto& e : mslookup::entries(lib.data() + h.dictat, h.blocks))
    list.push_back({e.name, static_cast<uint16_t>(e.page)});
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
      {"c86-mslib-minix.lib", true},     {"msc8-mslib-minix.lib", true},
      {"tcpp30-mslib-minix.lib", true},  {"ml6-mslib-causeway.lib", true},
      {"ml-mslib-lib3216.lib", true},    {"tasm101-tlib-smodel.lib", true},
      {"implib-os2.lib", false},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.file);
    const Bytes lib = readfile(dir + "/" + m.file);
    const auto h = mslookup::header(lib);
    ASSERT_TRUE(h.has_value());
    const Bytes theirs(lib.begin() + h->dictat, lib.begin() + h->dictat + h->blocks * 512);
    const std::vector<MsEntry> list = entriesof(lib, *h);
    EXPECT_EQ(msflags(list), h->flags);

    Bytes placed;
    ASSERT_TRUE(msplace(list, static_cast<int>(h->blocks), placed));
    EXPECT_TRUE(placed == theirs) << "placed in " << h->blocks << " blocks differently";

    Bytes chosen;
    ASSERT_TRUE(msdictionary(list, chosen));
    const uint32_t blocks = static_cast<uint32_t>(chosen.size() / 512);
    if (m.smallest) {
      EXPECT_TRUE(chosen == theirs) << "chose " << blocks << " blocks";
    } else {
      EXPECT_LT(blocks, h->blocks);
    }
    // Whatever the count, a linker finds every entry in it.
    for (const MsEntry& e : list) {
      const auto page = mslookup::find(chosen.data(), blocks, false, e.name);
      ASSERT_TRUE(page.has_value()) << e.name;
      EXPECT_EQ(*page, e.page) << e.name;
    }
  }
}

TEST(Dictionary, TooManyNamesFitNowhere) {
  // 252 names of 250 characters: one to a block.
  std::vector<MsEntry> list;
  for (int i = 0; i < 252; ++i) list.push_back({std::to_string(1000 + i) + std::string(246, 'n'), 1});
  Bytes d;
  EXPECT_FALSE(msdictionary(list, d));
  list.pop_back();
  ASSERT_TRUE(msdictionary(list, d));
  EXPECT_EQ(d.size(), 251u * 512);
  for (const MsEntry& e : list) EXPECT_TRUE(mslookup::find(d.data(), 251, false, e.name).has_value());
}

TEST(Dictionary, EmptyHasTwoEmptyBlocks) {
  Bytes d;
  ASSERT_TRUE(msdictionary({}, d));
  Bytes expect(1024, 0);
  expect[37] = expect[512 + 37] = 19;
  EXPECT_EQ(d, expect);
}

}  // namespace
