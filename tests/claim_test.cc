// The platform's claims on the libraries a run writes, in-process: the
// lock that makes a second claim busy, what the run first read under a
// name, the pinned temporary file, and a commit that finds the library
// changed since the run read it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/platform_fixture.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

namespace fs = std::filesystem;

using platfx::writedos;

class Claims : public platfx::HostDir {
 protected:
  void TearDown() override {
    dos::endclaims();
    HostDir::TearDown();
  }
  std::string get(const std::string& name) const {
#ifdef _WIN32
    // Sharing deletion, as a reader of the temporary file must there.
    std::string got;
    HANDLE h = ::CreateFileW(widename(path(name).c_str()).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return got;
    char buf[4096];
    for (DWORD n; ::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0;) got.append(buf, n);
    ::CloseHandle(h);
    return got;
#else
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
#endif
  }
  bool exists(const std::string& name) const { return fs::exists(path(name)); }
  // Opens and closes the name for reading, as the check of a run does.
  static void readonce(const char* name) { dos::fclose(dos::fopen(name, "rb")); }
};

TEST_F(Claims, SecondClaimOnTheSameFileIsBusyUntilReleased) {
  put("NEW.LIB", "old");
  EXPECT_EQ(dos::claim("NEW.LIB"), dos::Claim::Ok);
  // Another open of the same file, as another run's would be.
  EXPECT_EQ(dos::claim("new.lib"), dos::Claim::Busy);
  EXPECT_EQ(dos::beginupdate("NEW.LIB", "NEW.$$$"), dos::Claim::Busy);
  EXPECT_FALSE(exists("NEW.$$$"));
  dos::endclaims();
  EXPECT_EQ(dos::claim("NEW.LIB"), dos::Claim::Ok);
  EXPECT_EQ(get("NEW.LIB"), "old");  // a claim never empties the file
}

TEST_F(Claims, ClaimOfAMissingNameCreatesItUnlessItWasMissingWhenRead) {
  EXPECT_EQ(dos::claim("A.LIB"), dos::Claim::Ok);
  EXPECT_TRUE(exists("A.LIB"));
  // Found missing when the run looked, made by someone else since.
  readonce("B.LIB");
  put("B.LIB", "theirs");
  EXPECT_EQ(dos::claim("B.LIB"), dos::Claim::Changed);
  EXPECT_EQ(get("B.LIB"), "theirs");
  // Still missing: this run creates it.
  readonce("C.LIB");
  EXPECT_EQ(dos::claim("C.LIB"), dos::Claim::Ok);
}

TEST_F(Claims, UnchangedComparesWithTheFirstRead) {
  put("L.LIB", "library");
  EXPECT_TRUE(dos::unchanged("L.LIB"));  // never read
  readonce("L.LIB");
  EXPECT_TRUE(dos::unchanged("L.LIB"));
  readonce("L.LIB");
  EXPECT_TRUE(dos::unchanged("L.LIB"));
  put("L.LIB", "library, longer");
  EXPECT_FALSE(dos::unchanged("L.LIB"));
  readonce("L.LIB");  // a later read does not make it the reference
  EXPECT_FALSE(dos::unchanged("L.LIB"));

  readonce("M.LIB");
  EXPECT_TRUE(dos::unchanged("M.LIB"));
  put("M.LIB", "new");
  EXPECT_FALSE(dos::unchanged("M.LIB"));
}

TEST_F(Claims, LibraryChangedAfterTheClaimIsNotReplaced) {
  struct Case {
    const char* what;
    bool replace;  // a new file renamed over it, else rewritten in place
  };
  for (const Case& c : {Case{"rewritten", false}, Case{"replaced", true}}) {
    SCOPED_TRACE(c.what);
    put("LIB.LIB", "original");
    readonce("LIB.LIB");
    ASSERT_EQ(dos::beginupdate("LIB.LIB", "LIB.$$$"), dos::Claim::Ok);
    ASSERT_TRUE(writedos("LIB.$$$", "updated"));
    if (c.replace) {
      put("OTHER", "theirs!!");
#ifdef _WIN32
      // Windows replaces no file that is open, and the run holds its
      // library open from the claim on: nobody renames over it, and the
      // update goes on.
      EXPECT_FALSE(::MoveFileExW(widename(path("OTHER").c_str()).c_str(),
                                 widename(path("LIB.LIB").c_str()).c_str(),
                                 MOVEFILE_REPLACE_EXISTING));
      EXPECT_EQ(dos::commitupdate("LIB.LIB", "LIB.$$$", "LIB.BAK"), dos::Claim::Ok);
      EXPECT_EQ(get("LIB.LIB"), "updated");
      EXPECT_EQ(get("LIB.BAK"), "original");
      dos::endclaims();
      continue;
#else
      ASSERT_EQ(::rename(path("OTHER").c_str(), path("LIB.LIB").c_str()), 0);
#endif
    } else {
      put("LIB.LIB", "theirs, longer");
    }
    EXPECT_EQ(dos::commitupdate("LIB.LIB", "LIB.$$$", "LIB.BAK"), dos::Claim::Changed);
    EXPECT_EQ(get("LIB.LIB"), c.replace ? "theirs!!" : "theirs, longer");
    EXPECT_FALSE(exists("LIB.BAK"));
    EXPECT_EQ(dos::remove("LIB.$$$"), 0);
    dos::endclaims();
  }
}

TEST_F(Claims, CommitReplacesTheLibraryAndKeepsTheOldAsBackup) {
  put("LIB.LIB", "original");
  put("LIB.BAK", "older");
  put("LIB.$$$", "left by a killed run");
  readonce("LIB.LIB");
  ASSERT_EQ(dos::beginupdate("LIB.LIB", "LIB.$$$"), dos::Claim::Ok);
  EXPECT_EQ(get("LIB.$$$"), "");  // a fresh file, not the leftover
  ASSERT_TRUE(writedos("LIB.$$$", "up"));
  ASSERT_TRUE(writedos("LIB.$$$", "dated", "ab"));
  EXPECT_EQ(dos::commitupdate("LIB.LIB", "LIB.$$$", "LIB.BAK"), dos::Claim::Ok);
  EXPECT_EQ(get("LIB.LIB"), "updated");
  EXPECT_EQ(get("LIB.BAK"), "original");
  EXPECT_FALSE(exists("LIB.$$$"));
}

// The temporary file's name opens only the file made for it.
TEST_F(Claims, PinnedTemporaryNameOpensOnlyItsOwnFile) {
  put("LIB.LIB", "original");
  readonce("LIB.LIB");
  ASSERT_EQ(dos::beginupdate("LIB.LIB", "LIB.$$$"), dos::Claim::Ok);
  ASSERT_TRUE(writedos("LIB.$$$", "mine"));
#ifdef _WIN32
  // Windows lets nobody else delete or rename the name while the run holds
  // it, nor rename another file over it: the update goes on with its own.
  put("OTHER", "stranger");
  const std::wstring temp = widename(path("LIB.$$$").c_str());
  const std::wstring other = widename(path("OTHER").c_str());
  struct Attack {
    const char* what;
    BOOL (*run)(const std::wstring& temp, const std::wstring& other);
    DWORD error;  // a name open without shared deletion is not replaced
  };
  const Attack attacks[] = {
      {"deleted",
       [](const std::wstring& t, const std::wstring&) { return ::DeleteFileW(t.c_str()); },
       ERROR_SHARING_VIOLATION},
      {"renamed away",
       [](const std::wstring& t, const std::wstring& o) {
         return ::MoveFileExW(t.c_str(), (o + L"2").c_str(), 0);
       },
       ERROR_SHARING_VIOLATION},
      {"renamed over",
       [](const std::wstring& t, const std::wstring& o) {
         return ::MoveFileExW(o.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING);
       },
       ERROR_ACCESS_DENIED},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.what);
    EXPECT_FALSE(a.run(temp, other));
    EXPECT_EQ(::GetLastError(), a.error);
  }
  EXPECT_EQ(get("LIB.$$$"), "mine");
  EXPECT_EQ(dos::commitupdate("LIB.LIB", "LIB.$$$", "LIB.BAK"), dos::Claim::Ok);
  EXPECT_EQ(get("LIB.LIB"), "mine");
  EXPECT_EQ(get("LIB.BAK"), "original");
  EXPECT_EQ(get("OTHER"), "stranger");
  EXPECT_FALSE(exists("LIB.$$$"));
#else
  // Someone puts another file in its place.
  ASSERT_EQ(::unlink(path("LIB.$$$").c_str()), 0);
  put("LIB.$$$", "stranger");
  EXPECT_EQ(dos::fopen("LIB.$$$", "ab"), nullptr);
  EXPECT_EQ(dos::fopen("LIB.$$$", "wb"), nullptr);
  EXPECT_EQ(dos::remove("LIB.$$$"), -1);
  EXPECT_EQ(get("LIB.$$$"), "stranger");
  EXPECT_EQ(dos::commitupdate("LIB.LIB", "LIB.$$$", "LIB.BAK"), dos::Claim::Failed);
  EXPECT_EQ(get("LIB.LIB"), "original");
#endif
}

}  // namespace
