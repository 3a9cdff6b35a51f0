// The program's entry: banner, help without arguments, "-v", the invalid
// parameter rows of the mode choice, and the splitting of arguments at
// commas, all seen from outside through the built binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/runner.h"

namespace {

using testrun::BANNER;
const std::string INVALID =
    "moxlar: invalid parameter - please consult User's Guide or type "
    "'moxlar'\n";
const std::string NOLIB = "moxlar: can't open original library file\n";
const std::string NOLIST = "moxlar: can't open list file\n";
const std::string ERASE = "\r         \r";

// Runs the program with drive C: at the temporary directory, so that the
// current directory is C:\ and completed names are short and known.
testrun::Result moxlar(const testrun::TempDir& dir, const std::vector<std::string>& args) {
  return testrun::run(dir, testrun::onc(dir, args));
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    ++n;
  return n;
}

TEST(Entry, NoArgumentShowsBannerThenSevenHelpPages) {
  testrun::TempDir dir;
  auto r = moxlar(dir, {});
  EXPECT_EQ(r.status, 1);
  // Standard output: the banner, then one erase string per page break.
  std::string erased;
  for (int i = 0; i < 6; ++i) erased += ERASE;
  EXPECT_EQ(r.out, BANNER + erased);
  EXPECT_EQ(r.err.rfind("MOXLAR is really four programs in one.\n\n", 0), 0u);
  EXPECT_EQ(occurrences(r.err, "  more ->"), 6u);
  // Nothing is opened without arguments: not even the default list file.
  EXPECT_TRUE(dir.list().empty());
}

TEST(Entry, VersionOptionPrintsTheBannerOnly) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"-v"}, {"-v", "other", "+args"}, {"-v", "x,y"}}) {
    testrun::TempDir dir;
    auto r = moxlar(dir, args);
    EXPECT_EQ(r.status, 0) << args.size();
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Entry, InvalidParametersGiveTheTwoPieceMessageAndStatusOne) {
  const std::vector<std::vector<std::string>> rows = {
      {"-V"},           // only a lower-case v
      {"-vx"},          // nothing may follow it
      {"-v,"},          // not even a comma
      {"-"},            // a lone minus sign
      {"-x"},           // any other option
      {"-olib"},        // a library name never begins with a minus sign
      {""},             // an empty first argument
      {"@a", "b"},      // a response file must be the only argument
      {"@a,b"},         // ... also when a comma makes the second one
      {"olib", "foo"},  // no comma before the list file name
      {"olib", "+"},    // prefix characters only
      {"olib", "-*"},
      {"olib", ","},       // a lone comma is an argument of its own
      {"olib", ",lfile"},  // split into a lone comma and lfile
  };
  for (const auto& args : rows) {
    testrun::TempDir dir;
    auto r = moxlar(dir, args);
    std::string row = args[0] + (args.size() > 1 ? " " + args[1] : "");
    EXPECT_EQ(r.status, 1) << row;
    EXPECT_EQ(r.out, BANNER) << row;
    EXPECT_EQ(r.err, INVALID) << row;
    EXPECT_TRUE(dir.list().empty()) << row;
  }
}

// Splitting at commas is seen through the librarian: a library that does
// not exist, no commands, and the list file (created before the library is
// opened) or the error that the fields make.
TEST(Entry, CommasSplitArgumentsAsIfABlankFollowedThem) {
  struct Row {
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> files;  // what the run leaves in the directory
  };
  const std::vector<Row> rows = {
      {{"olib"}, NOLIB, {}},
      {{"olib,lfile"}, NOLIB, {"LFILE"}},
      {{"olib,", "lfile"}, NOLIB, {"LFILE"}},
      {{"olib", "-a,lfile"}, NOLIB, {"LFILE"}},
      {{"olib,lfile,nlib"}, NOLIB, {"LFILE"}},
      {{"olib,lfile,", "nlib"}, NOLIB, {"LFILE"}},
      // a,,b: a with its comma, a lone comma, b; the empty list file
      // field completes to the current directory.
      {{"olib,,lfile"}, NOLIST, {}},
      {{"olib", "-a,,nlib"}, NOLIST, {}},
  };
  for (const auto& row : rows) {
    testrun::TempDir dir;
    auto r = moxlar(dir, row.args);
    EXPECT_EQ(r.status, 0) << row.args[0];
    EXPECT_EQ(r.out, BANNER) << row.args[0];
    EXPECT_EQ(r.err, row.err) << row.args[0];
    EXPECT_EQ(dir.list(), row.files) << row.args[0];
  }
}

TEST(Entry, CommaRemainderLongerThanItsBufferIsRefused) {
  testrun::TempDir dir;
  const std::string fits(81, 'x');
  // 81 characters are taken: they reach the list file name, which is then
  // too long for its own buffer.
  auto r = moxlar(dir, {"olib," + fits});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "moxlar: file name too long: " + fits + "\n");
  EXPECT_TRUE(dir.list().empty());

  const std::string toolong(82, 'y');
  r = moxlar(dir, {"olib," + toolong});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err, "moxlar: argument too long: " + toolong + "\n");
  EXPECT_TRUE(dir.list().empty());
}

TEST(Entry, MissingLibraryWithoutAddEndsWithStatusZero) {
  testrun::TempDir dir;
  auto r = moxlar(dir, {"mylib"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, BANNER);
  EXPECT_EQ(r.err, NOLIB);
}

}  // namespace
