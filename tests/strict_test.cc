// The strict exit status for scripts: with MOXLAR_STRICT set to a non-empty
// value, a run that wrote anything on the standard error stream ends with
// status 1 instead of 0; statuses that are already non-zero, runs that
// report nothing, and every run without the variable keep their status.
// Each case runs twice, without and with the variable, and only the status
// may differ between the two runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/breaks.h"
#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using omfb::Bytes;
using omfb::mod;
using omfb::operator+;
using testrun::Options;
using testrun::Result;
using testrun::TempDir;

struct StrictCase {
  const char* what;
  std::function<void(const TempDir&)> files;
  std::vector<std::string> args;
  std::string input;  // standard input (the creation prompt's answer)
  int status;         // without the variable
  int strict;         // with it
  std::string err;    // the same in both runs
  long fsize = -1;    // a file size limit (a full disk)
};

const Bytes HELLO = mod("HELLO", {"_hello"});
const Bytes LIB = omfb::moxlib({HELLO});

void library(const TempDir& d) { d.write("MY.LIB", LIB); }

const StrictCase CASES[] = {
    {"missing library",
     [](const TempDir&) {},
     {"nosuch"},
     "",
     0,
     1,
     "moxlar: can't open original library file\n"},
    {"add of a module already in the library",
     [](const TempDir& d) {
       library(d);
       d.write("HELLO.OBJ", HELLO);
     },
     {"my", "+hello"},
     "",
     0,
     1,
     "Duplicate module name 'HELLO.'  Add rejected.\n"},
    {"add of a missing object file",
     library,
     {"my", "+absent"},
     "",
     0,
     1,
     "Can't find C:\\ABSENT.OBJ.  Add rejected\n"},
    {"failed check",
     [](const TempDir& d) { d.write("MY.LIB", Bytes(LIB.begin(), LIB.end() - 4)); },
     {"my"},
     "",
     0,
     1,
     "moxlar: invalid library format in module HELLO at object record type FFFFH\n"},
    {"failed examination",
     [](const TempDir& d) { d.write("HELLO.OBJ", Bytes(HELLO.begin(), HELLO.end() - 1)); },
     {"#hello"},
     "",
     0,
     1,
     "moxlar: invalid object record type 8AH\n"},
    {"failed conversion",
     [](const TempDir& d) { d.write("MS.LIB", omfb::str("not a library")); },
     {"!ms", "new"},
     "",
     0,
     1,
     "moxlar: invalid library format at object record type 6EH\n"
     "moxlar: invalid MS-LIB library format\n"},
    {"conversion of a library into itself",
     library,
     {"!my", "my"},
     "",
     0,
     1,
     "moxlar: MS-LIB and MOXLAR libraries have same name\n"},
    {"successful add",
     [](const TempDir& d) {
       library(d);
       d.write("WORLD.OBJ", mod("WORLD", {"_world"}));
     },
     {"my", "+world"},
     "",
     0,
     0,
     ""},
    {"successful creation",
     [](const TempDir& d) { d.write("HELLO.OBJ", HELLO); },
     {"new", "+hello"},
     "y",
     0,
     0,
     ""},
    {"successful report", library, {"my(hcns),", "list.txt"}, "", 0, 0, ""},
    {"banner only", [](const TempDir&) {}, {"-v"}, "", 0, 0, ""},
    {"invalid parameter",
     [](const TempDir&) {},
     {"-x"},
     "",
     1,
     1,
     "moxlar: invalid parameter - please consult User's Guide or type 'moxlar'\n"},
    {"conversion cut short by a full disk",
     [](const TempDir& d) { d.write("MS.LIB", omfb::mslib({HELLO})); },
     {"!ms", "new"},
     "",
     1,
     1,
     "moxlar: error writing MOXLAR library file\n",
     6},
};

Result runcase(const StrictCase& c, const std::map<std::string, std::string>& env) {
  TempDir dir;
  c.files(dir);
  Options o = testrun::onc(dir, c.args, c.input);
  o.fsize_limit = c.fsize;
  for (const auto& [k, v] : env) o.env[k] = v;
  return testrun::run(dir, o);
}

TEST(Strict, ChangesOnlyTheStatusOfRunsThatReportedAnError) {
  for (const StrictCase& c : CASES) {
    SCOPED_TRACE(c.what);
    Result plain = runcase(c, {});
    Result empty = runcase(c, {{"MOXLAR_STRICT", ""}});
    Result strict = runcase(c, {{"MOXLAR_STRICT", "1"}});
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(empty.status, c.status) << "an empty value is the same as none";
    EXPECT_EQ(strict.status, c.strict);
    if (!c.err.empty()) {
      EXPECT_EQ(plain.err, c.err);
    }
    EXPECT_EQ(strict.err, plain.err);
    EXPECT_EQ(strict.out, plain.out);
  }
}

// The files a strict run leaves are those of a plain one: a rejected add
// still leaves the library as it was, a successful one writes the same
// bytes.
TEST(Strict, LeavesTheSameFiles) {
  for (const StrictCase& c : CASES) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> names;
    std::vector<std::vector<Bytes>> contents;
    for (const char* value : {"", "yes"}) {
      TempDir dir;
      c.files(dir);
      Options o = testrun::onc(dir, c.args, c.input);
      o.fsize_limit = c.fsize;
      if (*value) o.env["MOXLAR_STRICT"] = value;
      testrun::run(dir, o);
      names.push_back(dir.list());
      contents.emplace_back();
      for (const std::string& n : names.back()) contents.back().push_back(dir.read(n));
    }
    EXPECT_EQ(names[0], names[1]);
    EXPECT_EQ(contents[0], contents[1]);
  }
}

// A Ctrl-Break outside a protected operation ends the program at once after
// its message: status 0, and 1 under the strict status. The library is a
// FIFO, so the break comes while the check waits for its bytes.
TEST(Strict, BreakOutsideAProtectedOperation) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    TempDir dir;
#ifdef _WIN32
    // No FIFOs: the library is CON, standard input a pipe that the test
    // holds, and the break comes once the check has read the first bytes.
    Options o = testrun::onc(dir, {"con"});
    o.no_input = false;
    if (strict) o.env["MOXLAR_STRICT"] = "1";
    testrun::Child child(dir, o);
    using omfb::operator+;
    const omfb::Bytes lib = omfb::moxlib({omfb::theadr("A") + omfb::modend()});
    ASSERT_TRUE(testrun::heldreading(child, std::string(lib.begin(), lib.begin() + 3)));
    ASSERT_TRUE(testrun::sendbreak(child.pid()));
    Result r = child.wait();
#else
    ASSERT_TRUE(testrun::make_fifo(dir.file("PIPE.LIB")));
    Options o = testrun::onc(dir, {"pipe"});
    if (strict) o.env["MOXLAR_STRICT"] = "1";
    testrun::Child child(dir, o);
    ASSERT_TRUE(testrun::wait_blocked(child.pid(), "wait_for_partner"));
    int fd = ::open(dir.file("PIPE.LIB").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testrun::wait_blocked(child.pid(), "pipe_read"));
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    Result r = child.wait();
    ::close(fd);
#endif
    EXPECT_EQ(r.err, "\nmoxlar: user requested abort!\n");
    EXPECT_EQ(r.status, strict ? 1 : 0);
  }
}

}  // namespace
