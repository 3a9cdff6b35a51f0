// The module report as the user sees it in the list file: its sections,
// the wrapping of name lists at column 79, the library and object forms of
// the position line, and the wait between modules on the console.
#ifndef _WIN32
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "report_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace rptfx;

namespace {

// The module of the worked example: a comment, an empty name among the
// segment names, two publics given out of order and 42 bytes of code.
Bytes alpha() {
  return omfb::theadr("ALPHA") + omfb::coment("NOTE") + omfb::lnames({"", "_TEXT", "CODE"}) +
         omfb::segdef(42) + omfb::pubdef({"_beta", "_alpha"}) + omfb::modend();
}

const std::string ALPHA_SECTIONS =
    "\n\nALPHA\n"
    "\nComments:\n"
    "  NOTE\n"
    "\nSegment/Group Names:\n"
    "  _TEXT CODE \n"
    "\nPublic Symbols:\n"
    "  _alpha _beta \n";

TEST(Report, WorkedExampleOfALibraryModule) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({alpha()}));
  auto r = moxlar(dir, {"lib(hcns),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(afterbanner(r.out), "");
  EXPECT_EQ(dir.readtext("OUT.TXT"), ALPHA_SECTIONS + libtail("00000004", "2A", "42"));
}

TEST(Report, ObjectFileHasNoOffsetAndNoDashes) {
  testrun::TempDir dir;
  dir.write("ALPHA.OBJ", alpha());
  auto r = moxlar(dir, {"#alpha(hcns),", "OUT.TXT"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.readtext("OUT.TXT"), ALPHA_SECTIONS + "\nCode and data size: 2AH (42) bytes\n\n");
}

TEST(Report, ModulesInNameOrderWithTheirOffsetsAndLargeSizes) {
  // Two full segments make a size above 16 bits; the data records push the
  // second module's offset past 16 bits as well.
  Bytes big = omfb::theadr("BIG") + omfb::segdef(0xFFFF) + omfb::segdef(0xFFFF);
  for (int i = 0; i < 2; ++i) big = big + omfb::record(0xA0, Bytes(40000, 0x11));
  big = big + omfb::modend();
  Bytes small = mod("AAA", {}, 0x10);
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({big, small}));
  auto r = moxlar(dir, {"lib(h),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const size_t smallat = 4 + big.size();
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08zX", smallat);
  ASSERT_EQ(std::string(offset).substr(0, 3), "000");  // 5 digits: past 16 bits
  EXPECT_EQ(dir.readtext("OUT.TXT"), "\n\nAAA\n" + libtail(offset, "10", "16") + "\n\nBIG\n" +
                                         libtail("00000004", "1FFFE", "131070"));
}

TEST(Report, EmptyListsSayTheyAreEmpty) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({omfb::theadr("BARE") + omfb::modend()}));
  auto r = moxlar(dir, {"lib(cns),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.readtext("OUT.TXT"),
            "\n\nBARE\n"
            "\nComments:\n"
            "  *** no comments ***\n"
            "\nSegment/Group Names:\n"
            "    *** no names ***\n"
            "\n"
            "\nPublic Symbols:\n"
            "    *** no symbols ***\n"
            "\n" +
                libtail("00000004", "0", "0"));
}

TEST(Report, ModuleWithEmptyNameHasNoHeaderButKeepsItsPositionLine) {
  Bytes nameless = mod("", {}, 5);
  Bytes zed = mod("ZED", {}, 6);
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({zed, nameless}));
  auto r = moxlar(dir, {"lib(h),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08zX", 4 + zed.size());
  // The empty name sorts first; the module after it gets its own header.
  EXPECT_EQ(dir.readtext("OUT.TXT"),
            libtail(offset, "5", "5") + "\n\nZED\n" + libtail("00000004", "6", "6"));
}

TEST(Report, WithoutFlagsNothingIsWrittenAnywhere) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({alpha(), mod("B"), mod("C")}));
  dir.write("ALPHA.OBJ", alpha());
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"lib,", "out.txt"}, {"lib,", "con"}, {"#alpha,", "out.txt"}, {"#alpha,", "con"}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    auto r = moxlar(dir, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(afterbanner(r.out), "");
    if (args[1] == "out.txt") {
      EXPECT_EQ(dir.readtext("OUT.TXT"), "");
    }
  }
}

// Name lists: each name and its blank count toward column 79; a name that
// would pass it starts a new line two blanks in.
struct WrapCase {
  std::string what;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> lines;  // the names shown, line by line
};

// Ten characters each, numbered so every one is distinct.
std::string ten(int i) {
  std::string n = "NAME" + std::to_string(100 + i);
  return n + std::string(10 - n.size(), '_');
}
std::vector<std::string> tens(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back(ten(i));
  return v;
}
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string shown(const std::vector<std::vector<std::string>>& lines) {
  std::string text = "  ";
  for (size_t l = 0; l < lines.size(); ++l) {
    if (l > 0) text += "\n  ";
    for (const auto& n : lines[l]) text += n + " ";
  }
  return text + "\n";
}

const WrapCase WRAPS[] = {
    {"seven names end exactly at column 79", tens(1, 7), {tens(1, 7)}},
    {"one character more moves the last name",
     join(tens(1, 6), {ten(7) + "X"}),
     {tens(1, 6), {ten(7) + "X"}}},
    {"an empty name takes its column", join({""}, tens(1, 7)), {tens(1, 6), {ten(7)}}},
    {"empty names are not printed", {"", "A", "", "B"}, {{"A", "B"}}},
    {"a new line starts counting after its indent and the name",
     join(join(tens(1, 7), tens(8, 13)), {ten(14) + "X"}),
     {tens(1, 7), tens(8, 13), {ten(14) + "X"}}},
    {"an empty name at column 79 still wraps", join(tens(1, 7), {"", "Z"}), {tens(1, 7), {"Z"}}},
};

TEST(ReportWrap, SegmentNamesWrapAtColumn79) {
  for (const WrapCase& c : WRAPS) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write("LIB.LIB",
              omfb::moxlib({omfb::theadr("M") + omfb::lnames(c.names) + omfb::modend()}));
    auto r = moxlar(dir, {"lib(n),", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.readtext("OUT.TXT"), "\n\nM\n\nSegment/Group Names:\n" + shown(c.lines) +
                                           "\nPublic Symbols:\n    *** no symbols ***\n\n" +
                                           libtail("00000004", "0", "0"));
  }
}

TEST(ReportWrap, PublicSymbolsWrapTheSameWayInSortedOrder) {
  // Given in reverse; listed sorted. The counter starts afresh for this list.
  std::vector<std::string> reversed = tens(1, 8);
  std::reverse(reversed.begin(), reversed.end());
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({omfb::theadr("M") + omfb::lnames(tens(20, 26)) +
                                     omfb::pubdef(reversed) + omfb::modend()}));
  auto r = moxlar(dir, {"lib(n),", "out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.readtext("OUT.TXT"), "\n\nM\n\nSegment/Group Names:\n" + shown({tens(20, 26)}) +
                                         "\nPublic Symbols:\n" + shown({tens(1, 7), {ten(8)}}) +
                                         libtail("00000004", "0", "0"));
}

// The wait between modules, with the report on the NUL device and piped
// keys: each prompt is erased after its key, and the end of the input
// answers like any key.
struct WaitCase {
  std::string what;
  std::string keys;
  int status;
  int prompts;  // prompts shown and answered
  std::string err;
};

const std::string PROMPT = "more -> ";
const std::string ERASE = "\r       \r";
const std::string ABORT = "\nmoxlar: user requested abort!\n";

const WaitCase WAITS[] = {
    {"keys answer, never after the last module", "ab", 0, 3, ""},
    {"end of input goes on", "", 0, 3, ""},
    {"Ctrl-C ends the run", "a\x03z", 1, 2, ABORT},
    {"an extended key is one key", std::string("\0H", 2) + "\x03", 1, 2, ABORT},
};

TEST(ReportWait, PromptsBetweenModulesOnTheConsole) {
  for (const WaitCase& c : WAITS) {
    SCOPED_TRACE(c.what);
    testrun::TempDir dir;
    dir.write("LIB.LIB", omfb::moxlib({mod("A"), mod("B"), mod("C"), mod("D")}));
    auto r = moxlar(dir, {"lib(hw)"}, c.keys);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    std::string expected;
    for (int i = 0; i < c.prompts; ++i)
      expected += PROMPT + (i + 1 < c.prompts || c.status == 0 ? ERASE : "");
    EXPECT_EQ(afterbanner(r.out), expected);
  }
}

// The real console: the listing and the prompts interleave in the order
// written; the terminal shows each line end as "\r\n".
// A key is sent only once the program waits in its read of the key: typed
// earlier, the terminal would still be in line mode and echo it.
const std::string READ = std::to_string(SYS_read);

std::string onterminal(std::string text) {
  std::string t;
  for (char ch : text) t += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return t;
}

TEST(ReportWait, ConsoleListingStopsAtEachPromptUntilAKey) {
  testrun::TempDir dir;
  Bytes a = mod("A", {}, 1), c = mod("C", {}, 3);
  char offset[16];
  std::snprintf(offset, sizeof offset, "%08zX", 4 + c.size());
  dir.write("LIB.LIB", omfb::moxlib({c, a, mod("B", {}, 2)}));
  testrun::Options o = options(dir, {"lib(hw),", "con"});
  o.separate_err = true;
  testrun::PtyRun pty(dir, o);
  const std::string first = "\n\nA\n" + libtail(offset, "1", "1");
  size_t at = pty.expect(onterminal(first) + PROMPT);
  // Blocked on the key: nothing of the next module yet.
  EXPECT_EQ(pty.output().find("\n\nB"), std::string::npos);
  ASSERT_TRUE(testrun::wait_blocked(pty.pid(), READ));
  pty.send("x");
  at = pty.expect(ERASE + "\r\n\r\nB\r\n", at);
  at = pty.expect(PROMPT, at);
  EXPECT_EQ(pty.output().find("\r\n\r\nC"), std::string::npos);
  ASSERT_TRUE(testrun::wait_blocked(pty.pid(), READ));
  pty.send(" ");
  at = pty.expect(ERASE + "\r\n\r\nC\r\n", at);
  EXPECT_EQ(pty.wait(), 0);
  EXPECT_EQ(pty.err(), "");
  // Two prompts in all: none after the last module.
  EXPECT_EQ(pty.output().find(PROMPT, at), std::string::npos);
  size_t prompts = 0;
  for (size_t p = pty.output().find(PROMPT); p != std::string::npos;
       p = pty.output().find(PROMPT, p + 1))
    ++prompts;
  EXPECT_EQ(prompts, 2u);
  EXPECT_NE(pty.output().rfind(DASHES), std::string::npos);
}

TEST(ReportWait, CtrlCAtThePromptEndsTheRun) {
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({mod("A"), mod("B"), mod("C")}));
  testrun::Options o = options(dir, {"lib(hw),", "con"});
  o.separate_err = true;
  testrun::PtyRun pty(dir, o);
  size_t at = pty.expect(PROMPT);
  ASSERT_TRUE(testrun::wait_blocked(pty.pid(), READ));
  pty.send("\x03");
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_EQ(pty.err(), "\nmoxlar: user requested abort!\n");
  EXPECT_EQ(pty.output().find("\r\n\r\nB", at), std::string::npos);
}

}  // namespace
