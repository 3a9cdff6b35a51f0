// What only Windows shows: the read-only attribute of a library updated in
// place, text written with CR LF and read back, a drive letter of the
// host's own. On other hosts these skip; their POSIX counterparts (mode
// bits, text passed through) are tested beside the rest.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "platform/platform.h"
#include "safety_fixture.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

#ifdef _WIN32
#define WINDOWS_ONLY(what) static_cast<void>(0)
DWORD attributes(const std::string& path) {
  return GetFileAttributesW(std::filesystem::path(path).wstring().c_str());
}
#else
#define WINDOWS_ONLY(what) GTEST_SKIP() << "needs " what ", which only Windows has"
unsigned long attributes(const std::string&) { return 0; }
constexpr unsigned long FILE_ATTRIBUTE_READONLY = 1;
bool SetFileAttributesW(const wchar_t*, unsigned long) { return false; }
#endif

const Bytes A = mod("A", {"a1"});
const Bytes B = mod("B", {"b1"});

TEST(WindowsHost, UpdatedLibraryKeepsTheReadOnlyAttribute) {
  WINDOWS_ONLY("the read-only attribute");
  testrun::TempDir dir;
  dir.write("LIB.LIB", omfb::moxlib({A, B}));
  const std::wstring lib = std::filesystem::path(dir.file("LIB.LIB")).wstring();
  ASSERT_TRUE(SetFileAttributesW(lib.c_str(), FILE_ATTRIBUTE_READONLY));
  auto r = moxlar(dir, {"LIB", "-b"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A}));
  EXPECT_EQ(dir.read("LIB.BAK"), omfb::moxlib({A, B}));
  EXPECT_NE(attributes(dir.file("LIB.LIB")) & FILE_ATTRIBUTE_READONLY, 0u);
  // The next update replaces the read-only library and its backup again.
  dir.write("B.OBJ", B);
  r = moxlar(dir, {"LIB", "+B"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dir.read("LIB.LIB"), omfb::moxlib({A, B}));
  EXPECT_EQ(dir.read("LIB.BAK"), omfb::moxlib({A}));
  EXPECT_NE(attributes(dir.file("LIB.LIB")) & FILE_ATTRIBUTE_READONLY, 0u);
}

class WindowsText : public platfx::HostDir {};

// Text streams write "\n" as CR LF and read CR LF as "\n", up to the first
// 1AH; a lone CR stays, in both directions. Binary streams keep every byte.
TEST_F(WindowsText, CrLfWrittenAndReadBack) {
  WINDOWS_ONLY("text streams that end lines in CR LF");
  ASSERT_TRUE(platfx::writedos("T.TXT", "one\ntwo\rthree\n", "wt"));
  dos::Stream* s = dos::fopen("T.TXT", "rb");
  ASSERT_NE(s, nullptr);
  std::string raw;
  for (int c; (c = s->getc()) != -1;) raw += char(c);
  dos::fclose(s);
  EXPECT_EQ(raw, "one\r\ntwo\rthree\r\n");
  put("R.TXT",
      "a\r\nb\rc\r\n\x1A"
      "d");
  // A CR LF pair across the end of a buffer reads as one "\n" too.
  put("L.TXT", std::string(65535, 'x') + "\r\nend");
  for (const char* name : {"R.TXT", "L.TXT"}) {
    SCOPED_TRACE(name);
    s = dos::fopen(name, "rt");
    ASSERT_NE(s, nullptr);
    std::string text;
    for (int c; (c = s->getc()) != -1;) text += char(c);
    dos::fclose(s);
    EXPECT_EQ(text, std::string(name) == "R.TXT" ? "a\nb\rc\n" : std::string(65535, 'x') + "\nend");
  }
}

// The current directory is the working directory's own drive and path,
// compared regardless of letter case with a mapped drive's folder.
TEST_F(WindowsText, CurrentDriveIsTheHostDriveOrTheMappedFolder) {
  WINDOWS_ONLY("drive letters");
  char buf[65];
  ASSERT_TRUE(dos::getcwd(buf, sizeof buf));
  std::string want = testrun::dosname(root_);
  EXPECT_EQ(std::string(buf), want);
  std::string upper = root_;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  ::setenv("MOXLAR_DRIVE_Q", upper.c_str(), 1);
  ASSERT_TRUE(dos::getcwd(buf, sizeof buf));
  EXPECT_EQ(std::string(buf), "Q:\\");
}

}  // namespace
