// The end of a run that watched its folder. Letting go of a watch makes
// the last holder of it wait for the kernel, so the run hands it to a
// process of its own as it ends; that process must hold nothing else of
// the run's: not the library's lock, which the next run takes at once,
// nor the output's pipes, which end with the run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/omf_builder.h"
#include "support/posixcompat.h"
#include "support/runner.h"

namespace {

TEST(WatchEnd, TheLibraryIsFreeAndTheOutputEndedOnceTheRunEnds) {
  testrun::TempDir dir;
  // More names than a run resolves before it watches their folder.
  std::vector<std::string> args{"NEW"};
  for (int i = 0; i < 60; ++i) {
    char lower[8], upper[8];
    std::snprintf(lower, sizeof lower, "m%03d", i);
    std::snprintf(upper, sizeof upper, "M%03d", i);
    dir.write(std::string(lower) + ".obj", omfb::mod(upper, {std::string("_") + upper}));
    args.push_back(std::string("+") + lower);
  }
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ::unlink(dir.file("NEW.LIB").c_str());
    const testrun::Result r = testrun::run(dir, testrun::onc(dir, args, "y"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Create? "), std::string::npos);
    const int fd = ::open(dir.file("NEW.LIB").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
}

}  // namespace
