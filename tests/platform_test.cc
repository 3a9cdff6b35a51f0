// The DOS service layer on the host: names, drives and devices, streams,
// console keys, Ctrl-Break and critical errors. Behaviour that ends the
// process or needs its own standard input runs in a forked child, which
// writes what it saw to a report pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/omf_builder.h"
#include "support/platform_fixture.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using platfx::writedos;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// The bytes of a DOS file as the platform reads them, or "<none>" when it
// cannot be opened.
std::string readdos(const char* name, const char* mode = "rb") {
  dos::Stream* s = dos::fopen(name, mode);
  if (!s) return "<none>";
  std::string text;
  for (int c; (c = s->getc()) != -1;) text += char(c);
  dos::fclose(s);
  return text;
}

class Platform : public platfx::HostDir {
 protected:
  void TearDown() override {
    dos::setbreak(nullptr);
    HostDir::TearDown();
  }
  void mkdir(const std::string& rel) const { fs::create_directories(path(rel)); }
  void cd(const std::string& rel) const {
    fs::current_path(path(rel));
    dos::forgetcwd();
  }
  void drive(char letter, const std::string& rel) const {
    std::string var = std::string("MOXLAR_DRIVE_") + letter;
    ::setenv(var.c_str(), (rel.empty() ? root_ : path(rel)).c_str(), 1);
  }
  std::string cwd() const {
    char buf[65];
    return dos::getcwd(buf, sizeof buf) ? buf : "<fails>";
  }
};

// ---- Forked children --------------------------------------------------

struct Outcome {
  int status = -1;     // exit status, or 128 + signal
  std::string report;  // what the child wrote to its report descriptor
  std::string out;     // the child's standard output
};

void say(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r <= 0) return;
    done += size_t(r);
  }
}

// Reads fd until end of input (bounded, so a hung child fails the test).
std::string drain(int fd) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buf[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 200) <= 0) continue;
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r <= 0) break;
    text.append(buf, size_t(r));
  }
  return text;
}

// Reads fd until its text ends with end (bounded like drain).
std::string until(int fd, const std::string& end) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
      break;
    struct pollfd p {
      fd, POLLIN, 0
    };
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    text += c;
  }
  return text;
}

int reap(pid_t pid) {
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Runs body in a child whose standard input holds input and whose
// standard output is captured. body gets the report descriptor; the child
// ends with status 0 when body returns.
Outcome inchild(const std::function<void(int)>& body, const std::string& input = "",
                const std::function<void()>& setup = nullptr) {
  int rep[2], out[2], in[2];
  if (::pipe(rep) || ::pipe(out) || ::pipe(in)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::close(rep[0]);
    if (setup) setup();
    body(rep[1]);
    ::_exit(0);
  }
  ::close(rep[1]);
  ::close(out[1]);
  ::close(in[0]);
  say(in[1], input);
  ::close(in[1]);
  Outcome o;
  o.report = drain(rep[0]);
  o.out = drain(out[0]);
  ::close(rep[0]);
  ::close(out[0]);
  o.status = reap(pid);
  return o;
}

// Waits until process pid is blocked in the read system call.
bool blockedinread(pid_t pid) { return testrun::wait_blocked(pid, std::to_string(SYS_read)); }

// ---- Names, drives and devices ----------------------------------------

TEST_F(Platform, NamesResolveRegardlessOfCase) {
  put("ABC.OBJ", "upper");
  put("Abc.obj", "mixed");
  put("abc.obj", "lower");
  put("X.TXT", "x");
  mkdir("Sub");
  put("Sub/Deep.Txt", "deep");
  drive('D', "");
  cd("Sub");
  const std::string cform = "C:" + upper(root_) + "\\X.TXT";
  struct Row {
    const char* name;
    const char* bytes;
  } rows[] = {
      {"..\\abc.obj", "lower"},  // the exact spelling wins
      {"..\\ABC.OBJ", "upper"},
      {"..\\Abc.obj", "mixed"},
      {"..\\aBC.OBJ", "upper"},  // else the first in byte order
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
  EXPECT_FALSE(fs::exists(path("Sub/OLD.LIB")));
  EXPECT_FALSE(fs::exists(path("SUB")));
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

TEST_F(Platform, ConReadsStandardInputAndWritesStandardOutput) {
  Outcome o = inchild(
      [](int rep) {
        std::string got = readdos("D:\\ANY\\con.txt", "rt");
        say(rep, got);
        writedos("Con", "to the console", "wt");
      },
      "typed\r\n");
  EXPECT_EQ(o.report, "typed\r\n");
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
// ---- Name splitting -----------------------------------------------------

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

// ---- Streams ------------------------------------------------------------

TEST_F(Platform, TextReadingEndsAtControlZ) {
  const std::string big(70000, 'a');
  struct Row {
    std::string bytes;
    const char* mode;
    std::string read;
  } rows[] = {
      {"AB\r\nC\x1a"
       "DEF",
       "rt", "AB\r\nC"},
      {"AB\r\nC\x1a"
       "DEF",
       "rb",
       "AB\r\nC\x1a"
       "DEF"},
      {"\x1a"
       "after",
       "rt", ""},
      {big + "\x1a"
             "tail",
       "rt", big},  // past the first buffer's end
      {"no end mark\n", "rt", "no end mark\n"},
  };
  for (const Row& row : rows) {
    put("T.TXT", row.bytes);
    EXPECT_EQ(readdos("T.TXT", row.mode), row.read) << row.mode << " " << row.read.size();
    dos::Stream* s = dos::fopen("T.TXT", row.mode);
    ASSERT_NE(s, nullptr);
    std::string block(row.bytes.size() + 10, '\0');
    block.resize(s->read(block.data(), 1, block.size()));
    EXPECT_EQ(block, row.read);
    EXPECT_TRUE(s->eof());
    EXPECT_FALSE(s->error());
    EXPECT_EQ(s->getc(), -1);
    dos::fclose(s);
  }
}

TEST_F(Platform, EndOfFileAndErrorAreSeparate) {
  put("F.BIN", "xy");
  dos::Stream* s = dos::fopen("F.BIN", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), 'x');
  EXPECT_EQ(s->getc(), 'y');
  EXPECT_FALSE(s->eof());
  EXPECT_EQ(s->getc(), -1);
  EXPECT_TRUE(s->eof());
  EXPECT_FALSE(s->error());
  EXPECT_EQ(s->write("z", 1, 1), 0u);  // opened for reading only
  EXPECT_TRUE(s->error());
  s->rewind();
  EXPECT_FALSE(s->eof());
  EXPECT_FALSE(s->error());
  EXPECT_EQ(s->getc(), 'x');
  EXPECT_EQ(dos::fclose(s), 0);

  s = dos::fopen("G.BIN", "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), -1);  // opened for writing only
  EXPECT_TRUE(s->error());
  EXPECT_FALSE(s->eof());
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(dos::fopen("MISSING.BIN", "rb"), nullptr);
  EXPECT_STREQ(dos::lasterror(), std::strerror(ENOENT));
  EXPECT_EQ(dos::fopen("F.BIN", "q"), nullptr);
}

TEST_F(Platform, SeekTellAndRewindAcrossBuffers) {
  std::string pattern(200000, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 7 % 251);
  dos::Stream* s = dos::fopen("P.BIN", "w+b");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->write(pattern.data(), 1000, 200), 200u);
  EXPECT_EQ(s->tell(), 200000);
  struct Step {
    long offset;
    int whence;
    long at;  // expected position afterwards
  } steps[] = {
      // Each getc moves one further, so relative seeks start there.
      {10, SEEK_SET, 10},     {100000, SEEK_CUR, 100011}, {-5, SEEK_CUR, 100007},
      {-1, SEEK_END, 199999}, {65535, SEEK_SET, 65535},   {0, SEEK_CUR, 65536},
      {-65535, SEEK_CUR, 2},  {150000, SEEK_SET, 150000},
  };
  for (const Step& st : steps) {
    ASSERT_EQ(s->seek(st.offset, st.whence), 0) << st.at;
    EXPECT_EQ(s->tell(), st.at);
    EXPECT_EQ(s->getc(), (unsigned char)pattern[size_t(st.at)]) << st.at;
    EXPECT_EQ(s->tell(), st.at + 1);
  }
  EXPECT_EQ(s->seek(-1, SEEK_SET), -1);
  EXPECT_EQ(s->tell(), 150001);
  // A block read across the buffer's end, then end of file.
  ASSERT_EQ(s->seek(-70000, SEEK_END), 0);
  std::string block(80000, '\0');
  EXPECT_EQ(s->read(block.data(), 1000, 80), 70u);
  EXPECT_EQ(block.substr(0, 70000), pattern.substr(130000));
  EXPECT_TRUE(s->eof());
  ASSERT_EQ(s->seek(0, SEEK_END), 0);
  EXPECT_FALSE(s->eof());
  // Writing in the middle after reading, then reading what was written.
  ASSERT_EQ(s->seek(5, SEEK_SET), 0);
  EXPECT_EQ(s->getc(), (unsigned char)pattern[5]);
  EXPECT_EQ(s->write("HELLO", 5, 1), 1u);
  EXPECT_EQ(s->tell(), 11);
  EXPECT_EQ(s->getc(), (unsigned char)pattern[11]);
  s->rewind();
  EXPECT_EQ(s->tell(), 0);
  EXPECT_EQ(dos::fclose(s), 0);
  pattern.replace(6, 5, "HELLO");
  EXPECT_EQ(slurp(path("P.BIN")), pattern);
}

TEST_F(Platform, AppendWritesAtTheEnd) {
  put("A.LIB", "head");
  dos::Stream* s = dos::fopen("A.LIB", "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->tell(), 4);
  EXPECT_EQ(s->puts("-tail"), 0);
  EXPECT_EQ(s->printf("%d%s", 42, "!"), 3);
  EXPECT_EQ(s->tell(), 12);
  EXPECT_EQ(s->rawwrite("+raw", 4), 4);  // straight to the file, behind the buffer
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("A.LIB")), "head+raw-tail42!");
  EXPECT_EQ(readdos("A.LIB"), "head+raw-tail42!");
}

TEST_F(Platform, PrintfOfLongText) {
  const std::string text(3000, 'p');
  dos::Stream* s = dos::fopen("L.TXT", "wt");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->printf("<%s>", text.c_str()), 3002);
  EXPECT_EQ(s->status(), 0);
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("L.TXT")), "<" + text + ">");
}

TEST_F(Platform, FullDiskIsAnOrdinaryFailure) {
  const std::string dir = root_;
  Outcome o = inchild([&](int rep) {
    struct rlimit lim {
      1000, 1000
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    dos::setcrit([](const dos::CritError&) { ::write(1, "critical", 8); });
    std::string block(4096, 'b');
    dos::Stream* s = dos::fopen("BUF.BIN", "wb");
    size_t n = 0;
    while (n < 100 && s->write(block.data(), 1, block.size()) == block.size()) ++n;
    say(rep, "buffered " + std::to_string(n < 100) + std::to_string(s->error()) + "\n");
    say(rep, "close " + std::to_string(dos::fclose(s)) + "\n");
    s = dos::fopen("TWO.BIN", "wb");
    say(rep, "pending " + std::to_string(s->write(block.data(), 2, 1000)));
    say(rep, " close " + std::to_string(dos::fclose(s)) + "\n");
    s = dos::fopen("RAW.BIN", "wb");
    say(rep, "raw " + std::to_string(s->rawwrite(block.data(), block.size())));
    say(rep, " " + std::to_string(s->rawwrite(block.data(), block.size())) + "\n");
    dos::fclose(s);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.report, "buffered 11\nclose 0\npending 1000 close -1\nraw 1000 -1\n");
  EXPECT_EQ(fs::file_size(dir + "/BUF.BIN"), 1000u);
  EXPECT_EQ(fs::file_size(dir + "/TWO.BIN"), 1000u);
  EXPECT_EQ(fs::file_size(dir + "/RAW.BIN"), 1000u);
}

// A file that is only written takes a larger buffer once it has grown past
// a few ordinary ones: every byte still arrives in order, the position
// counts each one, and a limit met after the change fails the write as
// before, with exactly what fitted on the disk.
TEST_F(Platform, LongWrittenFilesKeepEveryByteAndFailAtTheLimit) {
  std::string pattern(3000017, '\0');
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 13 % 253);
  const size_t piece = 7777;  // cuts across every buffer's end
  dos::Stream* s = dos::fopen("LONG.BIN", "wb");
  ASSERT_NE(s, nullptr);
  for (size_t at = 0; at < pattern.size(); at += piece) {
    const size_t n = std::min(piece, pattern.size() - at);
    ASSERT_EQ(s->write(pattern.data() + at, 1, n), n) << at;
    ASSERT_EQ(s->tell(), long(at + n));
  }
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("LONG.BIN")), pattern);

  const std::string dir = root_;
  const rlim_t limit = 2000000;
  Outcome o = inchild([&](int rep) {
    struct rlimit lim {
      limit, limit
    };
    ::setrlimit(RLIMIT_FSIZE, &lim);
    dos::Stream* f = dos::fopen("FULL.BIN", "wb");
    size_t at = 0;
    while (at < pattern.size() && !f->error()) {
      const size_t n = std::min(piece, pattern.size() - at);
      if (f->write(pattern.data() + at, 1, n) != n) break;
      at += n;
    }
    const bool failed = f->error();
    say(rep, "failed " + std::to_string(failed) + " close " + std::to_string(dos::fclose(f)));
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.report, "failed 1 close 0");
  EXPECT_EQ(slurp(dir + "/FULL.BIN"), pattern.substr(0, limit));
}

// The same through the program, started the way a shell with a file size
// limit starts it (the signal at its default): the rebuild reports the
// failed write and cancels instead of being killed halfway.
TEST(PlatformRun, FileSizeLimitIsAFailedWriteNotASignal) {
  using omfb::operator+;
  testrun::TempDir dir;
  // The kept module is larger than the limit of 8 blocks (4096 bytes or more).
  const omfb::Bytes big =
      omfb::theadr("B") + omfb::record(0xA0, omfb::Bytes(30000, 0x90)) + omfb::modend();
  const omfb::Bytes lib = omfb::moxlib({omfb::module({"A", {"a1"}, 16, ""}), big});
  dir.write("LIB.LIB", lib);
  testrun::Options o;
  o.program = "/bin/sh";
  o.args = {"-c", "ulimit -f 8 && exec \"$0\" LIB -A", testrun::binary()};
  o.no_input = true;
  testrun::Result r = testrun::run(dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("moxlar: update cancelled\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.read("LIB.LIB"), lib);
  EXPECT_EQ(dir.list(), std::vector<std::string>{"LIB.LIB"});
}

// The other end, _exit as after a break's terminate answer, loses what is
// still buffered.
TEST_F(Platform, ExitFlushesAndQuitDoesNot) {
  for (int quit = 0; quit < 2; ++quit) {
    Outcome o = inchild([&](int) {
      dos::Stream* s = dos::fopen("KEPT.TXT", "wt");
      s->puts("buffered");
      dos::Stream* con = dos::fopen("CON", "wt");
      con->puts("listed");
      if (quit) ::_exit(4);
      dos::exit(3);
    });
    EXPECT_EQ(o.status, quit ? 4 : 3);
    EXPECT_EQ(slurp(path("KEPT.TXT")), quit ? "" : "buffered");
    EXPECT_EQ(o.out, quit ? "" : "listed");
  }
}

// ---- Console -------------------------------------------------------------

TEST(Console, OutputInProgramOrder) {
  Outcome o = inchild(
      [](int rep) {
        dos::Stream* con = dos::fopen("CON", "wt");
        con->puts("1 ");
        dos::out()->puts("2 ");
        con->puts("3 ");
        con->puts("4 ");
        say(rep, std::to_string(dos::getch()));
        con->puts("5");
        ::_exit(0);  // nothing flushed: the last piece is lost
      },
      "k");
  EXPECT_EQ(o.out, "1 2 3 4 ");
  EXPECT_EQ(o.report, "107");
}

// The critical-error message is written up to its '$' and at once.
TEST(Console, PrintStringStopsAtDollar) {
  Outcome o = inchild([](int) {
    dos::printstr("moxlar: disk error on drive A: -- aborting!\n$junk");
    ::_exit(2);
  });
  EXPECT_EQ(o.out, "moxlar: disk error on drive A: -- aborting!\n");
  EXPECT_EQ(o.status, 2);
}

TEST(Console, PipedKeysAreBytesUntilEndOfInput) {
  Outcome o = inchild(
      [](int rep) {
        std::string seen = dos::kbhit() ? "hit " : "none ";
        for (int i = 0; i < 3; ++i) seen += std::to_string(dos::getch()) + " ";
        seen += std::to_string(dos::getche()) + " ";
        seen += std::to_string(dos::getch()) + " " + std::to_string(dos::getche());
        say(rep, seen);
      },
      "\x1b[A"
      "y");
  EXPECT_EQ(o.report, "none 27 91 65 121 -1 -1");
  EXPECT_EQ(o.out, "y");
}

// A child behind a pseudo-terminal that reads keys and reports each code.
class Terminal : public ::testing::Test {
 protected:
  void start(const std::function<void(int)>& body) {
    int rep[2];
    ASSERT_EQ(::pipe(rep), 0);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::close(rep[0]);
      body(rep[1]);
      ::_exit(0);
    }
    ::close(rep[1]);
    report_ = rep[0];
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      reap(pid_);
    }
    if (master_ >= 0) ::close(master_);
    if (report_ >= 0) ::close(report_);
  }
  // Waits until the terminal is in raw mode, that is a key read is running.
  bool raw() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct termios t;
      if (::tcgetattr(master_, &t) == 0 && !(t.c_lflag & (ICANON | ECHO | ISIG))) return true;
      sched_yield();
    }
    return false;
  }
  // The next report line.
  std::string line() {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      struct pollfd p {
        report_, POLLIN, 0
      };
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      if (::read(report_, &c, 1) != 1) break;
      if (c == '\n') return text;
      text += c;
    }
    return text + "<timeout>";
  }
  void type(const std::string& keys) { say(master_, keys); }
  int status() {
    int st = reap(pid_);
    pid_ = -1;
    return st;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
};

TEST_F(Terminal, KeysInRawModeAndExtendedKeys) {
  start([](int rep) {
    struct termios before, after;
    ::tcgetattr(0, &before);
    for (;;) {
      int c = dos::getch();
      say(rep, std::to_string(c) + "\n");
      if (c == 'q') break;
    }
    ::tcgetattr(0, &after);
    bool same = before.c_lflag == after.c_lflag && before.c_iflag == after.c_iflag;
    say(rep, same ? "restored\n" : "changed\n");
  });
  struct Row {
    const char* keys;
    std::vector<std::string> codes;
  } rows[] = {
      {"\x03", {"3"}},  // Ctrl-C is a key, not a signal
      {"a", {"97"}},
      {"\r", {"13"}},
      {"\x1b[A", {"0", "72"}},
      {"\x1b[B", {"0", "80"}},
      {"\x1b[D", {"0", "75"}},
      {"\x1b[C", {"0", "77"}},
      {"\x1bOH", {"0", "71"}},
      {"\x1b[F", {"0", "79"}},
      {"\x1b[5~", {"0", "73"}},
      {"\x1b[6~", {"0", "81"}},
      {"\x1b[2~", {"0", "82"}},
      {"\x1b[3~", {"0", "83"}},
      {"\x1bOP", {"0", "59"}},
      {"\x1b[12~", {"0", "60"}},
      {"\x1b[21~", {"0", "68"}},
      {"\x1b[[A", {"0", "59"}},
      {"\x1b", {"27"}},  // a lone Escape
      {"q", {"113"}},
  };
  for (const Row& row : rows) {
    ASSERT_TRUE(raw()) << row.keys + 1;
    type(row.keys);
    for (const std::string& code : row.codes) EXPECT_EQ(line(), code) << row.keys + 1;
  }
  EXPECT_EQ(line(), "restored");
  EXPECT_EQ(status(), 0);
}

TEST_F(Terminal, EchoAndWaitingKeys) {
  start([](int rep) {
    say(rep, std::string(dos::kbhit() ? "hit" : "none") + "\n");
    while (!dos::kbhit()) sched_yield();
    say(rep, "hit\n");
    say(rep, std::to_string(dos::getch()) + "\n");
    say(rep, std::to_string(dos::getche()) + "\n");
  });
  EXPECT_EQ(line(), "none");
  type("z");  // typed while the terminal edits lines: kbhit still sees it
  EXPECT_EQ(line(), "hit");
  EXPECT_EQ(line(), "122");
  ASSERT_TRUE(raw());
  type("w");  // the terminal does not echo in raw mode: getche does
  EXPECT_EQ(line(), "119");
  EXPECT_EQ(status(), 0);
  std::string screen;
  char buf[256];
  struct pollfd p {
    master_, POLLIN, 0
  };
  while (::poll(&p, 1, 0) > 0) {
    ssize_t r = ::read(master_, buf, sizeof buf);
    if (r <= 0) break;
    screen.append(buf, size_t(r));
  }
  EXPECT_NE(screen.find('w'), std::string::npos) << screen;
}

// ---- Ctrl-Break -------------------------------------------------------------

struct Jump {};
int g_calls;
dos::BreakAnswer g_answer;

dos::BreakAnswer counting() {
  ++g_calls;
  return g_answer;
}

dos::BreakAnswer throwing() {
  ++g_calls;
  throw Jump{};
}

TEST_F(Platform, BreakIsNoticedAtTheNextServiceCall) {
  put("IN.BIN", std::string(100, 'i'));
  dos::setbreak(counting);
  g_answer = dos::BreakAnswer::Resume;
  g_calls = 0;
  dos::Stream* s = dos::fopen("IN.BIN", "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getc(), 'i');
  ::raise(SIGINT);
  EXPECT_EQ(g_calls, 0);      // only the flag is set
  EXPECT_EQ(s->getc(), 'i');  // even on the buffered path
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(s->tell(), 2);
  // Each kind of service notices it.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"tell", [&] { s->tell(); }},
      {"seek", [&] { s->seek(0, SEEK_SET); }},
      {"read",
       [&] {
         char b[4];
         s->read(b, 1, 4);
       }},
      {"fopen", [] { dos::fclose(dos::fopen("NUL", "wb")); }},
      {"kbhit", [] { dos::kbhit(); }},
      {"remove", [] { dos::remove("NONE.TXT"); }},
      {"err", [] { dos::err()->puts(""); }},
  };
  for (const auto& [name, call] : calls) {
    g_calls = 0;
    ::raise(SIGINT);
    call();
    EXPECT_EQ(g_calls, 1) << name;
  }
  dos::fclose(s);
}

TEST_F(Platform, ThrowingHandlerLeavesStreamsUsable) {
  dos::Stream* s = dos::fopen("OUT.BIN", "wb");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->write("abc", 1, 3), 3u);
  dos::setbreak(throwing);
  g_calls = 0;
  ::raise(SIGINT);
  EXPECT_THROW(s->write("def", 1, 3), Jump);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(s->write("ghi", 1, 3), 3u);  // the break was consumed
  EXPECT_EQ(dos::fclose(s), 0);
  EXPECT_EQ(slurp(path("OUT.BIN")), "abcghi");
}

TEST_F(Platform, TerminateEndsAtOnceWithoutFlushing) {
  Outcome o = inchild([](int) {
    dos::setbreak([] { return dos::BreakAnswer::Terminate; });
    dos::Stream* s = dos::fopen("LOST.TXT", "wt");
    s->puts("buffered");
    ::raise(SIGINT);
    s->puts(" more");
    dos::exit(7);
  });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(slurp(path("LOST.TXT")), "");
}

// A break while the program waits in a read: the read is interrupted, the
// handler runs, and a resumed read goes on waiting for its data.
TEST_F(Platform, BreakInterruptsABlockedRead) {
  ASSERT_EQ(::mkfifo(path("PIPE").c_str(), 0600), 0);
  for (int jump = 0; jump < 2; ++jump) {
    int writer = -1;
    int rep[2];
    ASSERT_EQ(::pipe(rep), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(rep[0]);
      static int report;
      report = rep[1];
      dos::setbreak(jump ? +[]() -> dos::BreakAnswer {
        say(report, "break\n");
        throw Jump{};
      }
                         : +[]() {
                             say(report, "break\n");
                             return dos::BreakAnswer::Resume;
                           });
      dos::Stream* s = dos::fopen("PIPE", "rb");
      try {
        int c = s->getc();
        say(report, "read " + std::to_string(c) + "\n");
      } catch (const Jump&) {
        say(report, "jumped\n");
      }
      say(report, "close " + std::to_string(dos::fclose(s)) + "\n");
      ::_exit(0);
    }
    ::close(rep[1]);
    writer = ::open(path("PIPE").c_str(), O_WRONLY);  // waits for the child's open
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(blockedinread(pid));
    ::kill(pid, SIGINT);
    std::string got = until(rep[0], "break\n");
    EXPECT_EQ(got, "break\n") << "the handler ran only after the read ended";
    if (!jump) say(writer, "x");
    ::close(writer);
    got += drain(rep[0]);
    ::close(rep[0]);
    EXPECT_EQ(reap(pid), 0);
    EXPECT_EQ(got, jump ? "break\njumped\nclose 0\n" : "break\nread 120\nclose 0\n");
  }
}

// ---- Critical errors ---------------------------------------------------------

dos::CritHandler reporter = [](const dos::CritError& e) {
  std::string text = e.disk ? "disk " + std::to_string(e.drive) : "device";
  ::write(1, text.data(), text.size());
};

TEST_F(Platform, DeviceFailuresAreCritical) {
  struct Row {
    const char* name;
    const char* env;
    const char* value;
  } rows[] = {
      {"PRN", "MOXLAR_PRN", "/dev/moxlar-no-such-printer"},  // cannot open
      {"LPT2.LST", "MOXLAR_PRN", "/dev/full"},               // cannot write
      {"COM2", "MOXLAR_AUX", "/dev/moxlar-no-such-port"},
  };
  for (const Row& row : rows) {
    for (int installed = 0; installed < 2; ++installed) {
      Outcome o = inchild([&](int rep) {
        ::setenv(row.env, row.value, 1);
        if (installed) dos::setcrit(reporter);
        dos::Stream* s = dos::fopen(row.name, "wt");
        if (s) s->puts("text");
        dos::exit(0);
        say(rep, "survived");
      });
      EXPECT_EQ(o.status, 2) << row.name;
      EXPECT_EQ(o.out, installed ? "device" : "") << row.name;
      if (std::strstr(row.value, "no-such")) {
        EXPECT_FALSE(fs::exists(row.value));
      }
    }
  }
}

TEST_F(Platform, WritingToAReadOnlyDiskIsCritical) {
  mkdir("Ro");
  put("Ro/OLD.TXT", "old");
  const std::string ro = path("Ro");
  Outcome o = inchild([&](int rep) {
    // A private read-only mount of the directory, seen by this child only.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(ro.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      say(rep, "no mount");
      return;
    }
    ::setenv("MOXLAR_DRIVE_E", ro.c_str(), 1);
    dos::setcrit(reporter);
    say(rep, readdos("E:\\OLD.TXT"));  // reading is fine
    dos::fopen("E:\\NEW.TXT", "wb");
    say(rep, "survived");
  });
  if (o.report == "no mount") GTEST_SKIP() << "cannot mount a read-only directory here";
  EXPECT_EQ(o.report, "old");
  EXPECT_EQ(o.out, "disk 4");
  EXPECT_EQ(o.status, 2);
}

}  // namespace
