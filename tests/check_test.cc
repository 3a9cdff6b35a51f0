// The check every input file goes through: how far it reads, when a file
// is sound, and the diagnostics for damaged files, seen from outside
// through the reporter ("lib") and the examiner ("#obj").
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report_fixture.h"

using namespace rptfx;

namespace {

const Bytes HEAD{0xA4, 0x01, 0x00, 0x00};
const Bytes TAIL{0xA6, 0x01, 0x00, 0x00};

using omfb::opened;

// A record whose checksum byte is 00H although its bytes do not sum to 0.
Bytes badextdef() { return omfb::record_cs(0x8C, {0x03, 'F', 'O', 'O', 0x00}, 0x00); }

Bytes cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

struct CheckCase {
  std::string what;
  bool object;        // examined as an object file, else reported as a library
  std::string flags;  // report flag list, e.g. "(h)"
  Bytes file;
  std::string err;   // standard error after the banner's line
  std::string list;  // the list file
};

const std::string TYPE_FFFF = " at object record type FFFFH\n";

std::vector<CheckCase> cases() {
  const Bytes a = mod("ALPHA");
  const Bytes b = mod("BETA");
  return {
      {"sound library", false, "", HEAD + a + b + TAIL, "", ""},
      {"bad checksum 00H in a library module", false, "",
       HEAD + a + opened("BETA") + badextdef() + omfb::modend() + TAIL,
       "moxlar: invalid library format in module BETA at object record type 8CH\n",
       "moxlar: bad checksum in module record type: 8CH\n"},
      {"bad THEADR checksum names its own module", false, "",
       HEAD + a + omfb::record_cs(0x80, {0x04, 'B', 'E', 'T', 'A'}, 0x00) + omfb::modend() + TAIL,
       "moxlar: invalid library format in module BETA at object record type 80H\n",
       "moxlar: bad checksum in module record type 80H (THEADR)\n"},
      {"unknown type 8BH in a library module", false, "",
       HEAD + a + opened("BETA") + omfb::record(0x8B, {0x00}) + TAIL,
       "moxlar: invalid library format in module BETA at object record type 8BH\n", ""},
      {"the first record already bad names no module", false, "",
       omfb::record(0x8B, {0x00}) + a + TAIL,
       "moxlar: invalid library format at object record type 8BH\n", ""},
      {"library without end record", false, "", HEAD + a + b,
       "moxlar: invalid library format in module BETA" + TYPE_FFFF, ""},
      {"library without end record, headers on", false, "(h)", HEAD + a + b,
       "moxlar: invalid library format" + TYPE_FFFF, ""},
      // The scanner reads the filler itself; the check names the byte it
      // handed over.
      {"library ending in filler", false, "", HEAD + a + b + Bytes(40, 0x00),
       "moxlar: invalid library format in module BETA at object record type 00H\n", ""},
      {"library cut inside a record names that record", false, "", cut(HEAD + a + b, 1),
       "moxlar: invalid library format in module BETA at object record type 8AH\n", ""},
      {"empty library file", false, "", {}, "moxlar: invalid library format" + TYPE_FFFF, ""},
      {"only an end record", false, "(hcns)", TAIL, "", ""},
      {"no header record needed, markers unchecked", false, "", a + Bytes{0xA6, 0x01, 0x00, 0x5A},
       "", ""},
      {"a record before the first THEADR", false, "",
       HEAD + omfb::record(0xA0, {1, 0, 0, 9}) + a + TAIL, "", ""},
      {"bytes after the end record are never read", false, "",
       HEAD + a + TAIL + Bytes{0x8B, 0xFF, 0x00}, "", ""},
      {"Microsoft layout with any dictionary", false, "", omfb::mslib({b, a}, 16, Bytes(512, 0x8B)),
       "", ""},
      {"sound object file", true, "", a, "", ""},
      {"object file with unknown type 91H", true, "", opened("ALPHA") + omfb::record(0x91, {0x00}),
       "moxlar: invalid object record type 91H\n", ""},
      {"object file without its MODEND", true, "", opened("ALPHA"),
       "moxlar: invalid object record type FFFFH\n", ""},
      {"object file cut inside the MODEND", true, "", cut(a, 1),
       "moxlar: invalid object record type 8AH\n", ""},
      {"empty object file", true, "", {}, "moxlar: invalid object record type FFFFH\n", ""},
      {"object file with a bad checksum 00H", true, "",
       opened("ALPHA") + badextdef() + omfb::modend(), "moxlar: invalid object record type 8CH\n",
       "moxlar: bad checksum in module record type: 8CH\n"},
      {"an object file ending in filler", true, "", opened("ALPHA") + Bytes(3, 0x00),
       "moxlar: invalid object record type 00H\n", ""},
      {"an object file is read only to its first MODEND", true, "",
       a + opened("BETA") + omfb::record(0x8B, {0x00}), "", ""},
  };
}

TEST(Check, DamagedAndSoundFiles) {
  for (const CheckCase& c : cases()) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write(c.object ? "IN.OBJ" : "IN.LIB", c.file);
    auto r = moxlar(dir, {(c.object ? "#in" : "in") + c.flags + ",", "LIST.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(afterbanner(r.out), "");
    EXPECT_EQ(dir.readtext("LIST.TXT"), c.list);
    EXPECT_EQ(dir.read(c.object ? "IN.OBJ" : "IN.LIB"), c.file);
  }
}

TEST(Check, ObjectFileWithTwoModulesReportsOnlyTheFirst) {
  testrun::TempDir dir;
  // The second module is never read, so even a broken one does not matter.
  dir.write("TWO.OBJ", mod("ONE", {}, 7) + opened("TWO") + omfb::record(0x8B, {0x00}));
  auto r = moxlar(dir, {"#two(h),", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.readtext("LIST.TXT"), "\n\nONE\n\nCode and data size: 7H (7) bytes\n\n");
}

TEST(Check, ProgressLineOnlyInMaintenanceRuns) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", HEAD + mod("ALPHA") + mod("BETA") + TAIL);
  dir.write("NEW.OBJ", mod("GAMMA"));
  const std::string checklib = "Checking integrity of C:\\LIB.LIB . . .\n";

  auto r = moxlar(dir, {"lib", "-beta,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.readtext("LIST.TXT").rfind(checklib, 0), 0u) << dir.readtext("LIST.TXT");

  // The adding step checks the added file too, under its own name.
  r = moxlar(dir, {"lib", "+new,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(dir.readtext("LIST.TXT").find("Checking integrity of C:\\NEW.OBJ . . .\n"),
            std::string::npos)
      << dir.readtext("LIST.TXT");

  for (const auto& args : std::vector<std::vector<std::string>>{
           {"lib,", "LIST.TXT"}, {"lib(h),", "LIST.TXT"}, {"#new,", "LIST.TXT"}}) {
    SCOPED_TRACE(args[0]);
    r = moxlar(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.readtext("LIST.TXT").find("Checking integrity"), std::string::npos);
  }
}

TEST(Check, AFileReadAfterAnotherNamesOnlyItsOwnModules) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", HEAD + mod("ALPHA") + TAIL);
  dir.write("BAD.LIB", omfb::record(0x8B, {0x00}) + TAIL);
  auto r = moxlar(dir, {"lib", "+bad.lib"});
  // The library's own module ALPHA was the last one read before, but this
  // check has read none yet.
  const std::string line = "moxlar: invalid library format at object record type 8BH\n";
  EXPECT_EQ(r.err.rfind(line, 0), 0u) << r.err;
  EXPECT_EQ(dir.read("LIB.LIB"), HEAD + mod("ALPHA") + TAIL);
}

// Files made by real toolchains and librarians, where the corpus is at
// hand: the 16-bit ones with sound checksums pass; the others fail at the
// first record the program does not accept.
struct CorpusCase {
  std::string file;
  bool sound;
};

const CorpusCase CORPUS[] = {
    {"tc201-tlib-minix.lib", true},
    {"tasm101-tlib-smodel.lib", true},
    {"c86-mslib-minix.lib", true},
    {"tcpp30-mslib-minix.lib", true},
    {"owc-wlib-svarlngl.lib", true},
    {"implib-win16-libw.lib", true},
    {"peers/wlib-demo3.lib", true},
    {"peers/wlib-nasm2000-p16.lib", true},
    {"peers/objconv-nasm2000-p16.lib", true},
    {"tc201-doprintf.obj", true},
    {"tasm101-klib88.obj", true},
    {"c86-doprintf.obj", true},
    {"masm4-csv-empty.obj", true},
    {"masm6-klib88.obj", true},
    {"peers/alpha.obj", true},
    {"implib-ctl3d.lib", false},
    {"msc8-mslib-minix.lib", false},
    {"wcc386-audio_wf.lib", false},
    {"wcc386-rott-engine.obj", false},
    {"makeobj11-c3dadict.obj", false},
};

TEST(Check, CorpusFiles) {
  const std::filesystem::path corpus = MOXLAR_CORPUS_DIR;
  std::error_code ec;
  if (!std::filesystem::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus";
  for (const CorpusCase& c : CORPUS) {
    SCOPED_TRACE(c.file);
    std::ifstream f(corpus / c.file, std::ios::binary);
    if (!f) continue;
    const Bytes bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const bool object = c.file.ends_with(".obj");
    testrun::TempDir dir;
    dir.write(object ? "IN.OBJ" : "IN.LIB", bytes);
    auto r = moxlar(dir, {object ? "#in" : "in"});
    EXPECT_EQ(r.status, 0);
    if (c.sound) {
      EXPECT_EQ(r.err, "");
    } else {
      const std::string start = object ? "moxlar: invalid object record type "
                                       : "moxlar: invalid library format in module ";
      EXPECT_EQ(r.err.rfind(start, 0), 0u) << r.err;
    }
  }
}

}  // namespace
