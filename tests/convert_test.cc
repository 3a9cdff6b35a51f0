// The converter ("!mslib moxlar[, lfile]"): Microsoft and own-layout
// libraries rewritten byte for byte as header, modules in name order and
// end record; its operands, every failure with what it leaves behind, a
// full disk and a Ctrl-Break while the library is being written.
#include <fcntl.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/breaks.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace rptfx;

namespace {

const Bytes EMPTY{0xA4, 0x01, 0x00, 0x00, 0xA6, 0x01, 0x00, 0x00};

// Modules with records the scanner only steps over, so a copy that
// reparsed anything would show.
Bytes withdata(const std::string& name, uint8_t fill) {
  return omfb::theadr(name) + omfb::lnames({"", "_TEXT", "CODE"}) + omfb::segdef(6) +
         omfb::pubdef({name + "_entry"}) + omfb::record(0xA0, {1, 0, 0, fill, fill, fill}) +
         omfb::record(0x9C, {0xC4, 0x01, 0x54, 0x01}) + omfb::modend();
}
const Bytes A = withdata("alpha", 0x11);
const Bytes B = withdata("BETA", 0x22);
const Bytes C = withdata("Gamma.asm", 0x33);
const Bytes SAME1 = withdata("SAME", 0x44);
const Bytes SAME2 = withdata("SAME", 0x55);

Bytes dictionary(size_t n) {
  Bytes d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 37 + 11);
  return d;
}

std::string progress(const std::vector<std::string>& modules) {
  std::string text = "Converting C:\\IN.LIB to C:\\OUT.LIB ...\n";
  for (const auto& m : modules) text += "  copying module " + m + " ...\n";
  return text;
}

struct LayoutCase {
  std::string what;
  Bytes input;
  Bytes output;
  std::vector<std::string> modules;  // in the order copied
};

const LayoutCase LAYOUTS[] = {
    {"page 16, out of name order",
     omfb::mslib({B, A}, 16, dictionary(512)),
     omfb::moxlib({A, B}),
     {"ALPHA", "BETA"}},
    {"page 512",
     omfb::mslib({C, B, A}, 512, dictionary(1024)),
     omfb::moxlib({A, B, C}),
     {"ALPHA", "BETA", "GAMMA"}},
    {"page 1024",
     omfb::mslib({B, C, A}, 1024, dictionary(512)),
     omfb::moxlib({A, B, C}),
     {"ALPHA", "BETA", "GAMMA"}},
    {"page 32 with an empty dictionary",
     omfb::mslib({C, A}, 32, {}),
     omfb::moxlib({A, C}),
     {"ALPHA", "GAMMA"}},
    {"two modules of one name keep their order",
     omfb::mslib({SAME2, A, SAME1}, 16),
     omfb::moxlib({A, SAME2, SAME1}),
     {"ALPHA", "SAME", "SAME"}},
    {"empty library", omfb::mslib({}, 16), EMPTY, {}},
    {"own layout in, own layout out",
     omfb::moxlib({C, B, A}),
     omfb::moxlib({A, B, C}),
     {"ALPHA", "BETA", "GAMMA"}},
    {"no header record", A + Bytes{0xF1, 0x01, 0x00, 0x00}, omfb::moxlib({A}), {"ALPHA"}},
};

TEST(Convert, LayoutsBecomeHeaderModulesInNameOrderAndEnd) {
  for (const LayoutCase& c : LAYOUTS) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write("IN.LIB", c.input);
    auto r = moxlar(dir, {"!in", "out,", "LIST.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(afterbanner(r.out), "");
    EXPECT_EQ(dir.read("OUT.LIB"), c.output);
    EXPECT_EQ(dir.read("IN.LIB"), c.input);
    EXPECT_EQ(dir.readtext("LIST.TXT"), progress(c.modules));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.LIB", "LIST.TXT", "OUT.LIB"}));
  }
}

// Zero bytes where a type byte is due are filler in any file, also between
// the records of one module: the check steps over them, and so does every
// copy. The converted library holds the module without them, as the
// extraction and the rebuild write it.
TEST(Convert, FillerInsideAModuleIsLeftOut) {
  const Bytes head = omfb::theadr("FILL"), names = omfb::lnames({"", "_TEXT", "CODE"}),
              seg = omfb::segdef(6), pub = omfb::pubdef({"fill_entry"}),
              data = omfb::record(0xA0, {1, 0, 0, 7, 7, 7}), end = omfb::modend();
  const Bytes clean = head + names + seg + pub + data + end;
  struct Case {
    std::string what;
    Bytes padded;
  };
  const Case cases[] = {
      {"after the THEADR", head + Bytes(2, 0) + names + seg + pub + data + end},
      {"before the MODEND", head + names + seg + pub + data + Bytes(1, 0) + end},
      {"between every record", head + Bytes(1, 0) + names + Bytes(3, 0) + seg + Bytes(1, 0) + pub +
                                   Bytes(5, 0) + data + Bytes(2, 0) + end},
      {"longer than a page", head + names + Bytes(600, 0) + seg + pub + data + end},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    const Bytes input = omfb::mslib({B, c.padded, A}, 16, dictionary(512));
    dir.write("IN.LIB", input);
    auto r = moxlar(dir, {"!in", "out,", "LIST.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.readtext("LIST.TXT"), progress({"ALPHA", "BETA", "FILL"}));
    EXPECT_EQ(dir.read("OUT.LIB"), omfb::moxlib({A, B, clean}));
    EXPECT_EQ(dir.read("IN.LIB"), input);

    // The extraction and the rebuild copy the module alike.
    r = moxlar(dir, {"in", "*fill", "-none,", "nul,", "rebuilt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("FILL.OBJ"), clean);
    EXPECT_EQ(dir.read("REBUILT.LIB"), omfb::moxlib({A, B, clean}));
    EXPECT_EQ(dir.read("IN.LIB"), input);
  }
}

// How the operands name the files and where the progress lines go.
struct OperandCase {
  std::string what;
  std::vector<std::string> args;
  std::string input;   // file holding the library
  std::string output;  // file that must be written
  std::string out;     // standard output after the banner
};

const OperandCase OPERANDS[] = {
    {"extensions added", {"!in", "out"}, "IN.LIB", "OUT.LIB", ""},
    {"extensions kept", {"!in.ms", "out.new"}, "IN.MS", "OUT.NEW", ""},
    {"trailing semicolons dropped", {"!in;", "out;"}, "IN.LIB", "OUT.LIB", ""},
    {"trailing comma on the input dropped", {"!in,", "out"}, "IN.LIB", "OUT.LIB", ""},
    {"comma with nothing after: NUL", {"!in", "out,"}, "IN.LIB", "OUT.LIB", ""},
    {"list on the console",
     {"!in", "out,", "con"},
     "IN.LIB",
     "OUT.LIB",
     progress({"ALPHA", "BETA"})},
    {"comma joined to the list name",
     {"!in", "out,con"},
     "IN.LIB",
     "OUT.LIB",
     progress({"ALPHA", "BETA"})},
    {"without the comma the list name is not used", {"!in", "out", "con"}, "IN.LIB", "OUT.LIB", ""},
    {"output replaces an existing file", {"!in", "old"}, "IN.LIB", "OLD.LIB", ""},
};

TEST(Convert, OperandsNameTheFilesAndTheList) {
  const Bytes input = omfb::mslib({B, A}, 16);
  for (const OperandCase& c : OPERANDS) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write(c.input, input);
    dir.write("OLD.LIB", Bytes(100000, 0xEE));
    auto r = moxlar(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(afterbanner(r.out), c.out);
    EXPECT_EQ(dir.read(c.output), omfb::moxlib({A, B}));
    EXPECT_EQ(dir.read(c.input), input);
  }
}

struct FailCase {
  std::string what;
  std::vector<std::string> args;
  Bytes input;  // IN.LIB (and MYLIB.LIB)
  int status;
  std::string err;
  std::vector<std::string> after;  // the directory afterwards
  std::string list;                // LIST.TXT, when it is there
};

std::vector<FailCase> failures() {
  const Bytes good = omfb::mslib({B, A}, 16);
  const std::vector<std::string> untouched = {"IN.LIB", "MYLIB.LIB", "OUTDIR.LIB", "SUB"};
  auto with = [&](std::vector<std::string> v, const std::string& more) {
    v.push_back(more);
    std::sort(v.begin(), v.end());
    return v;
  };
  return {
      {"too few arguments", {"!in"}, good, 1, "", untouched, ""},
      {"too many arguments", {"!in", "out,", "list", "more"}, good, 1, "", untouched, ""},
      {"input missing",
       {"!nothere", "out,", "LIST.TXT"},
       good,
       0,
       "moxlar: can't open MS-LIB library file\n",
       untouched,
       ""},
      {"list file is a directory",
       {"!in", "out,", "sub"},
       good,
       0,
       "moxlar: can't open list file\n",
       untouched,
       ""},
      {"list file named like the input",
       {"!in", "out,", "in.lib"},
       good,
       0,
       "moxlar: list file is a library of this conversion: IN.LIB\n",
       untouched,
       ""},
      {"list file named like the output",
       {"!in", "out,", ".\\Out.Lib"},
       good,
       0,
       "moxlar: list file is a library of this conversion: .\\OUT.LIB\n",
       untouched,
       ""},
      {"same name after completion",
       {"!mylib", "mylib"},
       good,
       0,
       "moxlar: MS-LIB and MOXLAR libraries have same name\n",
       untouched,
       ""},
      {"same name, named list file created",
       {"!mylib.lib", "MyLib,", "LIST.TXT"},
       good,
       0,
       "moxlar: MS-LIB and MOXLAR libraries have same name\n",
       with(untouched, "LIST.TXT"),
       ""},
      {"output cannot be created",
       {"!in", "outdir"},
       good,
       0,
       "moxlar: can't create MOXLAR library file\n",
       untouched,
       ""},
      {"name too long",
       {"!" + std::string(70, 'L'), "out"},
       good,
       1,
       "moxlar: file name too long: " + std::string(70, 'L') + "\n",
       untouched,
       ""},
      {"output name too long",
       {"!in", std::string(65, 'O')},
       good,
       1,
       "moxlar: file name too long: " + std::string(65, 'O') + "\n",
       untouched,
       ""},
  };
}

TEST(Convert, FailuresLeaveNoOutput) {
  for (const FailCase& c : failures()) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write("IN.LIB", c.input);
    dir.write("MYLIB.LIB", c.input);
    std::filesystem::create_directory(dir.file("SUB"));
    std::filesystem::create_directory(dir.file("OUTDIR.LIB"));
    auto r = moxlar(dir, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(afterbanner(r.out), "");
    EXPECT_EQ(dir.list(), c.after);
    EXPECT_EQ(dir.read("IN.LIB"), c.input);
    EXPECT_EQ(dir.read("MYLIB.LIB"), c.input);
    if (dir.exists("LIST.TXT")) {
      EXPECT_EQ(dir.readtext("LIST.TXT"), c.list);
    }
  }
}

// Two spellings of one file, a directory by its long name and by its 8.3
// form, are the same name: creating the output would empty the input.
TEST(Convert, OutputThatIsTheInputUnderAnotherSpellingIsRefused) {
  testrun::TempDir dir;
  const Bytes input = omfb::mslib({B, A}, 16);
  std::filesystem::create_directory(dir.file("longdirectoryname"));
  dir.write("longdirectoryname/IN.LIB", input);
  auto r = moxlar(dir, {"!longdirectoryname\\in", "longdire\\in"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "moxlar: MS-LIB and MOXLAR libraries have same name\n");
  EXPECT_EQ(dir.read("longdirectoryname/IN.LIB"), input);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"longdirectoryname"}));
}

TEST(Convert, UnsoundInputGetsBothMessages) {
  testrun::TempDir dir;
  const Bytes input = omfb::mslib({B}, 16, {});
  Bytes cut = input;
  cut.resize(cut.size() - 4);  // without its end record
  dir.write("IN.LIB", cut);
  auto r = moxlar(dir, {"!in", "out,", "LIST.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "moxlar: invalid library format in module BETA at object record type 00H\n"
            "moxlar: invalid MS-LIB library format\n");
  // The list file is opened only after the check.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.LIB"}));
}

// A disk that fills up: the write fails either while modules are copied or
// only when the last buffered bytes go out; both times the partial library
// is removed and the run ends with status 1.
TEST(Convert, FullDiskRemovesThePartialLibrary) {
  Bytes big = omfb::theadr("BIG");
  for (int i = 0; i < 20; ++i)
    big = big + omfb::record(0xA0, Bytes(10000, static_cast<uint8_t>(i)));
  big = big + omfb::modend();
  struct Disk {
    std::string what;
    Bytes input;
    long limit;
  };
  const Disk disks[] = {
      {"while copying", omfb::mslib({big, A}, 16), 100000},
      {"at the last bytes", omfb::mslib({A, B, C}, 16), 100},
  };
  for (const Disk& d : disks) {
    SCOPED_TRACE(d.what);
    testrun::TempDir dir;
    dir.write("IN.LIB", d.input);
    testrun::Options o = options(dir, {"!in", "out"});
    o.fsize_limit = d.limit;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "moxlar: error writing MOXLAR library file\n");
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.LIB"}));
    EXPECT_EQ(dir.read("IN.LIB"), d.input);
  }
}

// Ctrl-Break while the library is written. The output is a FIFO that the
// test opens but does not read, so the program blocks in a write with the
// copy well under way; the break must then remove the output.
TEST(Convert, CtrlBreakWhileWritingRemovesTheOutput) {
  std::vector<Bytes> modules;
  for (int m = 0; m < 16; ++m) {
    Bytes mod = omfb::theadr("M" + std::to_string(100 + m));
    for (int i = 0; i < 64; ++i)
      mod = mod + omfb::record(0xA0, Bytes(1000, static_cast<uint8_t>(m)));
    modules.push_back(mod + omfb::modend());
  }
  const Bytes input = omfb::moxlib(modules);
  ASSERT_GT(input.size(), 1000000u);
  testrun::TempDir dir;
  dir.write("IN.LIB", input);
#ifdef _WIN32
  // No FIFOs: the output is CON, standard output a pipe that the test
  // reads only once the break is taken.
  testrun::Child child(dir, options(dir, {"!in", "con"}));
  ASSERT_TRUE(testrun::heldwriting(child, 1024));
  ASSERT_TRUE(testrun::sendbreak(child.pid()));
  auto r = child.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nmoxlar: user requested abort!\n");
  EXPECT_LT(afterbanner(r.out).size(), input.size());
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.LIB"}));
#else
  ASSERT_TRUE(testrun::make_fifo(dir.file("OUT.LIB")));

  testrun::Child child(dir, options(dir, {"!in", "out"}));
  // A reader is there at once, so the program's open for writing goes
  // through; nothing is read until the break has been sent.
  int fifo = ::open(dir.file("OUT.LIB").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fifo, 0);
  ASSERT_TRUE(testrun::wait_blocked(child.pid(), std::to_string(SYS_write)));
  ASSERT_EQ(::kill(child.pid(), SIGINT), 0);

  ::fcntl(fifo, F_SETFL, ::fcntl(fifo, F_GETFL) & ~O_NONBLOCK);
  char buf[65536];
  size_t drained = 0;
  for (ssize_t n; (n = ::read(fifo, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    drained += static_cast<size_t>(n);
  }
  ::close(fifo);
  auto r = child.wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "\nmoxlar: user requested abort!\n");
  EXPECT_EQ(afterbanner(r.out), "");
  EXPECT_LT(drained, input.size());
  // OUT.LIB is the test's FIFO, only opened by the run: it stays.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"IN.LIB", "OUT.LIB"}));
#endif
  EXPECT_EQ(dir.read("IN.LIB"), input);
}

// Libraries made by real librarians, where the corpus is at hand, compared
// with a walk of their layout made here: the modules between the header
// page and the end record, sorted by name with equal names kept in order.
Bytes expected(const Bytes& lib) {
  struct Walked {
    std::string name;
    Bytes bytes;
  };
  std::vector<Walked> mods;
  size_t p = 3 + (lib[1] | lib[2] << 8);
  while (p < lib.size() && lib[p] != 0xF1) {
    if (lib[p] == 0) {
      ++p;
      continue;
    }
    const size_t start = p;
    std::string name;
    for (bool end = false; !end;) {
      const uint8_t type = lib[p];
      const size_t length = lib[p + 1] | lib[p + 2] << 8;
      if (type == 0x80) name.assign(lib.begin() + p + 4, lib.begin() + p + 4 + lib[p + 3]);
      end = type == 0x8A;
      p += 3 + length;
    }
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    if (size_t dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    mods.push_back({name, Bytes(lib.begin() + start, lib.begin() + p)});
  }
  std::stable_sort(mods.begin(), mods.end(),
                   [](const Walked& a, const Walked& b) { return a.name < b.name; });
  Bytes out{0xA4, 0x01, 0x00, 0x00};
  for (const auto& m : mods) out = out + m.bytes;
  return out + Bytes{0xA6, 0x01, 0x00, 0x00};
}

TEST(Convert, CorpusLibraries) {
  const std::filesystem::path corpus = MOXLAR_CORPUS_DIR;
  std::error_code ec;
  if (!std::filesystem::is_directory(corpus, ec)) GTEST_SKIP() << "no corpus";
  for (const char* file : {"c86-mslib-minix.lib", "tcpp30-mslib-minix.lib", "owc-wlib-svarlngl.lib",
                           "peers/wlib-nasm2000-p512.lib", "peers/objconv-nasm2000-p16.lib"}) {
    SCOPED_TRACE(file);
    std::ifstream f(corpus / file, std::ios::binary);
    if (!f) continue;
    const Bytes lib((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    testrun::TempDir dir;
    dir.write("IN.LIB", lib);
    auto r = moxlar(dir, {"!in", "out"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const Bytes out = dir.read("OUT.LIB");
    const Bytes want = expected(lib);
    EXPECT_EQ(out.size(), want.size());
    EXPECT_TRUE(out == want);
  }
}

}  // namespace
