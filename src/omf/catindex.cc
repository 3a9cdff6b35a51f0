// The order index of a catalogue; see catindex.h.
#include "omf/catindex.h"

#include <algorithm>
#include <iterator>

#include "omf/catalogue.h"

void CatIndex::make(ModuleNode* head) {
  if (!order.empty()) return;
  for (ModuleNode* e = head->next; e != nullptr; e = e->next)
    order.emplace_hint(order.end(), CatKey{e->name, e->seq}, e);
}

ModuleNode* CatIndex::place(ModuleNode* m) {
  auto placed = order.emplace(CatKey{m->name, m->seq}, m).first;
  return placed == order.begin() ? nullptr : std::prev(placed)->second;
}

void CatIndex::erase(const ModuleNode* m) {
  if (order.empty()) return;
  auto found = order.find(CatKey{m->name, m->seq});
  // A name changed since the entry was placed is found by its entry.
  if (found == order.end() || found->second != m)
    found = std::find_if(order.begin(), order.end(), [m](const auto& e) { return e.second == m; });
  if (found != order.end()) order.erase(found);
}
