// The directory watch of the POSIX host: inotify on Linux, where the
// listings of watched directories are trusted until a change is reported;
// elsewhere nothing is watched and the listings are checked by their
// stamps instead.
#ifdef __linux__
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>
#endif

#include "platform/host.h"

namespace dos::host {

#ifdef __linux__

namespace {

// The watch on the directories whose listings are kept. A process made by
// fork shares the parent's queue of changes and must not take them from
// it: it starts a watch of its own and reads every directory anew.
class Watch {
 public:
  // Takes the changes reported since the last call into the listings.
  void update() {
    if (forked_) restart();
    if (fd_ < 0) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(p);
        apply(*e);
        p += sizeof(struct inotify_event) + e->len;
      }
    }
  }

  // Watches directory key, from before it is read; false when the host
  // cannot (no inotify, too many watches).
  bool add(const std::string& key) {
    if (forked_) restart();
    if (!tried_) {
      tried_ = true;
      fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      if (fd_ >= 0) ::pthread_atfork(nullptr, nullptr, [] { instance().forked_ = true; });
    }
    if (fd_ < 0) return false;
    int wd = ::inotify_add_watch(fd_, key.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd < 0) return false;
    std::vector<std::string>& keys = paths_[wd];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    return true;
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
    paths_.clear();
    forgetwatched();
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
      entrychanged(key, e.name, (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0);
    }
    // The watch is gone; its number may be given to another directory.
    if ((e.mask & IN_IGNORED) != 0) paths_.erase(found);
  }

  int fd_ = -1;
  bool tried_ = false;
  bool forked_ = false;
  std::unordered_map<int, std::vector<std::string>> paths_;  // by watch
};

}  // namespace

void takechanges() { Watch::instance().update(); }
bool watchdir(const std::string& key) { return Watch::instance().add(key); }

#else

void takechanges() {}
bool watchdir(const std::string&) { return false; }

#endif

}  // namespace dos::host
