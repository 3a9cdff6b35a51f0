// The help pages: seven pages on the standard error stream, each page break
// waiting for a key typed after its prompt, extended keys taken whole,
// Ctrl-C ending the program, and end of input never hanging the pager.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/runner.h"

namespace {

// Until the pager waits for a key. A program that has ended instead goes
// on to fail on its output rather than hang the test.
void untilwaiting(pid_t pid) { testrun::wait_reading(pid); }

using testrun::BANNER;
const std::string MORE = "  more ->";

// How many page prompts the output holds.
size_t prompts(const std::string& out) {
  size_t n = 0;
  for (size_t p = out.find(MORE); p != std::string::npos; p = out.find(MORE, p + 1)) ++n;
  return n;
}
const std::string ERASE = "\r         \r";
const std::string ABORT = "\nmoxlar: user requested abort!\n";

// The first piece of each page, as the pages must begin.
const std::vector<std::string> PAGESTART = {
    "MOXLAR is really four programs in one.\n\n",
    "",  // page 2 opens with prose of ours
    "  (2)  'Library Reporter MOXLAR.'  The command line for this program is:\n\n",
    "",  // page 4: prose
    "  (3)  'Object Module Examiner' MOXLAR.  The command line for this program\n",
    "  (4)  'Library Converter' MOXLAR.  The command line for this program is:\n\n",
    "",  // page 7: our closing notice
};

// Pieces whose text is fixed, in the order they must appear.
const std::vector<std::string> FIXED = {
    "MOXLAR is really four programs in one.\n\n",
    "  (1)  'Standard MOXLAR.'  The command line for this program is:\n\n",
    "            moxlar olib [/PAGESIZE:n | /P:n] [command(s)][, lfile][, nlib]\n\n",
    "            *<modname>         copy <modname> object module from olib to\n"
    "                               <modname>.OBJ file\n"
    "            -<modname>         delete <modname> object module from olib\n"
    "            +<modname>         add <modname>.OBJ object module to olib\n"
    "            +<libname>         append <libname>.LIB library file to olib\n"
    "            -* or *-<modname>  move <modname> object module from olib (copy to\n"
    "                               <modname>.OBJ file, delete <modname> from olib)\n"
    "            -+ or +-<modname>  replace <modname> object module in lib (delete\n"
    "                               <modname> from olib, add <modname>.OBJ to olib)\n\n\n"
    "  more ->",
    "       record-1:      olib [/PAGESIZE:n | /P:n]\n"
    "       record-2:      command(s) [&]\n"
    "       record-n:      lfile\n"
    "       record-n+1:    nlib\n\n",
    "  (2)  'Library Reporter MOXLAR.'  The command line for this program is:\n\n"
    "            moxlar olib[(hcnsw)][, lfile]\n\n",
    "            h  -  display module 'headers' only (the module name, minus any\n"
    "                  filename extension)\n"
    "            c  -  display module comment records (human-readable portion)\n"
    "            n  -  display module's group and segment names\n"
    "            s  -  display module's public symbol list\n"
    "            w  -  wait between modules (applies only when the report being\n"
    "                  given is of a library and <lfile> is CON)\n\n",
    "\n\n\n\n\n\n\n\n\n\n\n\n  more ->",
    "  (3)  'Object Module Examiner' MOXLAR.  The command line for this program\n"
    "       is:\n\n"
    "            moxlar #objmod[(<hcnsw>)][, lfile]\n\n",
    "\n\n\n\n\n  more ->",
    "  (4)  'Library Converter' MOXLAR.  The command line for this program is:\n\n"
    "            moxlar !mslib moxlar[, lfile]\n\n",
    "\n\n\n\n\n  more ->",
};

std::vector<std::string> pages(const std::string& err) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t p; (p = err.find(MORE, from)) != std::string::npos; from = p + MORE.size())
    out.push_back(err.substr(from, p - from));
  out.push_back(err.substr(from));
  return out;
}

testrun::Result piped(const std::string& input, bool eof_only = false) {
  testrun::TempDir dir;
  testrun::Options o;
  o.no_input = eof_only;
  o.input = input;
  return testrun::run(dir, o);
}

TEST(Help, AtEndOfInputAllSevenPagesFollowEachOther) {
  auto r = piped("", true);
  EXPECT_EQ(r.status, 1);
  std::string erased;
  for (int i = 0; i < 6; ++i) erased += ERASE;
  EXPECT_EQ(r.out, BANNER + erased);  // the erase strings go to stdout only
  std::vector<std::string> pg = pages(r.err);
  ASSERT_EQ(pg.size(), 7u);
  for (size_t i = 0; i < pg.size(); ++i) {
    EXPECT_EQ(pg[i].rfind(PAGESTART[i], 0), 0u) << "page " << i + 1;
    EXPECT_GT(pg[i].size(), PAGESTART[i].size() + 40) << "page " << i + 1;
  }
  // The fixed pieces appear exactly and in order.
  size_t at = 0;
  for (const std::string& piece : FIXED) {
    size_t p = r.err.find(piece, at);
    ASSERT_NE(p, std::string::npos) << piece;
    at = p + piece.size();
  }
  // After the last page: one line feed, and no line is wider than a
  // screen (the prompt is erased before the next page).
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\n\n");
  for (const std::string& page : pg) {
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  }
  EXPECT_EQ(r.err.find(ERASE), std::string::npos);
}

// Keys from a pipe: each prompt takes one key, and an extended key (code 0
// and a second code) takes two bytes for one page.
TEST(Help, PipedKeysAdvanceOnePageEach) {
  struct Row {
    std::string input;
    size_t pages;  // pages shown before Ctrl-C ends the program
  };
  const Row rows[] = {
      {"\x03", 1},
      {"a\x03", 2},
      {"ab\x03", 3},
      {std::string("\0;", 2) + "\x03", 2},  // F1: both codes, one page
      {std::string("\0H\0P", 4) + "\x03", 3},
      {"abcdef\x03", 7},  // no prompt after the last page: Ctrl-C unread
  };
  for (const Row& row : rows) {
    auto r = piped(row.input);
    EXPECT_EQ(r.status, 1) << row.pages;
    std::vector<std::string> pg = pages(r.err);
    if (row.pages < 7) {
      // The pages shown, each behind its prompt, then the abort message.
      ASSERT_EQ(pg.size(), row.pages + 1) << row.pages;
      EXPECT_EQ(pg.back(), ABORT) << row.pages;
    } else {
      ASSERT_EQ(pg.size(), 7u);
      EXPECT_EQ(r.err.find(ABORT), std::string::npos);
    }
  }
}

// Behind a terminal: a page is shown only after a key typed at the prompt
// before it; escape sequences of cursor and function keys count as one key.
TEST(Help, TerminalKeysPageThroughTheHelp) {
  testrun::TempDir dir;
  testrun::PtyRun pty(dir, testrun::Options{});
  // Each key is sent once the pager waits for it, since a key that comes
  // before would count as typed ahead.
  auto key = [&](const std::string& k) {
    untilwaiting(pty.pid());
    pty.send(k);
  };
  size_t at = pty.expect("MOXLAR is really four programs in one.");
  at = pty.expect(MORE, at);
  EXPECT_EQ(pty.output().find("'Library Reporter MOXLAR.'"), std::string::npos);
  key("x");
  at = pty.expect(MORE, at);  // page 2
  key("\x1b[A");              // cursor up
  at = pty.expect("'Library Reporter MOXLAR.'", at);
  at = pty.expect(MORE, at);  // page 3
  key("\x1bOP");              // F1
  at = pty.expect(MORE, at);  // page 4
  key("\x03");
  pty.expect("moxlar: user requested abort!", at);
  EXPECT_EQ(pty.wait(), 1);
  // Each key advanced exactly one page: four prompts, no fifth page.
  EXPECT_EQ(prompts(pty.output()), 4u);
  EXPECT_EQ(pty.output().find("'Object Module Examiner'"), std::string::npos);
}

// Keys typed before a prompt appeared are dropped at the prompt: two keys
// sent at once advance one page, and the next page waits for a new key.
TEST(Help, KeysTypedAheadAreDiscardedAtThePrompt) {
  testrun::TempDir dir;
  testrun::PtyRun pty(dir, testrun::Options{});
  size_t at = pty.expect(MORE);
  untilwaiting(pty.pid());
  pty.send("ab");  // 'a' answers prompt 1; 'b' is typed ahead of prompt 2
  at = pty.expect(MORE, at);
  untilwaiting(pty.pid());  // past the discarding, waiting at prompt 2
  pty.send("\x03");
  pty.expect("moxlar: user requested abort!", at);
  EXPECT_EQ(pty.wait(), 1);
  EXPECT_EQ(prompts(pty.output()), 2u);
}

}  // namespace
