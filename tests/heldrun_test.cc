// A run of many names held halfway (an object file that is a FIFO) while
// the folder changes behind its back: the names after the hold stand for
// what the folder holds then, though the run no longer asks the host
// about its folder for every name.
#include <algorithm>
#include <string>
#include <vector>

#include "safety_fixture.h"
#include "support/runner.h"

using namespace maintfx;
using namespace safefx;

namespace {

// Writes bytes into the FIFO once the run waits for a writer there.
bool feed(const testrun::TempDir& dir, const std::string& fifo, pid_t pid, const Bytes& bytes) {
  int w = openwriter(dir.file(fifo), pid);
  if (w < 0) return false;
  const bool all = write(w, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(w);
  return all;
}

TEST(HeldRun, NamesAfterTheHoldStandForWhatTheFolderHoldsThen) {
  POSIX_ONLY("FIFOs and file names that differ in letter case only");
  // Also when the run is started with the signals that tell of changes
  // ignored.
#ifdef _WIN32
  const std::vector<int> ignoring[] = {{}};
#else
  const std::vector<int> ignoring[] = {{}, {SIGIO, SIGRTMIN + 1}};
#endif
  for (const std::vector<int>& ignored : ignoring) {
    SCOPED_TRACE(ignored.size());
    testrun::TempDir dir;
    dir.write("LIB.LIB", omfb::moxlib({A}));
    // Lower-case host names, as NASM writes them, enough of them that the
    // run keeps its folder's listing.
    std::vector<std::string> args{"LIB", "+m"};
    for (int i = 0; i < 40; ++i) {
      char name[8];
      std::snprintf(name, sizeof name, "z%02d", i);
      std::string upper = name;
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      dir.write(std::string(name) + ".obj", omfb::mod(upper, {"_" + upper}));
      args.push_back(std::string("+") + name);
    }
    args.back() += ",";
    args.insert(args.end(), {"NUL,", "NEW"});
    ASSERT_TRUE(testrun::make_fifo(dir.file("M.OBJ")));

    Proc run(dir, args, ignored);
    // Held in the check of M.OBJ, the first file added, with the folder's
    // listing read: an exact spelling of one name comes, another name goes.
    ASSERT_TRUE(testrun::wait_blocked(run.pid(), "wait_for_partner")) << run.err();
    const Bytes q = mod("Q07", {"_Q07"});
    dir.write("Z07.OBJ", q);
    ASSERT_EQ(unlink(dir.file("z08.obj").c_str()), 0);
    // Nothing comes through it: M.OBJ brings no module, and the FIFO is not
    // opened again.
    ASSERT_TRUE(feed(dir, "M.OBJ", run.pid(), {})) << run.err();
    EXPECT_EQ(run.wait(), exited(0));
    EXPECT_EQ(run.err(),
              "moxlar: invalid object record type FFFFH\n"
              "Can't find " +
                  dosname(dir, "Z08.OBJ") + ".  Add rejected\n");
    std::vector<Bytes> kept{A, q};
    for (int i = 0; i < 40; ++i) {
      if (i == 7 || i == 8) continue;
      char name[8];
      std::snprintf(name, sizeof name, "Z%02d", i);
      kept.push_back(omfb::mod(name, {std::string("_") + name}));
    }
    EXPECT_TRUE(dir.read("NEW.LIB") == omfb::moxlib(kept));
  }
}

}  // namespace
