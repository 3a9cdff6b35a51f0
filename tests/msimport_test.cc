// Import definitions in a library written in the Microsoft layout: the
// internal name of each (COMENT class A0H, subtype 01H) is a dictionary
// entry at its module's page, as a public name is, so that a linker
// resolves a program's calls into a DLL from the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mslookup.h"
#include "support/omf_builder.h"
#include "support/runner.h"

namespace fs = std::filesystem;

namespace {

using Bytes = omfb::Bytes;
using omfb::operator+;

// An IMPDEF: by name (entry name empty: the internal one) or by ordinal.
Bytes impdef(const std::string& internal, const std::string& dll, int ordinal = -1) {
  Bytes body{0x00, 0xA0, 0x01, static_cast<uint8_t>(ordinal >= 0 ? 1 : 0)};
  body.push_back(static_cast<uint8_t>(internal.size()));
  body = body + omfb::str(internal);
  body.push_back(static_cast<uint8_t>(dll.size()));
  body = body + omfb::str(dll);
  if (ordinal >= 0) {
    body.push_back(static_cast<uint8_t>(ordinal & 0xFF));
    body.push_back(static_cast<uint8_t>(ordinal >> 8));
  } else {
    body.push_back(0);
  }
  return omfb::record(0x88, body);
}

// An import library's module: THEADR, the records given, MODEND.
Bytes importmod(const std::string& name, const Bytes& records) {
  return omfb::theadr(name) + records + omfb::modend();
}

// The THEADR name of the module at offset at, or "" when none starts there.
std::string theadrat(const Bytes& lib, size_t at) {
  if (at + 4 >= lib.size() || lib[at] != 0x80 || at + 4 + lib[at + 3] > lib.size()) return "";
  return std::string(lib.begin() + static_cast<long>(at) + 4,
                     lib.begin() + static_cast<long>(at) + 4 + lib[at + 3]);
}

struct Written {
  Bytes lib;
  mslookup::Header head;
  // The THEADR name of the module a name's entry leads to, "" for none.
  std::string moduleof(const std::string& name) const {
    auto page = mslookup::find(lib.data() + head.dictat, head.blocks, head.flags & 1, name);
    return page ? theadrat(lib, size_t{*page} * head.page) : "";
  }
};

// LIB.LIB of dir written again with /MS as MS.LIB.
Written withms(const testrun::TempDir& dir) {
  testrun::Options o;
  o.args = {"LIB", "/MS,", "nul,", "MS"};
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  Written w;
  w.lib = dir.read("MS.LIB");
  auto h = mslookup::header(w.lib);
  EXPECT_TRUE(h.has_value());
  if (h) w.head = *h;
  return w;
}

TEST(MsImports, InternalNamesAreEntriesOfTheirModules) {
  testrun::TempDir dir;
  const Bytes a = omfb::mod("A", {"a1"});
  // Another comment of class A0H (an export definition) and one of another
  // class name nothing; an import named like a public goes to the module
  // that came first, as any entry does.
  Bytes expdef = omfb::record(0x88, Bytes{0x00, 0xA0, 0x02, 0x00, 3, 'e', 'x', 'p', 0});
  const Bytes lib = omfb::moxlib({
      a,
      importmod("MSGBOX", impdef("MessageBox", "USER")),
      importmod("ORD5", omfb::coment("not a name", 0, 0x00) + impdef("_Ord5", "KERNEL", 5)),
      importmod("EXP", expdef),
      importmod("SAME", impdef("a1", "OTHER")),
  });
  dir.write("LIB.LIB", lib);
  const Written w = withms(dir);
  EXPECT_EQ(w.moduleof("MessageBox"), "MSGBOX");
  EXPECT_EQ(w.moduleof("_Ord5"), "ORD5");
  EXPECT_EQ(w.moduleof("a1"), "A");
  EXPECT_EQ(w.moduleof("SAME!"), "SAME");
  for (const char* absent : {"USER", "KERNEL", "exp", "not a name", "OTHER"})
    EXPECT_EQ(w.moduleof(absent), "") << absent;

  // The duplicate check is as it was: an import is no public definition,
  // so a module that defines its name publicly is added.
  dir.write("B.OBJ", omfb::mod("B", {"MessageBox"}));
  testrun::Options o;
  o.args = {"LIB", "+b,", "nul,", "OWN"};
  auto r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("OWN.LIB").size(), lib.size() + omfb::mod("B", {"MessageBox"}).size());
}

// The corpus's import library written again with /MS: every name of its
// own dictionary is found, at the page of the same module. (The corpus's
// other import libraries hold records whose checksum byte is 00H but whose
// sum is not, and are refused as such.)
TEST(MsImports, CorpusImportLibraryKeepsEveryName) {
  const std::string corpus = MOXLAR_CORPUS_DIR;
  std::error_code ec;
  if (!fs::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus beside the source tree";
  size_t looked = 0;
  for (const char* file : {"implib-win16-libw.lib"}) {
    SCOPED_TRACE(file);
    testrun::TempDir dir;
    fs::copy_file(corpus + "/" + file, dir.file("LIB.LIB"));
    const Bytes original = dir.read("LIB.LIB");
    const auto theirs = mslookup::header(original);
    ASSERT_TRUE(theirs.has_value());
    const Written ours = withms(dir);
    size_t names = 0;
    for (const auto& e : mslookup::entries(original.data() + theirs->dictat, theirs->blocks)) {
      if (e.name.back() == '!') continue;  // their module entries are named otherwise
      const std::string module = theadrat(original, size_t{e.page} * theirs->page);
      ASSERT_NE(module, "") << e.name;
      EXPECT_EQ(ours.moduleof(e.name), module) << e.name;
      ++names;
    }
    EXPECT_GT(names, 0u);
    looked += names;
  }
  EXPECT_GE(looked, 1173u);
}

}  // namespace
