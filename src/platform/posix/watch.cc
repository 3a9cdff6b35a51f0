// The directory watch of the POSIX host: inotify on Linux, where the
// listings of watched directories are trusted until a change is reported;
// elsewhere nothing is watched and the listings are checked by their
// stamps instead.
//
// The queue is not read for every name: the kernel signals each change it
// queues (a real-time signal, one per change, raised inside the system
// call that makes the change), and the queue is read only when more
// changes were signalled than the run made itself. A change that another
// program made before the run went on (a test that changes the directory
// and then lets the run continue) is signalled by then, so names resolve
// as if the queue were read for each; while nothing changes, and while
// the run only creates its own files, a name costs no system call.
#ifdef __linux__
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include <algorithm>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>
#endif

#include "platform/posix/posix.h"

namespace dos::host {

#ifdef __linux__

namespace {

// The changes signalled since the queue was last read. Lock-free, so the
// handler may count them.
std::atomic<long> g_signalled{0};
static_assert(std::atomic<long>::is_always_lock_free);

extern "C" void onchange(int) { g_signalled.fetch_add(1, std::memory_order_relaxed); }

// The kernel sends SIGIO instead when the real-time signals cannot be
// queued: the count no longer holds, and the queue is read.
extern "C" void onlost(int) { g_signalled.fetch_add(1L << 40, std::memory_order_relaxed); }

// The changes the run's own files make, up to this many, are left in the
// queue; then it is read, well before the kernel's limit (16384 by
// default) would drop changes and have every listing read again.
constexpr long OWNLEFT = 1024;

// The largest record the queue may hold.
constexpr size_t MAXEVENT = sizeof(struct inotify_event) + 256;

// The watch on the directories whose listings are kept. A process made by
// fork shares the parent's queue of changes and must not take them from
// it: it starts a watch of its own and reads every directory anew.
class Watch {
 public:
  // Takes the changes reported since the last call into the listings.
  void update() {
    if (forked_) restart();
    if (fd_ < 0) return;
    if (signalled_) {
      const long n = g_signalled.load(std::memory_order_relaxed);
      if (n == own_ && own_ < OWNLEFT) return;  // nothing but the run's own
      // Taken off before the queue is read: a change signalled while it is
      // read is then read again next time, never missed.
      g_signalled.fetch_sub(n, std::memory_order_relaxed);
      own_ = 0;
    }
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        apply(*e);
        p += sizeof(struct inotify_event) + e->len;
      }
      // A read that left room for another record took all there was.
      if (signalled_ && size_t(n) + MAXEVENT <= sizeof buf) return;
    }
  }

  // The run itself made a change that the watch reports.
  void own() {
    if (signalled_) ++own_;
  }

  // Watches directory key, from before it is read; false when the host
  // cannot (no inotify, too many watches).
  bool add(const std::string& key) {
    if (forked_) restart();
    if (!tried_) {
      tried_ = true;
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ >= 0) ::pthread_atfork(nullptr, nullptr, [] { instance().forked_ = true; });
      signalled_ = fd_ >= 0 && signals(fd_);
    }
    if (fd_ < 0) return false;
    int wd = ::inotify_add_watch(fd_, key.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return false;
    placed_ = true;
    std::vector<std::string>& keys = paths_[wd];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    return true;
  }

  // See endwatch(). A watch placed makes closing the last descriptor of
  // the queue wait for the kernel to retire it: the descriptor is handed
  // to a process made for that, which has closed every other descriptor
  // (streams, locks, the output's pipes) before the run goes on to end,
  // and which holds the queue until the run has let go of its own.
  void handoff() {
    if (fd_ < 3 || !placed_ || forked_) return;
    int done[2], go[2];
    if (::pipe2(done, O_CLOEXEC) != 0) return;
    if (::pipe2(go, O_CLOEXEC) != 0) {
      ::close(done[0]);
      ::close(done[1]);
      return;
    }
    sigset_t all, was;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &was);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Every signal stays blocked here; only the queue and the end of
      // the pipe that lets it go are kept.
      for (int fd : {0, 1, 2}) ::close(fd);
      // The files closed are let go of (their locks too) only as the
      // close returns: the pipe that lets the run end is closed after.
      unsigned keep[3] = {unsigned(fd_), unsigned(go[0]), unsigned(done[1])};
      keeponly(keep);
      ::close(done[1]);
      // Ended once the run has closed its end (or ended itself).
      char c;
      while (::read(go[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::_exit(0);
    }
    ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
    ::close(done[1]);
    ::close(go[0]);
    if (pid > 0) {
      // The pipe's end is closed once the process holds nothing else.
      char c;
      while (::read(done[0], &c, 1) < 0 && errno == EINTR) {
      }
      ::close(fd_);
      fd_ = -1;
    }
    ::close(done[0]);
    ::close(go[1]);
  }

  // Closes every descriptor from 3 up but those of keep.
  static void keeponly(unsigned (&keep)[3]) {
    std::sort(std::begin(keep), std::end(keep));
    bool closed = true;
    unsigned from = 3;
    for (unsigned k : keep) {
      if (k > from) closed = closed && ::close_range(from, k - 1, 0) == 0;
      from = std::max(from, k + 1);
    }
    closed = closed && ::close_range(from, ~0U, 0) == 0;
    if (!closed)
      for (unsigned fd = 3; fd < 1024; ++fd)
        if (std::find(std::begin(keep), std::end(keep), fd) == std::end(keep)) ::close(int(fd));
  }

  static Watch& instance() {
    static auto* w = new Watch;
    return *w;
  }

 private:
  void restart() {
    forked_ = false;
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    g_signalled.store(0);
    own_ = 0;
    placed_ = false;
    signalled_ = fd_ >= 0 && signals(fd_);
    paths_.clear();
    forgetwatched();
  }

  // Has the kernel signal each change queued on fd; false (the queue is
  // then read for every name) when it cannot. The handler restarts the
  // calls it interrupts, so nothing else of the program sees it.
  static bool signals(int fd) {
    static const int sig = SIGRTMIN + 1;
    static const bool handled = [] {
      struct sigaction sa {};
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      sa.sa_handler = onchange;
      if (::sigaction(sig, &sa, nullptr) != 0) return false;
      sa.sa_handler = onlost;
      return ::sigaction(SIGIO, &sa, nullptr) == 0;
    }();
    if (!handled) return false;
    // A mask inherited from whoever started the run would hold the signals
    // back for good, and the changes would never be read.
    holdchanges(false);
    struct f_owner_ex owner {
      F_OWNER_PID, ::getpid()
    };
    return ::fcntl(fd, F_SETSIG, sig) == 0 && ::fcntl(fd, F_SETOWN_EX, &owner) == 0 &&
           ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_ASYNC) == 0;
  }

  void apply(const struct inotify_event& e) {
    if ((e.mask & IN_Q_OVERFLOW) != 0) {
      forgetwatched();
      return;
    }
    auto found = paths_.find(e.wd);
    if (found == paths_.end()) return;
    for (const std::string& key : found->second) {
      if ((e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0) {
        dirgone(key);
        continue;
      }
      if (e.len == 0) continue;
      if ((e.mask & IN_CREATE) != 0)
        entrymade(key, e.name);
      else
        entrychanged(key, e.name, (e.mask & IN_MOVED_TO) != 0);
    }
    // The watch is gone; its number may be given to another directory.
    if ((e.mask & IN_IGNORED) != 0) paths_.erase(found);
  }

  int fd_ = -1;
  bool tried_ = false;
  bool forked_ = false;
  bool placed_ = false;     // a watch was placed on the queue
  bool signalled_ = false;  // changes are signalled: the queue is read only then
  long own_ = 0;            // changes of the run's own since the queue was read
  std::unordered_map<int, std::vector<std::string>> paths_;  // by watch
};

}  // namespace

void holdchanges(bool on) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGRTMIN + 1);
  sigaddset(&set, SIGIO);
  ::sigprocmask(on ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void takechanges() { Watch::instance().update(); }
bool watchdir(const std::string& key) { return Watch::instance().add(key); }
void ownchange() { Watch::instance().own(); }
bool watchfreely() { return true; }
// A watch on Linux keeps nothing from being removed.
void dropwatches() {}
void endwatch() { Watch::instance().handoff(); }

#else

void holdchanges(bool) {}
void takechanges() {}
bool watchdir(const std::string&) { return false; }
void ownchange() {}
bool watchfreely() { return false; }
void dropwatches() {}
void endwatch() {}

#endif

}  // namespace dos::host
