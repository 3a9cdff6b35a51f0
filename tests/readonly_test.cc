// A write-protected drive: every file a run would create there (a new
// library, an update in place's temporary file, an extracted object, a
// converted library, a list file) meets a critical disk error, which ends
// the run at once with status 2 and the drive's message on standard
// output, nothing written. The drive is a read-only bind mount in a mount
// namespace of the run's own; where the machine allows none, the tests
// are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

using Bytes = omfb::Bytes;
using Names = std::vector<std::string>;

std::string join(const Names& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

// Mounts $1 read-only at $2 in a namespace of its own, enters $3 and runs
// the rest.
const char SCRIPT[] =
    "mount --bind -o ro \"$1\" \"$2\" || exit 99; cd \"$3\" || exit 98; "
    "shift 3; exec \"$@\"";

// The unshare options that give a run a mount namespace of its own where
// it may mount (as root, or as a user through a user namespace); empty
// when neither works here.
const std::string& unshareoptions() {
  static const std::string found = [] {
    for (const char* opts : {"-rm", "-m"}) {
      testrun::TempDir d;
      mkdir(d.file("rw").c_str(), 0755);
      mkdir(d.file("ro").c_str(), 0755);
      testrun::Options o;
      o.program = "/usr/bin/unshare";
      o.args = {opts,         "--",      "/bin/sh",    "-c",
                SCRIPT,       "sh",      d.file("rw"), d.file("ro"),
                d.file("ro"), "/bin/sh", "-c",         "! touch F 2>/dev/null"};
      o.no_input = true;
      if (testrun::run(d, o).status == 0) return std::string(opts);
    }
    return std::string();
  }();
  return found;
}

// Every file of a directory with its bytes.
std::map<std::string, Bytes> snapshot(const testrun::TempDir& dir, const std::string& sub) {
  std::map<std::string, Bytes> all;
  for (const std::string& name : testrun::listdir(dir.file(sub)))
    all[name] = dir.read(sub + "/" + name);
  return all;
}

TEST(ReadOnlyDrive, CreatingAnyFileThereIsACriticalError) {
  POSIX_ONLY("a read-only bind mount");
  if (access("/usr/bin/unshare", X_OK) != 0 || unshareoptions().empty())
    GTEST_SKIP() << "no mount namespace with a read-only bind mount can be made here";
  const Bytes hello = omfb::mod("HELLO", {"hello"});
  const Bytes lib = omfb::moxlib({hello, omfb::mod("ALPHA", {"alpha"})});
  const Bytes ms = omfb::mslib({hello}, 16, Bytes(32, 0));
  struct Row {
    Names args;
    bool ind;         // run in D:'s root (else in the test directory, drive C:)
    std::string out;  // after the banner, before the message
  };
  const std::vector<Row> rows = {
      {{"mylib", "-alpha,", "list,", "d:\\newlib"},
       false,
       "Creating D:\\NEWLIB.LIB, One Moment Please . . .\n"},
      {{"d:\\mylib", "-alpha"}, false, "Updating D:\\MYLIB.LIB, One Moment Please . . .\n"},
      {{"mylib", "-alpha"}, true, "Updating D:\\MYLIB.LIB, One Moment Please . . .\n"},
      {{"mylib", "*hello"}, true, ""},
      {{"!d:\\ms", "d:\\conv"}, false, ""},
      {{"!ms", "conv"}, true, ""},
      {{"mylib(h),", "d:\\list"}, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(join(row.args));
    testrun::TempDir dir;
    mkdir(dir.file("rw").c_str(), 0755);
    mkdir(dir.file("ro").c_str(), 0755);
    dir.write("rw/MYLIB.LIB", lib);
    dir.write("rw/MS.LIB", ms);
    dir.write("MYLIB.LIB", lib);
    const auto before = snapshot(dir, "rw");
    testrun::Options o;
    o.program = "/usr/bin/unshare";
    o.args = {unshareoptions(),
              "--",
              "/bin/sh",
              "-c",
              SCRIPT,
              "sh",
              dir.file("rw"),
              dir.file("ro"),
              row.ind ? dir.file("ro") : dir.path(),
              testrun::binary()};
    o.args.insert(o.args.end(), row.args.begin(), row.args.end());
    o.env["MOXLAR_DRIVE_C"] = dir.path();
    o.env["MOXLAR_DRIVE_D"] = dir.file("ro");
    o.no_input = true;
    auto r = testrun::run(dir, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, testrun::BANNER + row.out + "moxlar: disk error on drive D: -- aborting!\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(dir, "rw"), before);
    EXPECT_EQ(dir.read("MYLIB.LIB"), lib);
  }
}

}  // namespace
