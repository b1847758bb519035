// Value cards, reading positions and the tuple checks of the value
// operations (the operations on value cells: engine_values.h).
#include "engine.h"

#include <algorithm>

namespace velmo_standin {

// Counts all entries, or for a restricted handle only the visible ones. A set's members are each
// tested as a one-element tuple. count is written only on success.
int Engine::valueCard(int handle, int* count) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (count == nullptr) return fail(code::BadArgument, "ValueCard: the output is null");
  Identifier& id = *identifierOf(*h);
  size_t n = 0;
  if (id.setLike()) {
    const Members& members = h->project->sets[id.set].members;
    if (!h->restricted) n = members.size();
    else members.forEach([&](int32_t e) { n += visible(*h, &e) ? 1 : 0; });
  } else {
    const auto countIn = [&](auto& store) {
      store.normalise();
      if (!h->restricted) return store.size();
      size_t c = 0;
      for (size_t i = 0; i < store.size(); ++i) c += visible(*h, store.key(i));
      return c;
    };
    n = id.storage == storage::String ? countIn(id.texts) : countIn(id.numbers);
  }
  *count = static_cast<int>(n);
  return 1;
}

// Clearing started makes the next read begin at the first entry.
int Engine::valueReset(int handle) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  h->started = false;
  h->cursor = 0;
  return 1;
}

std::string Engine::tupleText(const int32_t* tuple, int n) const {
  std::string out = "(";
  for (int k = 0; k < n; ++k) out += (k ? ", " : "") + std::to_string(tuple[k]);
  return out + ")";
}

void Engine::expandTuple(const Handle& h, const int* tuple, int32_t* full) const {
  int free = 0;
  // Fixed positions (a nonzero slicing value) take their element; the free positions consume the
  // tuple in order. For example, with slicing {0,7,0} and tuple {4,9}, the result is {4,7,9}.
  for (int k = 0; k < h.full; ++k) full[k] = h.slicing[k] != 0 ? h.slicing[k] : tuple[free++];
}

// Checks each position against its root or range set and, where domain[k] >= 0, against the
// handle's domain set. Returns 0 when the tuple is inside, else the failure status.
int Engine::outsideDomain(Handle& h, const int32_t* full) {
  const Identifier& id = *identifierOf(h);
  const Project& p = *h.project;
  for (int k = 0; k < h.full; ++k) {
    const Set& s = id.setLike() ? p.sets[p.sets[id.set].root] : p.sets[id.rangeSets[k]];
    if (!s.has(full[k]) || (h.domain[k] >= 0 && !p.sets[h.domain[k]].has(full[k]))) {
      return fail(code::OutsideDomain, "Tuple " + tupleText(full, h.full) + " is outside the domain of " + quoted(id.name),
                  "value");
    }
  }
  return 0;
}

int Engine::assignNumber(Identifier& ident, const int32_t* full, double x) {
  // A value equal to the default is not stored; assigning it erases the entry.
  if (x == ident.defaultNumber) ident.numbers.erase(full);
  else ident.numbers.assign(full, x);
  return 1;
}

}  // namespace velmo_standin
