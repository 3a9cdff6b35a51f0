// The name resolver's directory cache: the listings of host directories
// that DOS names are matched against (letter case aside, else by 8.3
// form), kept from one name to the next and current through the host's
// directory watch where it has one, the host spellings that names stood
// for earlier in the run, and the memos of whole names that watched
// listings make safe.
#include <algorithm>
#include <bit>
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
  const char* p = path.data();
  const char* end = p + path.size();
  const char* name = end;
  while (name > p && name[-1] != '/') --name;
  if (name == p) return {"/", path};
  const size_t slash = size_t(name - p) - 1;
  return {slash == 0 ? std::string_view("/") : std::string_view(p, slash),
          std::string_view(name, size_t(end - name))};
}

// The host spellings that DOS names have stood for in a directory, by DOS
// component in upper case, each with the number of the finding that last
// gave it (a later finding wins).
struct Spelling {
  std::string name;
  uint64_t seq = 0;
};
using Spelt = ByText<Spelling>;

uint64_t g_findings = 0;  // numbers the findings of spellings

// The hash of a name in upper case (a to z only, as DOS makes it), without
// making that text: texthash() of the upper case.
size_t foldhash(std::string_view s) {
  constexpr uint64_t LOW7 = 0x7f7f7f7f7f7f7f7fULL;
  constexpr uint64_t HIGH = 0x8080808080808080ULL;
  // Each byte from a to z has its bit 5 cleared; bytes of 80H and up, which
  // are no letters, stay, and so do zero bytes.
  return hashwords(s, [](uint64_t w) {
    const uint64_t low = w & LOW7;
    const uint64_t from_a = low + 0x1f1f1f1f1f1f1f1fULL;  // 'a' and up reach 80H
    const uint64_t past_z = low + 0x0505050505050505ULL;  // above 'z' reaches 80H
    return w ^ (((from_a & ~past_z & ~w) & HIGH) >> 2);
  });
}

// True when two names differ in the letter case of a to z at most.
bool sameletters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && upper(a[i]) != upper(b[i])) return false;
  return true;
}

// The entries of one host directory in one table: each entry once, as the
// host spells it, found by its letters regardless of case (which finds an
// exact spelling too) and, for a name that is not its own 8.3 form, by
// that form. A directory of thousands of files is read with one insert
// per entry.
class Entries {
 public:
  struct Item {
    std::string name;      // as the host spells it
    std::string upshort;   // its 8.3 form in upper case, for a long name only
    size_t hash = 0;       // foldhash() of the name
    size_t shorthash = 0;  // and of upshort
    Entry type = Entry::Unknown;
    bool live = true;     // false once taken out
    bool islong = false;  // not its own 8.3 form
    // A regular file that the run opened, by its identity then: while the
    // watch reports no change of the entry, it is that file.
    bool hasid = false;
    FileId id;
    // The finding that last had a name of these letters stand for this
    // entry, or 0: kept here while the entry is listed, it joins the
    // directory's spellings when the entry leaves (see keepspelling()).
    mutable uint64_t spelt = 0;
  };

  bool empty() const { return live_ == 0; }
  template <class F>
  void each(F f) const {
    for (const Item& it : items_)
      if (it.live) f(it);
  }
  void clear() {
    items_.clear();
    std::fill(slots_.begin(), slots_.end(), 0u);
    std::fill(shorts_.begin(), shorts_.end(), 0u);
    live_ = 0;
    longs_ = 0;
    shortsused_ = 0;
  }

  // The entry spelt exactly so, or null.
  const Item* find(std::string_view name, size_t hash) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = hash & mask(slots_);; i = (i + 1) & mask(slots_)) {
      const uint32_t at = slots_[i];
      if (at == 0) return nullptr;
      const Item& it = items_[at - 1];
      if (it.live && it.hash == hash && it.name == name) return &it;
    }
  }
  const Item* find(std::string_view name) const { return find(name, foldhash(name)); }
  Item* find(std::string_view name, size_t hash) {
    return const_cast<Item*>(std::as_const(*this).find(name, hash));
  }
  Item* find(std::string_view name) { return find(name, foldhash(name)); }

  // The entries spelt as name in any case: the one spelt exactly so, and
  // the first in byte order (null where there is none).
  struct Letters {
    const Item* exact = nullptr;
    const Item* first = nullptr;
    int count = 0;
  };
  Letters letters(std::string_view name, size_t hash) const {
    Letters out;
    if (slots_.empty()) return out;
    for (size_t i = hash & mask(slots_);; i = (i + 1) & mask(slots_)) {
      const uint32_t at = slots_[i];
      if (at == 0) return out;
      const Item& it = items_[at - 1];
      if (!it.live || it.hash != hash || !sameletters(it.name, name)) continue;
      ++out.count;
      if (it.name == name) out.exact = &it;
      if (out.first == nullptr || it.name < out.first->name) out.first = &it;
    }
  }

  // The entries whose 8.3 form in upper case is upform (itself an 8.3 form
  // in upper case): how many, and the first in byte order.
  Letters byshort(std::string_view upform, size_t hash) const {
    // Those that are their own 8.3 form have its letters.
    Letters out = letters(upform, hash);
    out.exact = nullptr;
    if (longs_ == 0) return out;
    for (size_t i = hash & mask(shorts_);; i = (i + 1) & mask(shorts_)) {
      const uint32_t at = shorts_[i];
      if (at == 0) return out;
      const Item& it = items_[at - 1];
      if (!it.live || it.shorthash != hash || it.upshort != upform) continue;
      ++out.count;
      if (out.first == nullptr || it.name < out.first->name) out.first = &it;
    }
  }

  // Adds an entry that is not there (find() said so; hash: its foldhash()).
  Item& add(std::string_view name, size_t hash, Entry type) {
    if ((items_.size() + 1) * 2 > slots_.size()) grow();
    Item& it = items_.emplace_back();
    it.name.assign(name.data(), name.size());
    it.hash = hash;
    it.type = type;
    place(slots_, hash, uint32_t(items_.size()));
    ++live_;
    if (!isshortform(it.name)) {
      it.islong = true;
      it.upshort = upperall(shortform(it.name));
      it.shorthash = foldhash(it.upshort);
      ++longs_;
      if ((shortsused_ + 1) * 2 > shorts_.size()) {
        reindexshorts();
      } else {
        place(shorts_, it.shorthash, uint32_t(items_.size()));
        ++shortsused_;
      }
    }
    return it;
  }

  // Takes the entry out; it keeps its place in the tables, which find it
  // no longer, until they are made anew.
  void drop(Item& it) {
    it.live = false;
    it.hasid = false;
    --live_;
    if (it.islong) --longs_;
  }

 private:
  static size_t mask(const std::vector<uint32_t>& slots) { return slots.size() - 1; }
  static void place(std::vector<uint32_t>& slots, size_t hash, uint32_t at) {
    size_t i = hash & mask(slots);
    while (slots[i] != 0) i = (i + 1) & mask(slots);
    slots[i] = at;
  }
  // A table size (a power of two) of at least twice the count.
  static size_t roomfor(size_t count, size_t least) {
    size_t size = least;
    while ((count + 1) * 2 > size) size *= 2;
    return size;
  }
  // Makes room: the entries taken out are left behind, the tables made
  // anew.
  void grow() {
    size_t k = 0;
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].live) {
        if (k != i) items_[k] = std::move(items_[i]);
        ++k;
      }
    items_.resize(k);
    slots_.assign(roomfor(items_.size() + 1, 64), 0u);
    for (size_t i = 0; i < items_.size(); ++i) place(slots_, items_[i].hash, uint32_t(i + 1));
    reindexshorts();
  }
  void reindexshorts() {
    shorts_.assign(roomfor(longs_, 16), 0u);
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i].live && items_[i].islong) place(shorts_, items_[i].shorthash, uint32_t(i + 1));
    shortsused_ = longs_;
  }

  std::vector<Item> items_;       // the entries, and those taken out since
  std::vector<uint32_t> slots_;   // item index + 1 by foldhash(), 0 where free
  std::vector<uint32_t> shorts_;  // the long names by the hash of their 8.3 form
  size_t live_ = 0;
  size_t longs_ = 0;       // the long names among the entries
  size_t shortsused_ = 0;  // the places taken in shorts_
};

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
  // The forms of the entries added since gen last changed, by the hashes
  // of their upper case and of their 8.3 form in upper case: only a new
  // entry of a form that a name was looked up by can change what the name
  // stands for.
  struct Added {
    size_t letters = 0;
    size_t form = 0;
  };
  std::vector<Added> added;
  bool watched = false;  // kept current by the reported changes
  DirStamp stamp;
  bool trusted = false;
  unsigned long seen = 0;  // the resolution that last read or checked it
  // Every entry, as spelt, with its type as the listing gave it (Unknown
  // once the entry has changed since, or where the host does not say).
  Entries names;
};

unsigned long g_resolution = 0;  // counts the names resolved

ByText<Listing>& listings() {
  static auto* all = new ByText<Listing>;
  return *all;
}

// The listing of directory key, or null where there is none yet; the last
// one found is kept, as the names of a run mostly lie in one directory.
// Listings are never removed, so it stays good.
Listing* listingat(std::string_view key) {
  struct Last {
    std::string key;
    Listing* l = nullptr;
  };
  static auto* last = new Last;
  if (last->l != nullptr && last->key == key) return last->l;
  auto found = listings().find(key);
  if (found == listings().end()) return nullptr;
  try {
    last->key = key;
    last->l = &found->second;
  } catch (const std::bad_alloc&) {
    last->l = nullptr;
  }
  return &found->second;
}

// What resolve() found for an absolute name with a drive letter whose
// every directory is watched: the same name resolves the same way while
// none of the listings it went through has changed. Listings are never
// removed, only emptied, so the memos can point at them.
//
// What one component's lookup depended on: the listing as it stood, and
// the hashes of the two forms it asked about (as spelt and 8.3, in upper
// case). A new entry whose forms hash alike, the same forms or not, counts
// as one of them: the name is then only resolved again.
struct Told {
  const Listing* listing = nullptr;
  uint64_t gen = 0;
  size_t forms[2] = {0, 0};
  // The entries added that are known to be of neither form.
  mutable size_t checked = 0;

  // Still as it was. Each entry added is looked at once.
  bool holds() const {
    if (listing->gen != gen) return false;
    const std::vector<Listing::Added>& added = listing->added;
    for (size_t i = checked; i < added.size(); ++i) {
      const Listing::Added& a = added[i];
      if (a.letters == forms[0] || a.letters == forms[1] || a.form == forms[0] ||
          a.form == forms[1])
        return false;
    }
    checked = added.size();
    return true;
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
  l.added.clear();
}

// What a name of the entry's letters last stood for, kept on the entry,
// joins the directory's spellings as the entry leaves the listing: a name
// that then matches nothing is made with it.
void keepspelling(Listing& l, const Entries::Item& it) {
  if (it.spelt == 0 || l.spelt == nullptr) return;
  Spelling& known = (*l.spelt)[upperall(it.name)];
  if (known.seq < it.spelt) {
    known.name = it.name;
    known.seq = it.spelt;
  }
}

// Drops every entry of l.
void clearentries(Listing& l) {
  l.names.each([&l](const Entries::Item& it) { keepspelling(l, it); });
  changes(l);
  l.names.clear();
}

// Forgets what l knows; it is read again when next needed.
void reset(Listing& l) {
  clearentries(l);
  l.watched = false;
  l.trusted = false;
  l.stamp = {};
}

// Puts an entry into the listing; one that was there takes the type given
// now. The entry made, or null.
const Entries::Item* putentry(Listing& l, std::string_view name, Entry type) {
  if (name == "." || name == "..") return nullptr;
  const size_t hash = foldhash(name);
  if (Entries::Item* known = l.names.find(name, hash)) {
    // What the name was resolved to may no longer hold.
    if (known->type != type) {
      known->type = type;
      known->hasid = false;
      changes(l);
    }
    return nullptr;
  }
  return &l.names.add(name, hash, type);
}

// The same for an entry that comes after the listing was read, which the
// names looked up since may now stand for.
void addentry(Listing& l, std::string_view name, Entry type = Entry::Unknown) {
  const Entries::Item* made = putentry(l, name, type);
  // A short name has one form.
  if (made != nullptr) l.added.push_back({made->hash, made->islong ? made->shorthash : made->hash});
}

// Takes the entry out of the listing, as if it had been read without it.
void dropentry(Listing& l, std::string_view name) {
  Entries::Item* known = l.names.find(name);
  if (known == nullptr) return;
  keepspelling(l, *known);
  l.names.drop(*known);
  changes(l);
}

void readentries(const std::string& key, Listing& l) {
  clearentries(l);
  listdir(
      key,
      [](void* ctx, const char* name, Entry type) {
        putentry(*static_cast<Listing*>(ctx), name, type);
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
  Listing* known = listingat(key);
  if (known != nullptr && known->watched) return known;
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

// A DOS component and the forms that the listings are searched by: views
// of the component itself where it is already in upper case and its own
// 8.3 form, as nearly every name is.
struct Wanted {
  explicit Wanted(std::string_view c) : comp(c), upper(c), form(c), upform(c) {
    bool lower = false;
    for (char ch : c) lower |= ch >= 'a' && ch <= 'z';
    if (lower) {
      upperbuf = upperall(c);
      upper = upform = upperbuf;
    }
    if (!isshortform(c)) {
      formbuf = shortform(c);
      upformbuf = upperall(formbuf);
      form = formbuf;
      upform = upformbuf;
    }
  }
  Wanted(const Wanted&) = delete;
  Wanted& operator=(const Wanted&) = delete;
  // The hash of the component's letters, and of its 8.3 form's (given the
  // first).
  size_t hash() const { return foldhash(comp); }
  size_t formhash(size_t letters) const { return upform == upper ? letters : foldhash(upform); }
  std::string_view comp;
  std::string_view upper;   // in upper case
  std::string_view form;    // its 8.3 form
  std::string_view upform;  // that in upper case

 private:
  std::string upperbuf, formbuf, upformbuf;
};

// A host entry that a component (upper: in upper case) stands for,
// remembered. A spelling learnt for the first time changes no resolution
// made before (none of them found an entry for the name); one that
// replaces another may.
std::string_view found(Spelt& spelt, Listing* l, std::string_view upper, std::string_view entry) {
  Spelling& known = spelt[std::string(upper)];
  if (known.name != entry) {
    if (!known.name.empty() && l != nullptr) changes(*l);
    known.name = entry;
  }
  known.seq = ++g_findings;
  return entry;
}

// The key of a directory: "/" for the root, else its path.
std::string dirkey(const std::string& dir) { return dir.empty() ? "/" : dir; }

// Notes in told what a lookup of two forms in l (by the hashes of their
// letters) depends on.
void asking(Listing& l, size_t letters, size_t form, Told& told) {
  told.listing = &l;
  told.gen = l.gen;
  told.forms[0] = letters;
  told.forms[1] = form;
  told.checked = l.added.size();
}

// The host entry of directory key (listed in l) that the DOS component
// comp stands for: the exact spelling if present, else the first case-insensitive match in
// byte order, else the host spelling it stood for earlier in the run (made
// anew under it), else the entry that comp's 8.3 form names (an entry spelt
// so in any case, or else the only entry whose own 8.3 form it is). A name
// that matches nothing is made in its 8.3 form as spelt (so new files are
// upper case). The answer is a view of the component, of an entry or of a
// spelling, good until the listing or the spellings change; hash is that
// of the component's letters, and same is set to the entry when one of
// those letters is the answer.
std::string_view lookup(Listing& l, const std::string& key, const Wanted& w, size_t hash,
                        const Entries::Item** same = nullptr) {
  Spelt& spelt = spellings(key, l);
  const std::string_view comp = w.comp, upper = w.upper, form = w.form, upform = w.upform;
  const Entries::Letters letters = l.names.letters(comp, hash);
  if (letters.first != nullptr) {
    // An entry of the name's letters: the spelling found is kept on it
    // while it is listed, and is read only once no entry has those letters.
    const Entries::Item& it = letters.exact != nullptr ? *letters.exact : *letters.first;
    it.spelt = ++g_findings;
    if (same != nullptr) *same = &it;
    return it.name;
  }
  // The entry that the name stood for is gone (the rebuild renamed it
  // away): its spelling, not another file of a like 8.3 form, is what the
  // name is made as again.
  auto earlier = spelt.find(upper);
  if (earlier != spelt.end()) return earlier->second.name;
  const size_t formhash = w.formhash(hash);
  if (form != comp) {
    const Entries::Letters like = l.names.letters(upform, formhash);
    if (like.first != nullptr) return found(spelt, &l, upper, like.first->name);
  }
  const Entries::Letters cut = l.names.byshort(upform, formhash);
  if (cut.count == 1) return found(spelt, &l, upper, cut.first->name);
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
      std::string answer(found(spellings(key, *w), w, wanted.upper, comp));
      asking(*w, wanted.hash(), wanted.hash(), told);
      return answer;
    }
    const size_t hash = wanted.hash();
    std::string answer(lookup(*w, key, wanted, hash));
    // Taken after the lookup, which may have changed the listing.
    asking(*w, hash, wanted.formhash(hash), told);
    return answer;
  }
  if (exists(dir + "/" + comp))
    return std::string(found(spellings(key), nullptr, upperall(comp), comp));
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
  const Wanted wanted(comp);
  return std::string(lookup(l, key, wanted, wanted.hash()));
}

// True when the entry at path, that a name goes on past, is a directory
// (or a link to one); told is what its lookup depended on, and a watched
// listing that knows the entry for a directory spares the question.
bool passable(const Told& told, const std::string& entry, const std::string& path) {
  if (told.listing != nullptr) {
    const Entries::Item* known = told.listing->names.find(entry);
    if (known != nullptr && known->type == Entry::Directory) return true;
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
    const size_t hash = foldhash(w.stack.back());
    const Entries::Item* entry = names.find(w.stack.back(), hash);
    r.regular = entry != nullptr && entry->type == Entry::Regular;
    // An empty listing may be that of a directory that cannot be read.
    r.absent = entry == nullptr && !names.empty();
    r.listing = lasttold.listing;
    r.entryhash = hash;
  }
  r.path = w.dir;
  if (r.path.empty()) r.path.push_back('/');  // not = "/": GCC 12 warns falsely (restrict)
  r.entryat = r.path.size() - splitview(r.path).second.size();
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
  auto& all = barememos();
  auto memo = all.end();
  try {
    memo = all.find(std::string_view(dosname));
    if (memo == all.end()) memo = all.try_emplace(dosname).first;
    // Written in place, each text into the room it had; a memo left half
    // written by want of memory is dropped.
    BareMemo& m = memo->second;
    m.where = r;
    m.root = root;
    m.cwdrest = cwdrest;
    m.last = last;
  } catch (const std::bad_alloc&) {
    if (memo != all.end()) all.erase(memo);  // only a shortcut is lost
  }
}

void remember(const char* dosname, const DirMemo* dirmemo, const Told& last, const Resolved& r) {
  auto& all = memos();
  auto memo = all.end();
  try {
    // A whole name is seldom remembered twice: made at once.
    memo = all.try_emplace(dosname).first;
    // As a bare name's memo: in place, dropped when half written.
    Memo& m = memo->second;
    m.where = r;
    m.dir = dirmemo;
    m.version = dirmemo->version;
    m.last = last;
  } catch (const std::bad_alloc&) {
    if (memo != all.end()) all.erase(memo);  // only a shortcut is lost
  }
}

// The end of a walk that has reached the host directory dir (its
// remembered directory part, or the working directory of a bare name),
// where the last component, comp, is a name (not "." or "..") to be found
// in a watched listing of dir that holds entries: what the walk would find,
// and in told what it depended on, without the walk. False, with nothing
// done, for any other name.
bool lastin(const std::string& dir, const char* comp, Resolved& r, Told& told) {
  if (comp[0] == '\0' || std::strcmp(comp, ".") == 0 || std::strcmp(comp, "..") == 0) return false;
  static const std::string rootkey = "/";
  const std::string& key = dir.empty() ? rootkey : dir;
  Listing* w = listingat(key);
  if (w == nullptr || !w->watched || w->names.empty()) return false;
  w->seen = g_resolution;
  const Wanted wanted(comp);
  const size_t letters = wanted.hash();
  const Entries::Item* item = nullptr;
  const std::string_view entry = lookup(*w, key, wanted, letters, &item);
  asking(*w, letters, wanted.formhash(letters), told);
  r.path.reserve(dir.size() + 1 + entry.size());
  r.path = dir;
  r.path += '/';
  r.path += entry;
  r.entryat = dir.size() + 1;
  // An entry of the component's letters has their hash; any other answer
  // is found by its own.
  const size_t hash = item != nullptr ? letters : foldhash(entry);
  if (item == nullptr) item = w->names.find(entry, hash);
  r.regular = item != nullptr && item->type == Entry::Regular;
  r.absent = item == nullptr;
  r.listing = w;
  r.entryhash = hash;
  return true;
}

// A name whose walk would start in a directory already reached (that of
// its remembered directory part, dirmemo, or the working directory of a
// bare name) and end in its watched listing, resolved and remembered
// without the walk: true, or false with nothing done.
bool shortcut(const char* dosname, const char* last, const DirMemo* dirmemo, bool bare,
              const std::string& root, const std::string& cwdrest, Resolved& r) {
  Told told;
  if (dirmemo != nullptr && lastin(dirmemo->dir, last, r, told)) {
    remember(dosname, dirmemo, told, r);
    return true;
  }
  if (bare && lastin(cwdbase(root, cwdrest), dosname, r, told)) {
    rememberbare(dosname, root, cwdrest, told, r);
    return true;
  }
  return false;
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
  if (!l.watched || l.names.find(name) == nullptr) {
    reset(l);
    return;
  }
  forgetbelow(path);  // what a directory of that name held
  dropentry(l, name);
  ownchange();
}

namespace {

EntryIs knownin(const Listing* l, std::string_view name, size_t hash, FileId* id) {
  // An empty listing may be that of a directory that cannot be read.
  if (l == nullptr || !l->watched || l->names.empty()) return EntryIs::Unknown;
  const Entries::Item* known = l->names.find(name, hash);
  if (known == nullptr) return EntryIs::Absent;
  if (!known->hasid) return EntryIs::Unknown;
  *id = known->id;
  return EntryIs::File;
}

void noteidin(Listing* l, std::string_view name, size_t hash, const FileId& id) {
  if (l == nullptr || !l->watched) return;
  Entries::Item* entry = l->names.find(name, hash);
  // A link may lead elsewhere at any time: only a regular entry is kept.
  if (entry == nullptr || entry->type != Entry::Regular) return;
  entry->hasid = true;
  entry->id = id;
}

// The listing and the entry's name that a resolution found: the listing
// is that of the path's directory (listings are never removed), the hash
// that of its last component, which begins at entryat.
std::pair<Listing*, std::string_view> foundin(const Resolved& where) {
  return {static_cast<Listing*>(const_cast<void*>(where.listing)),
          std::string_view(where.path).substr(where.entryat)};
}

}  // namespace

EntryIs knownentry(const std::string& path, FileId* id) {
  auto [dir, name] = splitview(path);
  return knownin(listingat(dir), name, foldhash(name), id);
}

EntryIs knownentry(const Resolved& where, FileId* id) {
  if (where.listing == nullptr) return knownentry(where.path, id);
  auto [l, name] = foundin(where);
  return knownin(l, name, where.entryhash, id);
}

void noteid(const std::string& path, const FileId& id) {
  auto [dir, name] = splitview(path);
  noteidin(listingat(dir), name, foldhash(name), id);
}

void noteid(const Resolved& where, const FileId& id) {
  if (where.listing == nullptr) return noteid(where.path, id);
  auto [l, name] = foundin(where);
  noteidin(l, name, where.entryhash, id);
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
    if (Entries::Item* known = listing->second.names.find(name)) known->hasid = false;
    addentry(listing->second, name);
  } else {
    // An entry gone: the listing is what reading the directory would give.
    dropentry(listing->second, name);
  }
}

void entrymade(const std::string& key, const std::string& name) {
  auto listing = listings().find(key);
  if (listing != listings().end() && listing->second.watched) {
    const Entries::Item* known = listing->second.names.find(name);
    // Made where nothing of that name was: the removal before it was
    // reported first, so a regular file known by that name is one that
    // was listed or made since (the run's own file, mostly) and stays.
    if (known != nullptr && known->type == Entry::Regular) {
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
  // Only names of files are remembered, and whether a name is a device
  // depends on the name alone.
  if (memoable && !root.empty())
    if (const Resolved* known = memoized(dosname, root)) return *known;
  // Where the last component begins, and the name up to there.
  // Found from the end: the last component is the short part of a path.
  const char* last = p + std::strlen(p);
  while (last > p && last[-1] != '\\' && last[-1] != '/') --last;
  const bool bare = !lettered && last == dosname && r.drive == current;
  if (bare && !root.empty())
    if (const Resolved* known = barememoized(dosname, root, *cwdrest)) return *known;
  r.kind = devicekind(dosname, last);
  if (r.kind != Kind::File) return r;
  if (root.empty()) {
    r.mapped = false;
    return r;
  }
  const std::string_view dirname(dosname, size_t(last - dosname));
  // The directory part's memo, valid: the walk goes on from there.
  const DirMemo* dirmemo = memoable ? dirmemoof(dirname, root) : nullptr;
  if (shortcut(dosname, last, dirmemo, bare, root, *cwdrest, r)) return r;
  Walk w;
  w.root = root;
  w.memoable = memoable;
  startwalk(w, dosname, bare, !absolute && r.drive == current, *cwdrest);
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
