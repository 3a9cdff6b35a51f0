// The directory watch of the Windows host: each watched directory has a
// ReadDirectoryChangesW request outstanding on a handle of its own, and
// the changes that completed are taken into the listings at the next name
// looked up, by their names (a file made is added, one gone has its
// directory read again), so that a listing is read once however many
// names are looked up in it. A lost report (a full buffer) has the
// directory read again.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/windows/win.h"

namespace dos::host {

namespace {

constexpr DWORD WHAT = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

struct Watched {
  std::string key;
  HANDLE dir = INVALID_HANDLE_VALUE;
  OVERLAPPED ov{};
  // DWORD-aligned, as the reports must be.
  alignas(DWORD) unsigned char buf[16384];
  bool pending = false;

  ~Watched() {
    if (dir != INVALID_HANDLE_VALUE) {
      ::CancelIo(dir);
      if (pending) {
        DWORD n;
        ::GetOverlappedResult(dir, &ov, &n, TRUE);
      }
      ::CloseHandle(dir);
    }
    if (ov.hEvent) ::CloseHandle(ov.hEvent);
  }

  bool arm() {
    pending = ::ReadDirectoryChangesW(dir, buf, sizeof buf, FALSE, WHAT, nullptr, &ov, nullptr);
    return pending;
  }
};

class Watch {
 public:
  void update() {
    for (size_t i = 0; i < all_.size();) {
      Watched& w = *all_[i];
      DWORD n = 0;
      if (!w.pending) {
        ++i;
        continue;
      }
      if (!::GetOverlappedResult(w.dir, &w.ov, &n, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) {
          ++i;
          continue;
        }
        // The directory went away, or the watch failed: nothing is known.
        w.pending = false;
        std::string key = w.key;
        drop(i);
        dirgone(key);
        continue;
      }
      w.pending = false;
      // Asked again before the reports are read, so that nothing made
      // meanwhile goes unreported.
      std::vector<unsigned char> got(w.buf, w.buf + n);
      const std::string key = w.key;
      bool rearmed = w.arm();
      if (n == 0) {
        dirgone(key);  // more changes than the buffer held
      } else {
        apply(key, got);
      }
      if (!rearmed) {
        auto at = bykey_.find(key);
        if (at != bykey_.end()) drop(at->second);
        dirgone(key);
        continue;
      }
      ++i;
    }
  }

  bool add(const std::string& key) {
    if (bykey_.count(key) != 0) return true;
    auto w = std::make_unique<Watched>();
    w->key = key;
    w->dir =
        ::CreateFileW(longpath(key).c_str(), FILE_LIST_DIRECTORY,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (w->dir == INVALID_HANDLE_VALUE) return false;
    w->ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (w->ov.hEvent == nullptr || !w->arm()) return false;
    bykey_[key] = all_.size();
    all_.push_back(std::move(w));
    return true;
  }

  void clear() {
    all_.clear();
    bykey_.clear();
    forgetwatched();
  }

  static Watch& instance() {
    static auto* w = new Watch;
    return *w;
  }

 private:
  void apply(const std::string& key, const std::vector<unsigned char>& got) {
    size_t at = 0;
    for (;;) {
      const auto* e = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(got.data() + at);
      std::string name = narrow(e->FileName, e->FileNameLength / sizeof(WCHAR));
      const bool added =
          e->Action == FILE_ACTION_ADDED || e->Action == FILE_ACTION_RENAMED_NEW_NAME;
      entrychanged(key, name, added);
      if (e->NextEntryOffset == 0) break;
      at += e->NextEntryOffset;
    }
  }

  void drop(size_t i) {
    bykey_.erase(all_[i]->key);
    if (i + 1 != all_.size()) {
      all_[i] = std::move(all_.back());
      bykey_[all_[i]->key] = i;
    }
    all_.pop_back();
  }

  std::vector<std::unique_ptr<Watched>> all_;
  std::unordered_map<std::string, size_t> bykey_;
};

}  // namespace

void takechanges() { Watch::instance().update(); }
bool watchdir(const std::string& key) { return Watch::instance().add(key); }
// Looking for completed reports reads the OVERLAPPED blocks in memory,
// which costs no system call: the run's own changes need no count.
void ownchange() {}
void dropwatches() { Watch::instance().clear(); }
void endwatch() {}
// A watched directory's handle keeps it from being removed while the run
// lasts.
bool watchfreely() { return false; }

}  // namespace dos::host
