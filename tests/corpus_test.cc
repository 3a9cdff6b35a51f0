// Real object modules and libraries from other toolchains (the shared test
// corpus, read in place and never kept in the project). Each file is checked
// under an 8.3 name; what is expected of it comes from the corpus's own
// description: module counts and first module names, page sizes, and the
// files that must be refused for 32-bit or later record types or for
// checksums that were never computed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/posixcompat.h"
#include "support/runner.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using testrun::Options;
using testrun::Result;
using testrun::TempDir;

std::string corpusdir() {
  std::error_code ec;
  return fs::is_directory(MOXLAR_CORPUS_DIR, ec) ? MOXLAR_CORPUS_DIR : "";
}

// The catalogue name of a THEADR name: upper case, cut at its last point,
// at most 32 characters.
std::string modname(std::string raw) {
  for (char& c : raw) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (auto dot = raw.rfind('.'); dot != std::string::npos) raw.erase(dot);
  return raw.substr(0, 32);
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct CorpusFile {
  const char* file;
  int modules;                          // when sound; 0: refused
  std::vector<std::string> names = {};  // THEADR names of some of its modules
  unsigned page = 0;                    // MS-LIB page size: every offset a multiple
  std::set<std::string> badtypes = {};  // refused: the type text the check may name
  std::string bare_err = "";            // refused: diagnostic of a check without flags
};

const CorpusFile corpus[] = {
    {"tc201-tlib-minix.lib", 135, {"ABORT", "ABS", "ACCESS", "ALARM"}, 16},
    {"tasm101-tlib-smodel.lib", 19, {"PORTIO", "SENDREC", "GETUTIL", "CATCHSIG"}, 16},
    {"c86-mslib-minix.lib", 118, {"ABORT", "ABS", "ACCESS", "ALARM"}, 16},
    {"msc8-mslib-minix.lib", 0, {}, 0, {"B0", "B4", "B6"}},
    {"tcpp30-mslib-minix.lib", 119, {"cleanup", "fgets", "fprintf", "system"}, 16},
    {"owc-wlib-svarlngl.lib",
     3,
     {"D:\\FDISK\\SOURCE\\FDISK\\SVARLANG\\autoload.c",
      "D:\\FDISK\\SOURCE\\FDISK\\SVARLANG\\svarlang.c",
      "D:\\FDISK\\SOURCE\\FDISK\\SVARLANG\\version.c"},
     512},
    {"ml6-mslib-causeway.lib", 0, {}, 0, {"9D"}},
    {"ml-mslib-lib3216.lib", 0, {}, 0, {"9D"}},
    // Import library: THEADRs are right, its COMENTs were never summed.
    {"implib-os2.lib",
     0,
     {},
     0,
     {"88"},
     "moxlar: invalid library format in module DOSICREATETHREAD at object record type 88H\n"},
    {"implib-win16-libw.lib", 1173, {"WEP", "__GP", "POLYBEZIERTO", "ANIMATEPALETTE"}, 16},
    // Not one record summed, the first THEADR included.
    {"implib-ctl3d.lib",
     0,
     {},
     0,
     {"80"},
     "moxlar: invalid library format in module WEP at object record type 80H\n"},
    // Even record types, but 32-bit offsets in PUBDEF: read as 16-bit fields
    // they run past the record's end, which its checksum test then shows.
    {"hc386-easyomf-pawe32.lib",
     0,
     {},
     0,
     {"90"},
     "moxlar: invalid library format in module NRPNVAR at object record type 90H\n"},
    // 32-bit record types, COMENTs with checksum byte 00H, and the same
    // Easy OMF-386 modules first.
    {"wcc386-audio_wf.lib", 0, {}, 0, {"91", "95", "99", "9D", "A1", "A3", "B4", "B7", "88", "90"}},
    // THEADR's checksum byte is 00H, and wrong.
    {"makeobj11-c3dadict.obj", 0, {}, 0, {"80"}},
    {"makeobj11-introscn.obj", 0, {}, 0, {"80"}},
    {"tc201-doprintf.obj", 1, {"doprintf.c"}},
    {"tasm101-klib88.obj", 1, {"KLIB88.ASM"}},
    {"tcpp30-doprintf.obj", 1, {"doprintf.c"}},
    {"c86-doprintf.obj", 1, {"DOPRINTF"}},
    {"masm4-mpx88.obj", 1, {"MPX88"}},
    {"masm4-csv-empty.obj", 1, {"CSV"}},
    {"msc8-doprintf.obj", 0, {}, 0, {"B4", "B6"}},
    {"masm6-klib88.obj", 1, {"klib88.asm"}},
    {"ml-disasmw.obj", 0, {}, 0, {"9D"}},
    {"wcc386-rott-engine.obj", 0, {}, 0, {"91", "95", "99", "9D", "A1", "B4", "B7"}},
    {"peers/alpha.obj", 1, {"alpha.asm"}},
    {"peers/beta.obj", 1, {"beta.asm"}},
    {"peers/gamma.obj", 1, {"gamma.asm"}},
    {"peers/wlib-demo3.lib", 3, {"alpha.asm", "beta.asm", "gamma.asm"}, 512},
    {"peers/wlib-nasm2000-p512.lib", 2000, {"m0000.asm", "m1234.asm", "m1999.asm"}, 512},
    {"peers/wlib-nasm2000-p16.lib", 2000, {"m0000.asm", "m1234.asm", "m1999.asm"}, 16},
    {"peers/objconv-nasm2000-p16.lib", 2000, {"m0000.asm", "m1999.asm"}, 16},
};

// What the scan writes to the list file when a record of a known type is
// refused: its checksum failed. A report with only h parses THEADR, PUBDEF
// and SEGDEF and skips every other record. Unknown types print nothing.
std::string checksum_message(const std::string& type) {
  int t = std::stoi(type, nullptr, 16);
  if (t % 2 || t < 0x6E || t > 0xAA) return "";
  if (t == 0x80) return "moxlar: bad checksum in module record type 80H (THEADR)\n";
  if (t == 0x90) return "moxlar: bad checksum in module record type 90H (PUBDEF)\n";
  if (t == 0x98) return "moxlar: bad checksum in module record type 98H (SEGDEF)\n";
  return "moxlar: bad checksum in module record type: " + type + "H\n";
}

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = corpusdir();
    if (dir_.empty()) GTEST_SKIP() << "no test corpus here";
  }

  Result moxlar(const TempDir& d, const std::vector<std::string>& args,
                const std::string& input = "") {
    Options o;
    o.args = args;
    o.input = input;
    return testrun::run(d, o);
  }

  std::string dir_;
};

TEST_F(Corpus, EveryFileIsDescribed) {
  std::set<std::string> described;
  for (const auto& c : corpus) described.insert(c.file);
  for (std::string sub : {"", "peers/"}) {
    for (const auto& e : fs::directory_iterator(dir_ + "/" + sub)) {
      std::string ext = e.path().extension().string();
      if (ext == ".obj" || ext == ".lib") {
        EXPECT_TRUE(described.count(sub + e.path().filename().string()))
            << sub << e.path().filename() << " has no row in the table";
      }
    }
  }
}

TEST_F(Corpus, CheckedAsSourcesDescribe) {
  for (const auto& c : corpus) {
    SCOPED_TRACE(c.file);
    std::string src = dir_ + "/" + c.file;
    if (!fs::exists(src)) {
      ADD_FAILURE() << "missing from the corpus";
      continue;
    }
    const bool lib = fs::path(src).extension() == ".lib";
    TempDir d;
    const std::string name = lib ? "LIB.LIB" : "OBJ.OBJ";
    fs::copy_file(src, d.file(name));

    // Libraries through the reporter, objects through the examiner; the
    // examiner keeps the list file name as typed.
    Result r = lib ? moxlar(d, {"lib(h),", "out.txt"}) : moxlar(d, {"#obj(h),", "out.txt"});
    const std::string list = d.readtext(lib ? "OUT.TXT" : "out.txt");
    EXPECT_EQ(r.status, 0);

    if (c.modules > 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(count(list, "Code and data size: "), static_cast<size_t>(c.modules));
      for (const auto& n : c.names)
        EXPECT_NE(list.find("\n\n" + modname(n) + "\n"), std::string::npos) << modname(n);
      if (lib) {
        EXPECT_EQ(count(list, "\nOffset: "), static_cast<size_t>(c.modules));
        std::regex off("Offset: ([0-9A-F]{8})H\\.");
        for (std::sregex_iterator it(list.begin(), list.end(), off), end; it != end; ++it)
          EXPECT_EQ(std::stoul((*it)[1], nullptr, 16) % c.page, 0u) << (*it)[0];
      } else {
        EXPECT_EQ(list.find("Offset"), std::string::npos);
      }
      EXPECT_EQ(d.read(name).size(), fs::file_size(src)) << "the input was changed";
      continue;
    }

    // Refused: one diagnostic naming one of the types the file is known for,
    // nothing reported, and the scan's own message when a checksum failed.
    std::smatch m;
    std::regex diag(lib ? "moxlar: invalid library format at object record type ([0-9A-F]+)H\n"
                        : "moxlar: invalid object record type ([0-9A-F]+)H\n");
    ASSERT_TRUE(std::regex_match(r.err, m, diag)) << r.err;
    EXPECT_TRUE(c.badtypes.count(m[1])) << "type " << m[1];
    EXPECT_EQ(list, checksum_message(m[1]));
    if (!c.bare_err.empty()) {
      r = moxlar(d, {"lib"});
      EXPECT_EQ(r.err, c.bare_err);
    }
  }
}

// With the extended record set every file of the corpus is read, but for
// the two whose records break the checksum rule: MakeOBJ wrote a PUBDEF
// whose checksum byte is neither 00H nor right. Each is listed whole, and
// a library's modules come out of a conversion as its listing has them.
TEST_F(Corpus, ReadWithTheExtendedRecordSet) {
  // The module counts of the files that only the extended set reads.
  const std::map<std::string, int> later = {
      {"msc8-mslib-minix.lib", 113}, {"ml6-mslib-causeway.lib", 176},
      {"ml-mslib-lib3216.lib", 24},  {"implib-os2.lib", 1123},
      {"implib-ctl3d.lib", 21},      {"hc386-easyomf-pawe32.lib", 7},
      {"wcc386-audio_wf.lib", 75},   {"msc8-doprintf.obj", 1},
      {"ml-disasmw.obj", 1},         {"wcc386-rott-engine.obj", 1},
  };
  const std::set<std::string> refused = {"makeobj11-c3dadict.obj", "makeobj11-introscn.obj"};
  for (const auto& c : corpus) {
    SCOPED_TRACE(c.file);
    std::string src = dir_ + "/" + c.file;
    if (!fs::exists(src)) continue;  // the table test names it
    const bool lib = fs::path(src).extension() == ".lib";
    TempDir d;
    const std::string name = lib ? "LIB.LIB" : "OBJ.OBJ";
    fs::copy_file(src, d.file(name));
    Result r = lib ? moxlar(d, {"lib(hcns),", "out.txt", "/X"})
                   : moxlar(d, {"#obj(hcns),", "out.txt", "/X"});
    const std::string list = d.readtext(lib ? "OUT.TXT" : "out.txt");
    EXPECT_EQ(r.status, 0);
    if (refused.count(c.file)) {
      EXPECT_EQ(r.err, "moxlar: invalid object record type 90H\n");
      EXPECT_EQ(list, "moxlar: bad checksum in module record type 90H (PUBDEF)\n");
      continue;
    }
    const int modules = c.modules > 0 ? c.modules : later.at(c.file);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count(list, "Code and data size: "), static_cast<size_t>(modules));
    EXPECT_EQ(d.read(name).size(), fs::file_size(src)) << "the input was changed";
    if (!lib) continue;
    r = moxlar(d, {"!lib", "conv", "/X"});
    EXPECT_EQ(r.err, "");
    r = moxlar(d, {"conv(hcns),", "conv.txt", "/X"});
    EXPECT_EQ(r.err, "");
    const std::regex offset("Offset: [0-9A-F]{8}H\\.  ");
    EXPECT_EQ(std::regex_replace(d.readtext("CONV.TXT"), offset, ""),
              std::regex_replace(list, offset, ""));
  }
}

// The same 2000 NASM objects, put into a library by this program and by two
// other librarians: all four list the same modules with the same names,
// segments, publics and sizes (only the offsets differ), and so do the other
// librarians' libraries once converted to this program's layout.
TEST_F(Corpus, SameModulesWhoeverBuiltTheLibrary) {
  POSIX_ONLY("tar run from the test");
  std::string tarball = dir_ + "/peers/nasm2000-objs.tar.gz";
  if (!fs::exists(tarball) || access("/bin/tar", X_OK) != 0) GTEST_SKIP() << "no objects";
  TempDir d;
  Options untar;
  untar.program = "/bin/tar";
  untar.args = {"xzf", tarball};
  ASSERT_EQ(testrun::run(d, untar).status, 0);

  std::vector<std::string> args{"own"};
  for (int i = 0; i < 2000; ++i) {
    char n[8];
    std::snprintf(n, sizeof n, "+m%04d", i);
    args.push_back(n);
  }
  Result r = moxlar(d, args, "y");
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.err, "");

  // The listing without the offsets, which depend on the layout.
  auto listing = [&](const std::string& lib) {
    Result l = moxlar(d, {lib + "(n),", "out.txt"});
    EXPECT_EQ(l.err, "") << lib;
    return std::regex_replace(d.readtext("OUT.TXT"), std::regex("Offset: [0-9A-F]{8}H\\.  "), "");
  };
  const std::string own = listing("own");
  EXPECT_EQ(count(own, "Code and data size: "), 2000u);
  EXPECT_NE(own.find("\n\nM0000\n\nSegment/Group Names:\n  _TEXT CODE _DATA DATA \n"),
            std::string::npos);

  const char* peers[] = {"wlib-nasm2000-p512.lib", "wlib-nasm2000-p16.lib",
                         "objconv-nasm2000-p16.lib"};
  for (const char* peer : peers) {
    SCOPED_TRACE(peer);
    fs::remove(d.file("PEER.LIB"));
    fs::remove(d.file("CONV.LIB"));
    fs::copy_file(dir_ + "/peers/" + peer, d.file("PEER.LIB"));
    EXPECT_EQ(listing("peer"), own);
    r = moxlar(d, {"!peer", "conv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing("conv"), own);
    Bytes conv = d.read("CONV.LIB");
    ASSERT_GE(conv.size(), 8u);
    EXPECT_EQ(Bytes(conv.begin(), conv.begin() + 4), (Bytes{0xA4, 1, 0, 0}));
    EXPECT_EQ(Bytes(conv.end() - 4, conv.end()), (Bytes{0xA6, 1, 0, 0}));
  }
}

}  // namespace
