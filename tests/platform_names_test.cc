// The DOS service layer on the host: names, drives and devices, and the
// split of a name into its parts.
#include <fcntl.h>
#ifndef _WIN32
#include <poll.h>
#include <pty.h>
#include <sched.h>
#endif
#include <signal.h>
#include <stdlib.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/platform.h"
#include "support/omf_builder.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using namespace platfx;

// A rename that replaces its target, as POSIX rename does (and, on
// Windows, MoveFileExW told to replace).
int renameover(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec ? -1 : 0;
}

// ---- Names, drives and devices ----------------------------------------

// Windows keeps no two names that differ in letter case only: there the
// one spelling is found by every other.
TEST_F(Platform, NamesResolveRegardlessOfCase) {
#ifdef _WIN32
  put("Abc.obj", "mixed");
#else
  put("ABC.OBJ", "upper");
  put("Abc.obj", "mixed");
  put("abc.obj", "lower");
#endif
  put("X.TXT", "x");
  mkdir("Sub");
  put("Sub/Deep.Txt", "deep");
  drive('D', "");
  cd("Sub");
#ifdef _WIN32
  const std::string cform = testrun::dosname(root_) + "\\X.TXT";  // the host's own drive
#else
  const std::string cform = "C:" + upper(root_) + "\\X.TXT";
#endif
  struct Row {
    const char* name;
    const char* bytes;
  } rows[] = {
#ifdef _WIN32
      {"..\\abc.obj", "mixed"},
      {"..\\ABC.OBJ", "mixed"},
      {"..\\Abc.obj", "mixed"},
#else
      {"..\\abc.obj", "lower"},  // the exact spelling wins
      {"..\\ABC.OBJ", "upper"},
      {"..\\Abc.obj", "mixed"},
      {"..\\aBC.OBJ", "upper"},  // else the first in byte order
#endif
      {"D:\\SUB\\DEEP.TXT", "deep"},
      {"deep.txt", "deep"},           // relative to the current directory
      {"D:DEEP.TXT", "deep"},         // the current drive: also relative to it
      {"\\x.txt", "x"},               // the current drive's root
      {"D:/sub/./deep.txt", "deep"},  // slashes separate too
      {"D:\\SUB\\..\\SUB\\..\\X.TXT", "x"},
      {"D:\\..\\..\\X.TXT", "x"},  // ".." stops at the drive's directory
      {"..\\..\\..\\x.txt", "x"},
      {cform.c_str(), "x"},  // C: is the host root
      {"D:\\NOPE\\X.TXT", "<none>"},
      {"Q:\\X.TXT", "<none>"},  // a drive without a host directory
      {"D:\\SUB", "<none>"},    // a directory is not a file
      {"D:\\", "<none>"},
  };
  for (const Row& row : rows) EXPECT_EQ(readdos(row.name), row.bytes) << row.name;
}

TEST_F(Platform, NewFilesKeepTheDosSpellingInTheHostDirectory) {
  mkdir("Sub");
  put("Sub/Old.Lib", "old");
  drive('D', "");
  ASSERT_TRUE(writedos("D:\\SUB\\HELLO.OBJ", "new"));
  ASSERT_TRUE(writedos("D:\\sub\\OLD.LIB", "replaced"));  // the existing entry, not a second one
  EXPECT_EQ(slurp(path("Sub/HELLO.OBJ")), "new");
  EXPECT_EQ(slurp(path("Sub/Old.Lib")), "replaced");
#ifdef _WIN32
  // Windows finds any spelling of a name: the listings show the entries'.
  EXPECT_EQ(testrun::listdir(path("Sub")), (std::vector<std::string>{"HELLO.OBJ", "Old.Lib"}));
  EXPECT_EQ(testrun::listdir(root_), (std::vector<std::string>{"Sub"}));
#else
  EXPECT_FALSE(fs::exists(path("Sub/OLD.LIB")));
  EXPECT_FALSE(fs::exists(path("SUB")));
#endif
  EXPECT_FALSE(writedos("D:\\NEWDIR\\A.OBJ", "x"));  // directories are not made
  EXPECT_FALSE(writedos("Q:\\A.OBJ", "x"));
  EXPECT_FALSE(writedos("D:\\SUB", "x"));
}

TEST_F(Platform, DeviceNamesInAnyCaseAndDirectory) {
  mkdir("Sub");
  drive('D', "");
  ::setenv("MOXLAR_PRN", path("printer").c_str(), 1);
  ::setenv("MOXLAR_AUX", path("serial").c_str(), 1);
  struct Row {
    const char* name;
    const char* target;  // host file that receives the bytes; "" for NUL
  } rows[] = {
      {"NUL", ""},        {"nul.txt", ""},      {"D:\\SUB\\Nul.Lst", ""},
      {"prn", "printer"}, {"LPT1:", "printer"}, {"d:\\sub\\lpt3.dat", "printer"},
      {"AUX", "serial"},  {"com1", "serial"},   {"Q:\\X\\COM4.X", "serial"},
  };
  std::string printer, serial;
  for (const Row& row : rows) {
    ASSERT_TRUE(writedos(row.name, row.name, "wt")) << row.name;
    std::string& expect = std::string(row.target) == "printer" ? printer : serial;
    if (*row.target) expect += row.name;
  }
  EXPECT_EQ(slurp(path("printer")), printer);
  EXPECT_EQ(slurp(path("serial")), serial);
  EXPECT_EQ(readdos("d:\\sub\\nul.obj"), "");
  // Only the whole base name makes a device.
  for (const char* file : {"LPT4", "COM5", "NULL", "CONX", "XNUL.TXT"})
    EXPECT_TRUE(writedos(file, "f")) << file;
  EXPECT_EQ(testrun::listdir(root_),
            (std::vector<std::string>{"COM5", "CONX", "LPT4", "NULL", "Sub", "XNUL.TXT", "printer",
                                      "serial"}));
}

// The one device test that the rest of the program asks: the names that
// open a device above, and only those.
TEST(Isdevice, WholeBaseNamesOfDevicesInAnyDirectory) {
  for (const char* name :
       {"NUL", "nul.txt", "D:\\SUB\\Nul.Lst", "prn", "LPT1:", "lpt2", "d:\\sub\\lpt3.dat", "AUX",
        "com1", "Q:\\X\\COM4.X", "CON", "con.x.y", "dir/Com2", "A:PRN"})
    EXPECT_TRUE(dos::isdevice(name)) << name;
  for (const char* name :
       {"LPT4", "COM5", "NULL", "CONX", "XNUL.TXT", "NUL\\FILE", "", "C:\\", "ONCON", "CO.N"})
    EXPECT_FALSE(dos::isdevice(name)) << name;
}

// Where the base name begins and how long it may be: the last separator
// of either kind, else the drive's colon, and a base one character longer
// than a device name with its colon is a file.
TEST(Isdevice, BaseFoundBehindTheLastSeparatorOrTheDrive) {
  for (const char* name : {"x:\\dir/sub\\AUX.c", "B:NUL:", "\\:NUL", "a/b\\c/LPT3:.x", "C:CON"})
    EXPECT_TRUE(dos::isdevice(name)) << name;
  for (const char* name : {"LPT1::", "COM1:X", "AUX.\\X", "NUL/", "B:", ":NUL", "PRN:::", "LPT1A:"})
    EXPECT_FALSE(dos::isdevice(name)) << name;
}

// Read as text: a CR LF pair is "\n" on Windows, as a text stream reads it.
TEST_F(Platform, ConReadsStandardInputAndWritesStandardOutput) {
  Outcome o = inchild(
      [](int rep) {
        std::string got = readdos("D:\\ANY\\con.txt", "rt");
        say(rep, got);
        writedos("Con", "to the console", "wt");
      },
      "typed\r\n");
  EXPECT_EQ(o.report, testrun::astext("typed\r\n"));
  EXPECT_EQ(o.out, "to the console");
}

TEST_F(Platform, CurrentDirectoryInDosForm) {
  mkdir("Sub/In");
  mkdir("Su");
  cd("Sub/In");
  const std::string hostform = testrun::dosname(root_);
  EXPECT_EQ(cwd(), hostform + "\\SUB\\IN");
  drive('F', "Su");  // a prefix of the text, not of the components
  EXPECT_EQ(cwd(), hostform + "\\SUB\\IN");
  drive('D', "");
  EXPECT_EQ(cwd(), "D:\\SUB\\IN");
  drive('E', "Sub");  // the longest prefix wins
  EXPECT_EQ(cwd(), "E:\\IN");
  drive('Q', "Sub/In");
  EXPECT_EQ(cwd(), "Q:\\");
  ::unsetenv("MOXLAR_DRIVE_D");
  ::unsetenv("MOXLAR_DRIVE_E");
  ::unsetenv("MOXLAR_DRIVE_Q");
  drive('C', "Sub");
  EXPECT_EQ(cwd(), "C:\\IN");
  ::setenv("MOXLAR_DRIVE_C", path("missing").c_str(), 1);  // not a directory: C: stays the root
  EXPECT_EQ(cwd(), hostform + "\\SUB\\IN");
  ::setenv("MOXLAR_DRIVE_C", path("Su").c_str(), 1);  // holds no part of the working directory
  EXPECT_EQ(cwd(), "<fails>");
}

TEST_F(Platform, CurrentDirectoryMustFitSixtyFourCharacters) {
  drive('D', "");
  const std::string fits(61, 'a');  // "D:\" and 61 characters
  mkdir(fits);
  mkdir(fits + "b");
  cd(fits);
  EXPECT_EQ(cwd(), "D:\\" + upper(fits));
  char small[10];
  EXPECT_FALSE(dos::getcwd(small, sizeof small));
  cd(fits + "b");
  EXPECT_EQ(cwd(), "<fails>");
}

TEST_F(Platform, RelativeNamesOnAnotherDriveStartAtItsRoot) {
  mkdir("Sub/In");
  put("X.TXT", "root of D");
  put("Sub/X.TXT", "root of E");
  put("Sub/In/X.TXT", "current of E");
  drive('D', "");
  drive('E', "Sub");
  cd("Sub/In");
  EXPECT_EQ(readdos("D:X.TXT"), "root of D");
  EXPECT_EQ(readdos("E:X.TXT"), "current of E");
  EXPECT_EQ(readdos("X.TXT"), "current of E");
  EXPECT_EQ(readdos("E:\\X.TXT"), "root of E");
  EXPECT_EQ(readdos("E:\\..\\X.TXT"), "root of E");
}

TEST_F(Platform, RenameNeverReplaces) {
  put("A.TXT", "a");
  put("b.txt", "b");
  drive('D', "");
  EXPECT_EQ(dos::rename("D:\\A.TXT", "D:\\B.TXT"), -1);
  EXPECT_STREQ(dos::lasterror(), std::strerror(EEXIST));
  EXPECT_EQ(dos::rename("D:\\A.TXT", "D:\\b.txt"), -1);
  EXPECT_EQ(slurp(path("A.TXT")), "a");
  EXPECT_EQ(slurp(path("b.txt")), "b");
  EXPECT_EQ(dos::rename("D:\\MISSING.TXT", "D:\\C.TXT"), -1);
  EXPECT_STREQ(dos::lasterror(), std::strerror(ENOENT));
  EXPECT_EQ(dos::rename("D:\\a.txt", "D:\\C.TXT"), 0);
  EXPECT_EQ(slurp(path("C.TXT")), "a");
  EXPECT_FALSE(fs::exists(path("A.TXT")));
  EXPECT_EQ(dos::rename("D:\\C.TXT", "Q:\\C.TXT"), -1);
}

TEST_F(Platform, RemoveFailsQuietlyOnMissingFiles) {
  put("b.txt", "b");
  mkdir("Dir");
  drive('D', "");
  EXPECT_EQ(dos::remove("D:\\MISSING.TXT"), -1);
  EXPECT_EQ(dos::remove("D:\\DIR"), -1);
  EXPECT_TRUE(fs::exists(path("Dir")));
  EXPECT_EQ(dos::remove("D:\\B.TXT"), 0);
  EXPECT_FALSE(fs::exists(path("b.txt")));
  EXPECT_EQ(dos::remove("D:\\B.TXT"), -1);
  EXPECT_EQ(dos::remove("NUL"), -1);
}

// A component that matches no host entry as it stands is tried in its 8.3
// form: an entry spelt so in any case, or else the only entry whose own 8.3
// form it is. Several such entries match none.
TEST_F(Platform, EightThreeFormsMatchLongHostNames) {
  put("verylongmodulename.obj", "long");
  put("twinname1.txt", "1");
  put("twinname2.txt", "2");
  put("short.txt", "short");
  put("shortened.txt", "shortened");
  put("a.b.c", "abc");
  put("Ext.Long", "ext");
  put("cutform1.txt", "cut");
  put("cutform1longer.txt", "cutlonger");
  mkdir("LongDirectoryName");
  put("LongDirectoryName/f.txt", "deep");
  drive('D', "");
  struct Row {
    const char* name;
    const char* bytes;
  } rows[] = {
      {"D:\\VERYLONG.OBJ", "long"},
      {"D:\\verylongmodulename.obj", "long"},
      {"D:\\VERYLONGMODULENAMEX.OBJ", "long"},  // its 8.3 form is the same
      {"D:\\TWINNAME.TXT", "<none>"},           // two entries of that form
      {"D:\\twinname2.txt", "2"},
      {"D:\\SHORT.TXT", "short"},
      {"D:\\SHORTENEDX.TXT", "shortened"},
      {"D:\\A.B", "abc"},  // a further point is dropped
      {"D:\\EXT.LON", "ext"},
      {"D:\\EXT.LONGER", "ext"},
      {"D:\\LONGDIRE\\F.TXT", "deep"},  // directories alike
      // Both have the 8.3 form CUTFORM1.TXT: a match as the name stands
      // comes first, then the entry spelt as the form.
      {"D:\\CUTFORM1LONGER.TXT", "cutlonger"},
      {"D:\\CUTFORM1XYZ.TXT", "cut"},
      {"D:\\CUTFORM1.TXT", "cut"},
  };
  for (const Row& row : rows) EXPECT_EQ(readdos(row.name), row.bytes) << row.name;
}

TEST_F(Platform, NewFilesAreMadeInTheirEightThreeForm) {
  drive('D', "");
  ASSERT_TRUE(writedos("D:\\NEWLONGFILENAME.OBJ", "a"));
  ASSERT_TRUE(writedos("D:\\new.file.name", "b"));
  ASSERT_TRUE(writedos("D:\\PLAIN.TXT", "c"));
  EXPECT_EQ(slurp(path("NEWLONGF.OBJ")), "a");
  EXPECT_EQ(slurp(path("new.fil")), "b");
  EXPECT_EQ(slurp(path("PLAIN.TXT")), "c");
  EXPECT_EQ(readdos("D:\\NEWLONGFILENAME.OBJ"), "a");
  EXPECT_EQ(testrun::listdir(root_),
            (std::vector<std::string>{"NEWLONGF.OBJ", "PLAIN.TXT", "new.fil"}));
}

// A DOS name that stood for a host entry earlier in the run and matches
// nothing now is made with that entry's spelling again, as when the update
// in place renames the library away and gives the new one its name.
TEST_F(Platform, HostSpellingIsKeptWhenAFileIsMadeAgain) {
  put("mylib.lib", "v1");
  put("mylib.library", "other");  // of the same 8.3 form once mylib.lib is gone
  put("verylonglibrary.lib", "w1");
  drive('D', "");
  for (const char* lib : {"D:\\MYLIB.LIB", "D:\\VERYLONG.LIB"}) {
    SCOPED_TRACE(lib);
    std::string base(lib, std::strlen(lib) - 4);
    EXPECT_NE(readdos(lib), "<none>");
    ASSERT_TRUE(writedos((base + ".$$$").c_str(), "new"));
    ASSERT_EQ(dos::rename(lib, (base + ".BAK").c_str()), 0);
    ASSERT_EQ(dos::rename((base + ".$$$").c_str(), lib), 0);
  }
  EXPECT_EQ(slurp(path("mylib.lib")), "new");
  EXPECT_EQ(slurp(path("MYLIB.BAK")), "v1");
  EXPECT_EQ(slurp(path("verylonglibrary.lib")), "new");
  EXPECT_EQ(slurp(path("VERYLONG.BAK")), "w1");
  EXPECT_EQ(slurp(path("mylib.library")), "other");
  EXPECT_EQ(testrun::listdir(root_),
            (std::vector<std::string>{"MYLIB.BAK", "VERYLONG.BAK", "mylib.lib", "mylib.library",
                                      "verylonglibrary.lib"}));
}

// The same in a directory that the run watches: the entry goes behind the
// run's back or by the run's own removal, and the name made again takes the
// host spelling it stood for.
TEST_F(Platform, HostSpellingIsKeptInAWatchedDirectory) {
  put("mylib.lib", "v1");
  for (int i = 0; i < 40; ++i) put("f" + std::to_string(i) + ".obj", "f");
  drive('D', "");
  for (int i = 0; i < 40; ++i) {
    const std::string name = "D:\\F" + std::to_string(i) + ".OBJ";
    ASSERT_EQ(readdos(name.c_str()), "f") << name;
  }
  auto spellings = [&] {
    std::vector<std::string> libs;
    for (const std::string& name : testrun::listdir(root_))
      if (upper(name) == "MYLIB.LIB") libs.push_back(name);
    return libs;
  };
  EXPECT_EQ(readdos("D:\\MYLIB.LIB"), "v1");
  fs::remove(path("mylib.lib"));
  EXPECT_EQ(readdos("D:\\MYLIB.LIB"), "<none>");
  ASSERT_TRUE(writedos("D:\\MYLIB.LIB", "v2"));
  EXPECT_EQ(spellings(), std::vector<std::string>{"mylib.lib"});
  ASSERT_EQ(dos::remove("D:\\MyLib.Lib"), 0);
  ASSERT_TRUE(writedos("D:\\MYLIB.LIB", "v3"));
  EXPECT_EQ(spellings(), std::vector<std::string>{"mylib.lib"});
  EXPECT_EQ(slurp(path("mylib.lib")), "v3");
}

TEST_F(Platform, SameFileUnderTwoSpellings) {
  put("verylongmodulename.obj", "long");
  put("a.txt", "a");
  ASSERT_EQ(::link(path("a.txt").c_str(), path("linked.txt").c_str()), 0);
  drive('D', "");
  EXPECT_TRUE(dos::samefile("D:\\VERYLONG.OBJ", "D:\\verylongmodulename.obj"));
  EXPECT_TRUE(dos::samefile("D:\\A.TXT", "D:\\.\\a.txt"));
  EXPECT_TRUE(dos::samefile("D:\\A.TXT", "D:\\LINKED.TXT"));
  EXPECT_TRUE(dos::samefile("D:\\NEW.TXT", "D:\\new.txt"));  // made, one file
  EXPECT_FALSE(dos::samefile("D:\\A.TXT", "D:\\B.TXT"));
  EXPECT_FALSE(dos::samefile("D:\\NUL", "D:\\NUL"));
  EXPECT_FALSE(dos::samefile("Q:\\A.TXT", "Q:\\A.TXT"));
}

// Names are matched against what a directory holds now, whoever changed it
// and however recently: files the program itself made, renamed or removed,
// and files made or removed behind its back between two of its calls.
TEST_F(Platform, NameMatchingFollowsChangesToTheDirectory) {
  drive('D', "");
  struct Step {
    std::function<void()> change;
    const char* name;  // then read by this name
    const char* bytes;
  };
  const Step steps[] = {
      {[] {}, "D:\\later.obj", "<none>"},
      {[&] { put("later.obj", "host"); }, "D:\\LATER.OBJ", "host"},
      {[] { ASSERT_TRUE(writedos("D:\\MADE.OBJ", "made")); }, "D:\\made.obj", "made"},
      {[&] { put("Other.Obj", "other"); }, "D:\\OTHER.OBJ", "other"},
      {[] { ASSERT_EQ(dos::rename("D:\\made.obj", "D:\\MOVED.OBJ"), 0); }, "D:\\moved.obj", "made"},
      {[] {}, "D:\\Made.Obj", "<none>"},
      {[] { ASSERT_EQ(dos::remove("D:\\moved.obj"), 0); }, "D:\\Moved.obj", "<none>"},
      {[&] { fs::remove(path("later.obj")); }, "D:\\Later.Obj", "<none>"},
      // A second spelling made behind its back comes first in byte order.
      {[&] { put("OTHER.obj", "second"); }, "D:\\other.OBJ", "second"},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(readdos(s.name), s.bytes) << s.name;
  }
  EXPECT_FALSE(fs::exists(path("Made.Obj")));
  EXPECT_FALSE(fs::exists(path("MADE.OBJ")));
}
// The run's own changes and those behind its back, one after the other in
// either order, and removals that leave a second spelling or a second long
// name of one 8.3 form: each name stands for what the directory holds.
TEST_F(Platform, NameMatchingFollowsRemovalsAndInterleavedChanges) {
  POSIX_ONLY("file names that differ in letter case only");
  put("Twin.obj", "first");
  put("twin.obj", "second");
  put("verylongname1.obj", "one");
  put("verylongname2.obj", "two");
  drive('D', "");
  struct Step {
    std::function<void()> change;
    const char* name;
    const char* bytes;
  };
  const Step steps[] = {
      {[] {}, "D:\\TWIN.OBJ", "first"},  // the first of its letters in byte order
      {[] { ASSERT_EQ(dos::remove("D:\\Twin.obj"), 0); }, "D:\\TWIN.OBJ", "second"},
      {[&] { put("TWIN.OBJ", "third"); }, "D:\\Twin.Obj", "third"},
      {[&] { fs::remove(path("TWIN.OBJ")); }, "D:\\TWIN.OBJ", "second"},
      // Two long names of that form: none. (A name found once keeps its
      // entry, so another name of the form asks after the removal.)
      {[] {}, "D:\\VERYLONG.OBJ", "<none>"},
      {[] { ASSERT_EQ(dos::remove("D:\\verylongname1.obj"), 0); }, "D:\\VERYLONGX.OBJ", "two"},
      {[&] { put("verylongname3.obj", "three"); }, "D:\\VERYLONG.OBJ", "<none>"},
      {[&] { fs::remove(path("verylongname2.obj")); }, "D:\\VERYLONG.OBJ", "three"},
      // Made by the run, then behind its back, then read by both names.
      {[] { ASSERT_TRUE(writedos("D:\\OWN.OBJ", "own")); }, "D:\\own.obj", "own"},
      {[&] { put("theirs.obj", "theirs"); }, "D:\\THEIRS.OBJ", "theirs"},
      {[&] {
         put("Late.obj", "late");
         ASSERT_TRUE(writedos("D:\\MINE.OBJ", "mine"));
       },
       "D:\\LATE.OBJ", "late"},
      {[] {}, "D:\\mine.obj", "mine"},
  };
  for (const Step& s : steps) {
    s.change();
    EXPECT_EQ(readdos(s.name), s.bytes) << s.name;
  }
}

// A watched directory whose entries come and go by the hundred in one run,
// by the run and behind its back, long names and short: every name stands
// for what the directory holds after each change, and no name found or
// made is lost as the listing makes room.
TEST_F(Platform, ManyEntriesComeAndGoInAWatchedDirectory) {
  auto longname = [](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "f%07d_long.obj", i);
    return std::string(text);
  };
  auto dosform = [](int i, const char* base) {
    char text[32];
    std::snprintf(text, sizeof text, "D:\\%s%07d.OBJ", base, i);
    return std::string(text);
  };
  constexpr int N = 300;
  for (int i = 0; i < N; ++i) put(longname(i), std::to_string(i));
  drive('D', "");
  // Enough names for the directory to be watched.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(readdos(dosform(i, "F").c_str()), std::to_string(i));
  for (int i = 0; i < N; i += 2) ASSERT_EQ(dos::remove(dosform(i, "F").c_str()), 0) << i;
  for (int i = 0; i < N; ++i)
    ASSERT_TRUE(writedos(dosform(i, "N").c_str(), "n" + std::to_string(i))) << i;
  for (int i = 0; i < N; i += 4) put(longname(i), "again " + std::to_string(i));
  for (int i = 1; i < N; i += 4) fs::remove(path(longname(i)));
  for (int i = 0; i < N; ++i) {
    const char* want[] = {"again ", "<none>", "<none>", ""};
    std::string bytes = want[i % 4];
    if (i % 4 == 0 || i % 4 == 3) bytes += std::to_string(i);
    EXPECT_EQ(readdos(dosform(i, "F").c_str()), bytes) << i;
    EXPECT_EQ(readdos(dosform(i, "N").c_str()), "n" + std::to_string(i)) << i;
  }
}

// Two names that were different files become one behind the run's back
// (one replaced by a link to the other) and different again.
TEST_F(Platform, SameFileFollowsEntriesReplacedBehindTheRunsBack) {
  put("a.txt", "a");
  put("b.txt", "b");
  drive('D', "");
  EXPECT_EQ(readdos("D:\\A.TXT"), "a");
  EXPECT_EQ(readdos("D:\\B.TXT"), "b");
  EXPECT_FALSE(dos::samefile("D:\\A.TXT", "D:\\B.TXT"));
  ASSERT_EQ(::link(path("a.txt").c_str(), path("link.tmp").c_str()), 0);
  ASSERT_EQ(renameover(path("link.tmp"), path("b.txt")), 0);
  EXPECT_TRUE(dos::samefile("D:\\A.TXT", "D:\\B.TXT"));
  EXPECT_EQ(readdos("D:\\B.TXT"), "a");
  put("fresh.tmp", "b again");
  ASSERT_EQ(renameover(path("fresh.tmp"), path("b.txt")), 0);
  EXPECT_FALSE(dos::samefile("D:\\A.TXT", "D:\\B.TXT"));
  fs::remove(path("b.txt"));
  EXPECT_FALSE(dos::samefile("D:\\A.TXT", "D:\\B.TXT"));
  EXPECT_TRUE(dos::samefile("D:\\B.TXT", "D:\\b.txt"));  // neither there: one name
}

// A directory that last changed a while ago is trusted by its stamp, then
// watched once the run looks up many names there; its listing is not read
// again for the watch, and changes behind the run's back are followed all
// along.
TEST_F(Platform, ASettledDirectoryIsFollowedOnceWatched) {
  POSIX_ONLY("file names that differ in letter case only");
  put("twin.obj", "lower");
  for (int i = 0; i < 40; ++i) put("f" + std::to_string(i) + ".obj", "f");
  drive('D', "");
  // Settled: the clock has passed the directory's last change by two
  // seconds (its stamps may be that coarse).
  struct stat st;
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  while (::time(nullptr) <= st.st_ctime + 2 || ::time(nullptr) <= st.st_mtime + 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readdos("D:\\TWIN.OBJ"), "lower");
  for (int i = 0; i < 40; ++i) {
    const std::string name = "D:\\F" + std::to_string(i) + ".OBJ";
    EXPECT_EQ(readdos(name.c_str()), "f") << name;
  }
  put("TWIN.OBJ", "upper");
  EXPECT_EQ(readdos("D:\\TWIN.OBJ"), "upper");
  fs::remove(path("TWIN.OBJ"));
  EXPECT_EQ(readdos("D:\\TWIN.OBJ"), "lower");
  fs::remove(path("f3.obj"));
  EXPECT_EQ(readdos("D:\\F3.OBJ"), "<none>");
}

// ---- Name splitting -----------------------------------------------------

// The listings take a name that is its own 8.3 form as it is: the test
// must agree with the form made, at every limit of it.
TEST(Shortform, ANameIsItsOwnFormExactlyWhenTheFormGivesItBack) {
  for (const char* name : {"",      "A",     "ABCDEFGH", "ABCDEFGHI",    "m0001.obj",
                           "A.B",   "A.BCD", "A.BCDE",   "ABCDEFGH.ABC", "ABCDEFGHI.ABC",
                           "A.",    ".A",    ".ABC",     ".ABCD",        "A..B",
                           "A.B.C", "..",    ".",        "A.B.",         "x y.z"})
    EXPECT_EQ(dos::host::isshortform(name), dos::host::shortform(name) == name) << name;
}

TEST(Fnsplit, PartsAreCutToTheirLimits) {
  const std::string longdir = "\\" + std::string(70, 'd') + "\\";
  const std::string past80 = std::string(78, 'n') + ".ext";
  struct Row {
    std::string in, drive, dir, name, ext;
  } rows[] = {
      {"C:\\WORK\\SUB\\MYLIB.LIB", "C:", "\\WORK\\SUB\\", "MYLIB", ".LIB"},
      {"VERYLONGNAME.OBJX", "", "", "VERYLONG", ".OBJ"},
      {"   a:x", "a:", "", "x", ""},
      {"lib/x.y.z", "", "lib/", "x.y", ".z"},
      {"..\\x", "", "..\\", "x", ""},
      {"\\dir.d\\name", "", "\\dir.d\\", "name", ""},
      {"", "", "", "", ""},
      {"C:", "C:", "", "", ""},
      {longdir + "f.e", "", longdir.substr(0, 65), "f", ".e"},
      {past80, "", "", "nnnnnnnn", ".e"},
  };
  for (const Row& row : rows) {
    char drive[dos::MAXDRIVE], dir[dos::MAXDIR], name[dos::MAXFILE], ext[dos::MAXEXT];
    dos::fnsplit(row.in.c_str(), drive, dir, name, ext);
    EXPECT_EQ(drive, row.drive) << row.in;
    EXPECT_EQ(dir, row.dir) << row.in;
    EXPECT_EQ(name, row.name) << row.in;
    EXPECT_EQ(ext, row.ext) << row.in;
  }
}

}  // namespace
