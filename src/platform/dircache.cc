// The name resolver's directory cache: the listings of host directories
// that DOS names are matched against (letter case aside, else by 8.3
// form), kept from one name to the next and current through the host's
// directory watch where it has one, the host spellings that names stood
// for earlier in the run, and the memos of whole names that watched
// listings make safe.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host.h"
#include "platform/texthash.h"

namespace dos {
namespace host {

namespace {

// The directory key and the last component of a host path, as views of
// it (see splitpath()).
std::pair<std::string_view, std::string_view> splitview(const std::string& path) {
  const std::string_view p(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return {"/", p};
  return {slash == 0 ? std::string_view("/") : p.substr(0, slash), p.substr(slash + 1)};
}

// The host spellings that DOS names have stood for in a directory, by DOS
// component in upper case.
using Spelt = ByText<std::string>;

// What the entries of one host directory stand for, by their names in
// upper case: the first host spelling in byte order. Kept from one name to
// the next so that a folder of thousands of files is read once rather than
// once per name (building a library of every object file in it, extracting
// every module of a library into it).
//
// Where the host can report the changes to a directory (inotify), the
// directory is watched from before it is read, and its listing is trusted
// until a change is reported: a file made there is added to it, one that
// goes away has the directory read again. A directory that other programs
// change all the time (/tmp) is then not read again for every name, and
// while nothing changes a name costs one read of the watch's queue, which
// finds it empty, instead of reading the directory.
//
// Elsewhere a listing is reused only while the directory is unchanged and
// only when it was read at least a second after the directory last
// changed, so a change in the same clock tick as the reading is never
// missed. A file the program creates right after its name was looked up is
// added to the listing, which stays current that way.
struct Listing {
  Spelt* spelt = nullptr;  // the directory's spellings, once looked up
  // Changes whenever any name looked up in it may now stand for another
  // entry (it was read again, emptied, or a spelling changed):
  // resolutions that went through it are then made again.
  uint64_t gen = 0;
  // The upper-case forms (as spelt, and 8.3) of the names looked up since,
  // each with a count of the new entries of that form: only such an entry
  // can change what those names stand for.
  ByText<uint64_t> asked;
  bool watched = false;  // kept current by the reported changes
  DirStamp stamp;
  bool trusted = false;
  unsigned long seen = 0;  // the resolution that last read or checked it
  // Every entry, as spelt, with its type as the listing gave it (Unknown
  // once the entry has changed since, or where the host does not say).
  ByText<Entry> names;
  // The regular files among them that the run opened, by their identity
  // then: while the watch reports no change of the entry, it is that file.
  ByText<FileId> ids;
  ByText<std::string> byletters;
  // By their 8.3 forms in upper case: the first host spelling in byte order
  // and how many entries have that form.
  struct Short {
    std::string name;
    int count = 0;
  };
  ByText<Short> byshort;
};

unsigned long g_resolution = 0;  // counts the names resolved

ByText<Listing>& listings() {
  static auto* all = new ByText<Listing>;
  return *all;
}

// What resolve() found for an absolute name with a drive letter whose
// every directory is watched: the same name resolves the same way while
// none of the listings it went through has changed. Listings are never
// removed, only emptied, so the memos can point at them.
//
// What one component's lookup depended on: the listing and the counts of
// the two forms it asked about, as they stood.
struct Told {
  const Listing* listing = nullptr;
  uint64_t gen = 0;
  const uint64_t* asked[2] = {nullptr, nullptr};
  uint64_t counts[2] = {0, 0};

  // Still as it was. The counts live in the listing's map, which is only
  // emptied together with a change of gen.
  bool holds() const {
    return listing->gen == gen && *asked[0] == counts[0] && *asked[1] == counts[1];
  }
};

// The same for the directory part of such names (up to the last '\' or
// '/'): the many names of one folder share it, so a name not seen before
// costs the lookup of its last component only.
struct DirMemo {
  std::string root;                // the drive's host directory then
  std::vector<std::string> stack;  // the host components reached
  std::string dir;                 // and their path
  std::vector<Told> through;
  uint64_t version = 0;  // changes when it is made anew
};

ByText<DirMemo>& dirmemos() {
  static auto* all = new ByText<DirMemo>;
  return *all;
}

// A whole name: its directory part's memo as it was, and what the lookup
// of its last component depended on.
struct Memo {
  const DirMemo* dir;
  uint64_t version;
  Told last;  // its listing null when there was no last component
  Resolved where;
};

ByText<Memo>& memos() {
  static auto* all = new ByText<Memo>;
  return *all;
}

// A bare name (no drive, no path) in the current directory, whose walk
// takes the working directory's own host components and looks up the last
// one only: the same name resolves the same way while the drive's
// directory and the working directory are what they were and that lookup
// holds. Extracting a module asks this of its object file's name twice.
struct BareMemo {
  std::string root;
  std::string cwdrest;
  Told last;
  Resolved where;
};

ByText<BareMemo>& barememos() {
  static auto* all = new ByText<BareMemo>;
  return *all;
}

bool holds(const std::vector<Told>& through) {
  return std::all_of(through.begin(), through.end(), [](const Told& t) { return t.holds(); });
}

void changes(Listing& l) {
  ++l.gen;
  l.asked.clear();
}

// Drops every entry of l.
void clearentries(Listing& l) {
  changes(l);
  l.names.clear();
  l.ids.clear();
  l.byletters.clear();
  l.byshort.clear();
}

// Forgets what l knows; it is read again when next needed.
void reset(Listing& l) {
  clearentries(l);
  l.watched = false;
  l.trusted = false;
  l.stamp = {};
}

// Puts an entry into the listing; one that was there takes the type given
// now.
void addentry(Listing& l, const std::string& name, Entry type = Entry::Unknown) {
  if (name == "." || name == "..") return;
  auto [known, isnew] = l.names.emplace(name, type);
  if (!isnew) {
    // What the name was resolved to may no longer hold.
    if (known->second != type) {
      known->second = type;
      l.ids.erase(name);
      changes(l);
    }
    return;
  }
  const std::string upper = upperall(name);
  auto [at, fresh] = l.byletters.emplace(upper, name);
  if (!fresh && name < at->second) at->second = name;
  // Most names are their own 8.3 form, which is then not made again.
  const std::string upshort = isshortform(name) ? upper : upperall(shortform(name));
  Listing::Short& same = l.byshort[upshort];
  if (same.count == 0 || name < same.name) same.name = name;
  ++same.count;
  if (l.asked.empty()) return;
  for (const std::string* form : {&upper, &upshort}) {
    auto asked = l.asked.find(*form);
    if (asked != l.asked.end()) ++asked->second;
    if (upshort == upper) break;  // one form, counted once
  }
}

// Takes the entry out of the listing, as if it had been read without it.
void dropentry(Listing& l, const std::string& name) {
  if (l.names.erase(name) == 0) return;
  l.ids.erase(name);
  changes(l);
  const std::string upper = upperall(name);
  auto same = l.byletters.find(upper);
  if (same != l.byletters.end() && same->second == name) {
    // The next spelling of those letters in byte order stands in for it.
    l.byletters.erase(same);
    for (const auto& [other, type] : l.names) {
      if (upperall(other) != upper) continue;
      auto [at, fresh] = l.byletters.emplace(upper, other);
      if (!fresh && other < at->second) at->second = other;
    }
  }
  const std::string upshort = upperall(shortform(name));
  auto cut = l.byshort.find(upshort);
  if (cut == l.byshort.end()) return;
  if (--cut->second.count == 0) {
    l.byshort.erase(cut);
  } else if (cut->second.name == name) {
    cut->second.name.clear();
    for (const auto& [other, type] : l.names)
      if (upperall(shortform(other)) == upshort &&
          (cut->second.name.empty() || other < cut->second.name))
        cut->second.name = other;
  }
}

void readentries(const std::string& key, Listing& l) {
  clearentries(l);
  listdir(
      key,
      [](void* ctx, const char* name, Entry type) {
        addentry(*static_cast<Listing*>(ctx), name, type);
      },
      &l);
}

// Forgets the listing of directory key and of every directory below it:
// what their paths name may have changed.
void forgetbelow(const std::string& key) {
  const std::string below = key == "/" ? key : key + "/";
  for (auto& [path, l] : listings())
    if (path == key || path.compare(0, below.size(), below) == 0) reset(l);
}

// Directories are watched only once a run has resolved more names than a
// check or a report does: a watch makes the process take several
// milliseconds longer to end, which a run of a few names never wins back.
constexpr unsigned long FEWNAMES = 32;

// The listing of directory key if it is watched, read now if need be; null
// when the directory cannot be watched.
Listing* watchedlisting(const std::string& key) {
  auto known = listings().find(key);
  if (known != listings().end() && known->second.watched) return &known->second;
  if (g_resolution <= FEWNAMES || !watchdir(key)) return nullptr;
  Listing& l = listings()[key];
  l.watched = true;
  // A listing read a clear second after the directory last changed, which
  // is unchanged still, holds what the directory holds: the watch, now in
  // place, tells of what comes next, and the directory is not read again.
  DirStamp st;
  if (l.trusted && dirstamp(key, st) && l.stamp == st) return &l;
  readentries(key, l);
  return &l;
}

// The host spellings that DOS names have stood for in this run, by host
// directory: the rebuild renames the library away and makes it anew, and
// the new file must be found by the same host name as the old (a Makefile
// names mylib.lib, not MYLIB.LIB). Kept apart from the listings, which are
// read again as the directories change.
Spelt& spellings(const std::string& key) {
  static auto* all = new ByText<Spelt>;
  return (*all)[key];
}

Spelt& spellings(const std::string& key, Listing& l) {
  if (l.spelt == nullptr) l.spelt = &spellings(key);
  return *l.spelt;
}

// A DOS component and the forms that the listings are searched by.
struct Wanted {
  explicit Wanted(const std::string& c)
      : comp(c),
        upper(upperall(c)),
        form(isshortform(c) ? c : shortform(c)),
        upform(form == c ? upper : upperall(form)) {}
  const std::string& comp;
  const std::string upper;   // in upper case
  const std::string form;    // its 8.3 form
  const std::string upform;  // that in upper case
};

// A host entry that a component (upper: in upper case) stands for,
// remembered. A spelling learnt for the first time changes no resolution
// made before (none of them found an entry for the name); one that
// replaces another may.
const std::string& found(Spelt& spelt, Listing* l, const std::string& upper,
                         const std::string& entry) {
  std::string& known = spelt[upper];
  if (known != entry) {
    if (!known.empty() && l != nullptr) changes(*l);
    known = entry;
  }
  return entry;
}

// The key of a directory: "/" for the root, else its path.
std::string dirkey(const std::string& dir) { return dir.empty() ? "/" : dir; }

// Notes in told what a lookup of the forms upper and upform in l depends on.
void asking(Listing& l, const std::string& upper, const std::string& upform, Told& told) {
  told.listing = &l;
  told.gen = l.gen;
  told.asked[0] = &l.asked[upper];
  told.asked[1] = upform == upper ? told.asked[0] : &l.asked[upform];
  told.counts[0] = *told.asked[0];
  told.counts[1] = *told.asked[1];
}

// The host entry of directory key (listed in l) that the DOS component
// comp stands for: the exact spelling if present, else the first case-insensitive match in
// byte order, else the host spelling it stood for earlier in the run (made
// anew under it), else the entry that comp's 8.3 form names (an entry spelt
// so in any case, or else the only entry whose own 8.3 form it is). A name
// that matches nothing is made in its 8.3 form as spelt (so new files are
// upper case).
std::string lookup(Listing& l, const std::string& key, const Wanted& w) {
  Spelt& spelt = spellings(key, l);
  const std::string& comp = w.comp;
  const std::string& upper = w.upper;
  const std::string& form = w.form;
  const std::string& upform = w.upform;
  if (l.names.count(comp) != 0) return found(spelt, &l, upper, comp);
  auto same = l.byletters.find(upper);
  if (same != l.byletters.end()) return found(spelt, &l, upper, same->second);
  // The entry that the name stood for is gone (the rebuild renamed it
  // away): its spelling, not another file of a like 8.3 form, is what the
  // name is made as again.
  auto earlier = spelt.find(upper);
  if (earlier != spelt.end()) return earlier->second;
  if (form != comp) {
    same = l.byletters.find(upform);
    if (same != l.byletters.end()) return found(spelt, &l, upper, same->second);
  }
  auto cut = l.byshort.find(upform);
  if (cut != l.byshort.end() && cut->second.count == 1)
    return found(spelt, &l, upper, cut->second.name);
  return form;
}

// The entry of directory dir (key: its key) that comp stands for; told
// says what the answer depended on when a watched listing gave it (else
// its listing stays null).
std::string matchentry(const std::string& dir, const std::string& key, const std::string& comp,
                       Told& told) {
  told = Told{};
  if (Listing* w = watchedlisting(key)) {
    w->seen = g_resolution;
    const Wanted wanted(comp);
    // A directory that cannot be read can still be searched.
    if (w->names.empty() && exists(dir + "/" + comp)) {
      std::string answer = found(spellings(key, *w), w, wanted.upper, comp);
      asking(*w, wanted.upper, wanted.upper, told);
      return answer;
    }
    std::string answer = lookup(*w, key, wanted);
    // Taken after the lookup, which may have changed the listing.
    asking(*w, wanted.upper, wanted.upform, told);
    return answer;
  }
  if (exists(dir + "/" + comp)) return found(spellings(key), nullptr, upperall(comp), comp);
  // Taken before the entries are read: a change while they are read then
  // shows as a different stamp next time.
  DirStamp st;
  if (!dirstamp(key, st)) return shortform(comp);
  Listing& l = listings()[key];
  if (!l.trusted || !(l.stamp == st)) {
    // A directory changed a moment ago (a folder just filled) would be read
    // again for every name: it is watched at once instead, and read once.
    if (!settled(st) && watchfreely() && watchdir(key)) {
      reset(l);
      l.watched = true;
      readentries(key, l);
      return matchentry(dir, key, comp, told);
    }
    l.stamp = st;
    l.trusted = settled(st);
    readentries(key, l);
  }
  l.seen = g_resolution;
  return lookup(l, key, Wanted(comp));
}

// True when the entry at path, that a name goes on past, is a directory
// (or a link to one); told is what its lookup depended on, and a watched
// listing that knows the entry for a directory spares the question.
bool passable(const Told& told, const std::string& entry, const std::string& path) {
  if (told.listing != nullptr) {
    auto known = told.listing->names.find(entry);
    if (known != told.listing->names.end() && known->second == Entry::Directory) return true;
  }
  return isdir(path);
}

// Splits a host path "/a/b" (or "") into its components.
std::vector<std::string> components(const std::string& rest) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = rest.find('/', i);
    if (j == std::string::npos) j = rest.size();
    if (j > i) out.push_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A walk down the host directories that a DOS path names, one component
// at a time, below the drive's host directory, so that ".." can never
// climb above it.
struct Walk {
  std::string root;                // the drive's host directory
  bool memoable = false;           // the walk may be remembered
  bool watched = true;             // every directory on the way is watched
  std::vector<Told> through;       // what each lookup depended on (memoable)
  std::vector<std::string> stack;  // the components below root, as host names
  std::string dir;                 // the host directory reached so far
  std::string key;                 // and its key
  Told lasttold;                   // what the latest lookup depended on
  std::string comp;                // the component being read

  // The host directory of the components on the stack.
  std::string base() const {
    std::string d = root == "/" ? "" : root;
    for (const auto& c : stack) d += "/" + c;
    return d;
  }
  // Takes the component read. False once the name went on past an entry
  // that is no directory.
  bool take(bool goeson) {
    if (comp.empty() || comp == ".") {
    } else if (comp == "..") {
      if (!stack.empty()) stack.pop_back();
      dir = base();
      key = dirkey(dir);
    } else {
      Told told;
      stack.push_back(matchentry(dir, key, comp, told));
      if (told.listing == nullptr)
        watched = false;
      else if (memoable)
        through.push_back(told);
      lasttold = told;
      dir += '/';
      dir += stack.back();
      // Only a walk that goes on looks up anything in it.
      if (goeson) key = dir;
      if (goeson && !passable(told, stack.back(), dir)) return false;
    }
    comp.clear();
    return true;
  }
};

// The host path of the working directory's components below root, as a
// walk through them reaches it; kept for the next name, as every bare name
// starts there.
const std::string& cwdbase(const std::string& root, const std::string& rest) {
  struct Known {
    bool valid = false;
    std::string root, rest, dir;
  };
  static auto* known = new Known;
  if (!known->valid || known->root != root || known->rest != rest) {
    known->valid = false;
    Walk w;
    w.root = root;
    w.stack = components(rest);
    known->dir = w.base();
    known->root = root;
    known->rest = rest;
    known->valid = true;
  }
  return known->dir;
}

// Where the walk of a name starts: the working directory (fromcwd: its
// components on the stack) or the drive's host directory.
void startwalk(Walk& w, const char* dosname, bool bare, bool fromcwd, const std::string& cwdrest) {
  // A bare name but "." and ".." goes no higher than the working
  // directory: the walk starts at its path, without its components.
  const bool climbs =
      dosname[0] == '\0' || std::strcmp(dosname, ".") == 0 || std::strcmp(dosname, "..") == 0;
  if (bare && !climbs) {
    w.dir = cwdbase(w.root, cwdrest);
    return;
  }
  if (fromcwd) w.stack = components(cwdrest);
  w.dir = w.base();
}

// What a resolution of the same name found, while nothing it depended on
// has changed; null otherwise.
const Resolved* memoized(const char* dosname, const std::string& root) {
  auto memo = memos().find(std::string_view(dosname));
  if (memo == memos().end()) return nullptr;
  const Memo& m = memo->second;
  if (m.dir->version == m.version && m.dir->root == root && holds(m.dir->through) &&
      (m.last.listing == nullptr || m.last.holds()))
    return &m.where;
  return nullptr;
}

// The memo of the walk to the directory part dirname of a name while it
// still holds, or null.
const DirMemo* dirmemoof(std::string_view dirname, const std::string& root) {
  auto memo = dirmemos().find(dirname);
  if (memo == dirmemos().end() || memo->second.root != root || !holds(memo->second.through))
    return nullptr;
  return &memo->second;
}

// What the walk's end tells of the entry reached: its path, and whether
// it is a plain file or certainly absent.
void reached(const Walk& w, Resolved& r) {
  const Told& lasttold = w.lasttold;
  if (lasttold.listing != nullptr && !w.stack.empty()) {
    const auto& names = lasttold.listing->names;
    auto entry = names.find(w.stack.back());
    r.regular = entry != names.end() && entry->second == Entry::Regular;
    // An empty listing may be that of a directory that cannot be read.
    r.absent = entry == names.end() && !names.empty();
  }
  r.path = w.dir;
  if (r.path.empty()) r.path.push_back('/');  // not = "/": GCC 12 warns falsely (restrict)
}

// Remembers the walk to the directory part dirname of a name; the memo, or
// was when there is no memory for it.
const DirMemo* rememberdir(std::string_view dirname, const Walk& w, const DirMemo* was) {
  static uint64_t versions = 0;
  try {
    auto at = dirmemos().find(dirname);
    if (at == dirmemos().end()) at = dirmemos().emplace(std::string(dirname), DirMemo{}).first;
    DirMemo& made = at->second;
    // A walk that reached the same directory as before (a listing on the
    // way changed, not what the name leads to) keeps the memos of the
    // whole names made with the earlier one: what they found still holds
    // while their last component's lookup does.
    const bool same =
        made.version != 0 && made.root == w.root && made.stack == w.stack && made.dir == w.dir;
    made.through = w.through;
    if (same) return &made;
    made = DirMemo{w.root, w.stack, w.dir, w.through, ++versions};
    return &made;
  } catch (const std::bad_alloc&) {
    return was;  // only a shortcut is lost
  }
}

const Resolved* barememoized(const char* dosname, const std::string& root,
                             const std::string& cwdrest) {
  auto memo = barememos().find(std::string_view(dosname));
  if (memo == barememos().end()) return nullptr;
  const BareMemo& m = memo->second;
  if (m.root == root && m.cwdrest == cwdrest && m.last.holds()) return &m.where;
  return nullptr;
}

void rememberbare(const char* dosname, const std::string& root, const std::string& cwdrest,
                  const Told& last, const Resolved& r) {
  try {
    auto memo = barememos().find(std::string_view(dosname));
    if (memo == barememos().end()) memo = barememos().emplace(dosname, BareMemo{}).first;
    memo->second = BareMemo{root, cwdrest, last, r};
  } catch (const std::bad_alloc&) {
    // Only a shortcut is lost.
  }
}

void remember(const char* dosname, const DirMemo* dirmemo, const Told& last, const Resolved& r) {
  try {
    memos()[dosname] = Memo{dirmemo, dirmemo->version, last, r};
  } catch (const std::bad_alloc&) {
    // Only a shortcut is lost.
  }
}

}  // namespace

std::pair<std::string, std::string> splitpath(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"/", path};
  return {dirkey(path.substr(0, slash)), path.substr(slash + 1)};
}

void created(const std::string& path) {
  auto [dir, name] = splitpath(path);
  auto found = listings().find(dir);
  if (found == listings().end()) return;
  Listing& l = found->second;
  if (l.watched) {
    addentry(l, name);
    return;
  }
  DirStamp st;
  if (dirstamp(dir, st) && l.stamp == st) return;  // it existed
  // Only a listing checked while this very name was resolved is known to
  // hold everything else that the directory holds now.
  if (l.seen != g_resolution || !dirstamp(dir, st)) {
    reset(l);
    return;
  }
  addentry(l, name);
  l.stamp = st;
  l.trusted = true;
}

void changed(const std::string& path) {
  auto found = listings().find(splitpath(path).first);
  if (found != listings().end()) reset(found->second);
}

void madefile(const std::string& path) {
  auto [dir, name] = splitpath(path);
  auto found = listings().find(dir);
  if (found == listings().end() || !found->second.watched) {
    created(path);
    return;
  }
  // Made exclusively, it is a regular file and no link.
  addentry(found->second, name, Entry::Regular);
  ownchange();
}

void removed(const std::string& path) {
  auto [dir, name] = splitpath(path);
  auto found = listings().find(dir);
  if (found == listings().end()) return;
  Listing& l = found->second;
  if (!l.watched || l.names.count(name) == 0) {
    reset(l);
    return;
  }
  forgetbelow(path);  // what a directory of that name held
  dropentry(l, name);
  ownchange();
}

EntryIs knownentry(const std::string& path, FileId* id) {
  auto [dir, name] = splitview(path);
  auto found = listings().find(dir);
  // An empty listing may be that of a directory that cannot be read.
  if (found == listings().end() || !found->second.watched || found->second.names.empty())
    return EntryIs::Unknown;
  const Listing& l = found->second;
  if (l.names.count(name) == 0) return EntryIs::Absent;
  auto known = l.ids.find(name);
  if (known == l.ids.end()) return EntryIs::Unknown;
  *id = known->second;
  return EntryIs::File;
}

void noteid(const std::string& path, const FileId& id) {
  auto [dir, name] = splitview(path);
  auto found = listings().find(dir);
  if (found == listings().end() || !found->second.watched) return;
  Listing& l = found->second;
  auto entry = l.names.find(name);
  // A link may lead elsewhere at any time: only a regular entry is kept.
  if (entry == l.names.end() || entry->second != Entry::Regular) return;
  try {
    l.ids.insert_or_assign(std::string(name), id);
  } catch (const std::bad_alloc&) {
    // Only a shortcut is lost.
  }
}

void dirgone(const std::string& key) { forgetbelow(key); }

void entrychanged(const std::string& key, const std::string& name, bool added) {
  // Whatever the entry named before (a directory moved away, a link
  // replaced) is no longer below its path.
  forgetbelow((key == "/" ? key : key + "/") + name);
  auto listing = listings().find(key);
  if (listing == listings().end() || !listing->second.watched) return;
  if (added) {
    // The name may now stand for another file.
    listing->second.ids.erase(name);
    addentry(listing->second, name);
  } else {
    // An entry gone: the listing is what reading the directory would give.
    dropentry(listing->second, name);
  }
}

void entrymade(const std::string& key, const std::string& name) {
  auto listing = listings().find(key);
  if (listing != listings().end() && listing->second.watched) {
    auto known = listing->second.names.find(name);
    // Made where nothing of that name was: the removal before it was
    // reported first, so a regular file known by that name is one that
    // was listed or made since (the run's own file, mostly) and stays.
    if (known != listing->second.names.end() && known->second == Entry::Regular) {
      forgetbelow((key == "/" ? key : key + "/") + name);
      return;
    }
  }
  entrychanged(key, name, true);
}

void forgetwatched() {
  for (auto& e : listings())
    if (e.second.watched) reset(e.second);
}

namespace {

// The answer of the last resolution that no memo held: its path's room is
// kept for the next one.
Resolved& answer() {
  static auto* r = new Resolved;
  std::string room = std::move(r->path);
  *r = Resolved{};
  room.clear();
  r->path = std::move(room);
  return *r;
}

}  // namespace

Resolved resolve(const char* dosname) { return lookup(dosname); }

const Resolved& lookup(const char* dosname) {
  ++g_resolution;
  takechanges();
  Resolved& r = answer();
  if (pinnedname(dosname, r)) return r;
  const char* p = dosname;
  const bool lettered =
      ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
  if (lettered) p += 2;
  const bool absolute = *p == '\\' || *p == '/';
  // Only a name that leaves out its drive or its path from the root needs
  // the current directory.
  static const std::string none;
  const std::string* cwdrest = &none;
  const std::string* cwdroot = &none;
  const int current = lettered && absolute ? -1 : currentdrive(&cwdrest, &cwdroot);
  r.drive = lettered ? upper(dosname[0]) - 'A' : current >= 0 ? current : 2;
  // The current drive's directory came with the current directory.
  const std::string& root = r.drive == current ? *cwdroot : drivedir(r.drive);
  const bool memoable = lettered && absolute;
  // Where the last component begins, and the name up to there.
  // Found from the end: the last component is the short part of a path.
  const char* last = p + std::strlen(p);
  while (last > p && last[-1] != '\\' && last[-1] != '/') --last;
  const bool bare = !lettered && last == dosname && r.drive == current;
  // Only names of files are remembered, and whether a name is a device
  // depends on the name alone.
  if (memoable && !root.empty())
    if (const Resolved* known = memoized(dosname, root)) return *known;
  if (bare && !root.empty())
    if (const Resolved* known = barememoized(dosname, root, *cwdrest)) return *known;
  r.kind = devicekind(dosname);
  if (r.kind != Kind::File) return r;
  if (root.empty()) {
    r.mapped = false;
    return r;
  }
  Walk w;
  w.root = root;
  w.memoable = memoable;
  startwalk(w, dosname, bare, !absolute && r.drive == current, *cwdrest);
  const std::string_view dirname(dosname, size_t(last - dosname));
  // The directory part's memo, valid: the walk goes on from there.
  const DirMemo* dirmemo = memoable ? dirmemoof(dirname, root) : nullptr;
  const bool resumed = dirmemo != nullptr;
  if (resumed) {
    // Room for the last component too.
    w.stack.reserve(dirmemo->stack.size() + 1);
    w.stack.assign(dirmemo->stack.begin(), dirmemo->stack.end());
    w.dir = dirmemo->dir;
    p = last;
  }
  w.key = dirkey(w.dir);
  for (; *p; ++p) {
    if (*p == '\\' || *p == '/') {
      // "LIB.LIB\." or "X.OBJ\SUB\.." is a path not found on DOS; here the
      // host would follow it back to the file itself.
      if (!w.take(true)) {
        r.mapped = false;
        return r;
      }
      if (p + 1 == last && memoable && w.watched && !resumed)
        dirmemo = rememberdir(dirname, w, dirmemo);
      w.lasttold = Told{};
    } else {
      w.comp += *p;
    }
  }
  w.take(false);
  reached(w, r);
  if (bare && w.lasttold.listing != nullptr) rememberbare(dosname, root, *cwdrest, w.lasttold, r);
  if (memoable && w.watched && dirmemo != nullptr) remember(dosname, dirmemo, w.lasttold, r);
  return r;
}

}  // namespace host
}  // namespace dos
