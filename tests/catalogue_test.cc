// The catalogue's order rules: sorted by byte-wise name, equal names in
// insertion order, the index kept in step through unlinks and moves between
// heads; the symbol list's sorted insertion and the appended lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "omf/catalogue.h"

namespace {

// An entry as the scanner makes it; offset serves as the entry's identity.
ModuleNode* entry(const std::string& name, int32_t id) {
  ModuleNode* m = newentry();
  std::strncpy(m->name, name.c_str(), NAMESIZE);
  m->offset = id;
  return m;
}

std::vector<int32_t> ids(const ModuleNode* head) {
  std::vector<int32_t> out;
  for (const ModuleNode* m = head->next; m != nullptr; m = m->next) out.push_back(m->offset);
  return out;
}

std::vector<std::string> names(const NameNode* sentinel) {
  std::vector<std::string> out;
  for (const NameNode* n = sentinel->next; n != nullptr; n = n->next) out.push_back(n->name);
  return out;
}

NameNode* namenode(const std::string& name) {
  NameNode* n = new NameNode{};
  std::strncpy(n->name, name.c_str(), NAMESIZE);
  return n;
}

struct Catalogue {
  ModuleNode* head = newcatalogue("test");
  ~Catalogue() { freecatalogue(head); }
  void add(const std::string& name, int32_t id) { catinsert(head, entry(name, id)); }
  // The entry before the one with the given id.
  ModuleNode* before(int32_t id) {
    ModuleNode* prev = head;
    while (prev->next != nullptr && prev->next->offset != id) prev = prev->next;
    return prev;
  }
};

// A name of fewer letters than the alphabet has (the empty name included),
// each drawn from it.
std::string randomname(std::mt19937& rng, std::string_view alphabet) {
  std::string s;
  const int len = static_cast<int>(rng() % alphabet.size());
  for (int i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

// An entry put in: its name and identity.
struct Ref {
  std::string name;
  int32_t id;
};

// The identities in the order a catalogue of these entries must have: a
// stable sort by name.
std::vector<int32_t> stableorder(std::vector<Ref> refs) {
  std::stable_sort(refs.begin(), refs.end(),
                   [](const Ref& a, const Ref& b) { return a.name < b.name; });
  std::vector<int32_t> want;
  for (const Ref& r : refs) want.push_back(r.id);
  return want;
}

TEST(Catalogue, NewHeadIsEmpty) {
  Catalogue c;
  EXPECT_EQ(c.head->next, nullptr);
  EXPECT_EQ(c.head->lnklist, nullptr);
  EXPECT_EQ(c.head->symlist, nullptr);
  EXPECT_EQ(c.head->comlist, nullptr);
}

TEST(Catalogue, InsertionOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> inserted;  // entry i gets id i
    std::vector<int32_t> order;
  };
  const Case cases[] = {
      {"sorted by name", {"B", "A", "C"}, {1, 0, 2}},
      {"equal names keep scan order, a third goes after both", {"B", "B", "A", "B"}, {2, 0, 1, 3}},
      {"empty name before every other", {"X", "A", "", "0"}, {2, 3, 1, 0}},
      {"byte-wise, not by letter case", {"a", "B", "_", "Z"}, {1, 3, 2, 0}},
      {"bytes above 7FH after ASCII", {"\xE4", "z", "A"}, {2, 1, 0}},
      {"prefix before its extensions", {"AB", "A", "ABC", "A"}, {1, 3, 0, 2}},
  };
  for (const Case& k : cases) {
    Catalogue c;
    for (size_t i = 0; i < k.inserted.size(); ++i) c.add(k.inserted[i], static_cast<int32_t>(i));
    EXPECT_EQ(ids(c.head), k.order) << k.what;
  }
}

TEST(Catalogue, UnlinkKeepsIndexInStep) {
  Catalogue c;
  c.add("A", 0);
  c.add("B", 1);
  c.add("C", 2);
  ModuleNode* b = catunlink(c.head, c.before(1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->offset, 1);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(ids(c.head), (std::vector<int32_t>{0, 2}));
  // A stale index entry for the unlinked B would make the new B follow it,
  // out of the list.
  c.add("B", 3);
  EXPECT_EQ(ids(c.head), (std::vector<int32_t>{0, 3, 2}));
  // The unlinked entry itself can go back in, after the equal name.
  catinsert(c.head, b);
  EXPECT_EQ(ids(c.head), (std::vector<int32_t>{0, 3, 1, 2}));
  // Nothing after the last entry.
  EXPECT_EQ(catunlink(c.head, c.before(2)->next), nullptr);
}

TEST(Catalogue, MovingEntriesBetweenHeadsKeepsEqualNamesInOrder) {
  Catalogue lib, scan;
  lib.add("M", 0);
  lib.add("Q", 1);
  scan.add("M", 2);
  scan.add("A", 3);
  scan.add("M", 4);
  // The add step's merge: take the first entry of the scan catalogue until
  // it is empty.
  while (scan.head->next != nullptr) catinsert(lib.head, catunlink(scan.head, scan.head));
  EXPECT_EQ(ids(lib.head), (std::vector<int32_t>{3, 0, 2, 4, 1}));
  EXPECT_EQ(scan.head->next, nullptr);
  scan.add("M", 5);
  EXPECT_EQ(ids(scan.head), (std::vector<int32_t>{5}));
}

// Tens of thousands of entries with many equal names, unlinks and moves:
// the list must match a stable sort of the same insertions at every stage,
// and catbefore must agree with the list order.
TEST(Catalogue, LargeCatalogueMatchesStableSort) {
  std::mt19937 rng(12345);
  std::vector<Ref> ref;
  Catalogue c;
  auto check = [&](const char* stage) {
    ASSERT_EQ(ids(c.head), stableorder(ref)) << stage;
    for (const ModuleNode* m = c.head->next; m != nullptr && m->next != nullptr; m = m->next) {
      ASSERT_TRUE(catbefore(m, m->next)) << stage;
      ASSERT_FALSE(catbefore(m->next, m)) << stage;
    }
  };

  int32_t next = 0;
  for (; next < 40000; ++next) {
    ref.push_back({randomname(rng, "AB_z"), next});
    c.add(ref.back().name, next);
  }
  check("after inserting");

  // Unlink every third entry in list order; re-inserted later, each goes
  // after all entries of its name that exist by then.
  std::vector<ModuleNode*> taken;
  ModuleNode* prev = c.head;
  for (int i = 0; prev->next != nullptr; ++i) {
    if (i % 3 == 0)
      taken.push_back(catunlink(c.head, prev));
    else
      prev = prev->next;
  }
  std::unordered_set<int32_t> gone;
  for (ModuleNode* m : taken) gone.insert(m->offset);
  std::erase_if(ref, [&](const Ref& r) { return gone.count(r.id) != 0; });
  check("after unlinking");

  for (; next < 50000; ++next) {
    ref.push_back({randomname(rng, "AB_z"), next});
    c.add(ref.back().name, next);
  }
  for (ModuleNode* m : taken) {
    ref.push_back({m->name, m->offset});
    catinsert(c.head, m);
  }
  check("after inserting again");

  // Discarding a stretch of entries and inserting equal names afterwards.
  gone.clear();
  for (int i = 0; i < 1000 && c.head->next != nullptr; ++i) {
    gone.insert(c.head->next->offset);
    catdiscard(catunlink(c.head, c.head));
  }
  std::erase_if(ref, [&](const Ref& r) { return gone.count(r.id) != 0; });
  for (int i = 0; i < 100; ++i, ++next) {
    ref.push_back({"", next});
    c.add("", next);
  }
  check("after discarding");
}

// Entries appended in batches and put in order once for each, as a scan
// and the add step do: the list matches a stable sort of all of them,
// whether a batch comes in name order or not, and whatever names the
// entries already in place have.
TEST(Catalogue, AppendedBatchesMatchStableSort) {
  std::mt19937 rng(22);
  std::vector<Ref> ref;
  Catalogue c;
  int32_t next = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> batch(rng() % 6);
    for (std::string& name : batch) name = randomname(rng, "AB_");
    if (round % 2 == 0) std::sort(batch.begin(), batch.end());
    for (const std::string& name : batch) {
      ref.push_back({name, next});
      catappend(c.head, entry(name, next++));
    }
    catorder(c.head);
    ASSERT_EQ(ids(c.head), stableorder(ref)) << "round " << round;
    // The order holds for what is appended and inserted next.
    if (round % 50 == 49) {
      ref.push_back({"A", next});
      c.add("A", next++);
    }
  }
}

TEST(SymbolList, SortedInsertion) {
  struct Case {
    const char* what;
    std::vector<std::string> inserted;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"ascending", {"a", "b", "c"}, {"a", "b", "c"}},
      {"descending", {"c", "b", "a"}, {"a", "b", "c"}},
      {"case kept, upper first", {"_main", "_MAIN"}, {"_MAIN", "_main"}},
      {"duplicates adjacent", {"x", "a", "x", "m", "a"}, {"a", "a", "m", "x", "x"}},
      {"after a walk, the tail still takes a larger name",
       {"m", "b", "z", "c", "zz"},
       {"b", "c", "m", "z", "zz"}},
      {"after a walk, a smaller name still goes first", {"m", "z", "b", "a"}, {"a", "b", "m", "z"}},
  };
  for (const Case& k : cases) {
    ModuleNode* m = entry("M", 0);
    for (const std::string& s : k.inserted) syminsert(m, namenode(s));
    EXPECT_EQ(names(m->symlist), k.listed) << k.what;
    catdiscard(m);
  }
}

TEST(SymbolList, EqualNamesKeepInsertionOrder) {
  ModuleNode* m = entry("M", 0);
  NameNode* first = namenode("s");
  NameNode* second = namenode("s");
  NameNode* third = namenode("s");
  syminsert(m, first);
  syminsert(m, namenode("z"));
  syminsert(m, second);  // walks: goes after first, before z
  syminsert(m, third);
  EXPECT_EQ(m->symlist->next, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->next, third);
  EXPECT_STREQ(third->next->name, "z");
  catdiscard(m);
}

// Many symbols in no order, for several entries in turn (coming back to an
// entry rebuilds its index from its list) and with an entry discarded
// midway: every list ends up as a stable sort of its arrivals, element for
// element.
TEST(SymbolList, ManySymbolsInNoOrder) {
  std::mt19937 rng(7);
  ModuleNode* mods[3] = {entry("A", 0), entry("B", 1), entry("C", 2)};
  std::vector<std::pair<std::string, NameNode*>> arrived[3];
  for (int round = 0; round < 4000; ++round) {
    int which = (round / 250) % 3;
    if (round == 2100) {  // the entry whose index is alive goes away
      catdiscard(mods[which]);
      mods[which] = entry("D", 3);
      arrived[which].clear();
    }
    std::string name = "s" + std::to_string(rng() % 500);
    NameNode* n = namenode(name);
    syminsert(mods[which], n);
    arrived[which].push_back({name, n});
  }
  for (int k = 0; k < 3; ++k) {
    auto expect = arrived[k];
    std::stable_sort(expect.begin(), expect.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NameNode*> want, got;
    for (const auto& e : expect) want.push_back(e.second);
    for (NameNode* n = mods[k]->symlist->next; n != nullptr; n = n->next) got.push_back(n);
    EXPECT_EQ(got, want) << k;
    // A name above all others still goes last after all of that.
    NameNode* z = namenode("zzz");
    syminsert(mods[k], z);
    NameNode* last = mods[k]->symlist;
    while (last->next != nullptr) last = last->next;
    EXPECT_EQ(last, z);
    catdiscard(mods[k]);
  }
}

TEST(AppendedLists, KeepArrivalOrder) {
  ModuleNode* m = entry("M", 0);
  for (const char* s : {"CODE", "", "DATA", "CODE"}) lnkappend(m, namenode(s));
  EXPECT_EQ(names(m->lnklist), (std::vector<std::string>{"CODE", "", "DATA", "CODE"}));
  for (const char* s : {"second", "first"}) {
    CommentNode* c = new CommentNode{};
    std::strcpy(c->text, s);
    comappend(m, c);
  }
  ASSERT_NE(m->comlist->next, nullptr);
  EXPECT_STREQ(m->comlist->next->text, "second");
  ASSERT_NE(m->comlist->next->next, nullptr);
  EXPECT_STREQ(m->comlist->next->next->text, "first");
  EXPECT_EQ(m->comlist->next->next->next, nullptr);
  catdiscard(m);
}

}  // namespace
