/*
 * Adds elements to a root set's name index and members, and walks superset links to tell whether
 * one set lies inside another.
 */
#include "model.h"
#include "set_ops.h"

namespace velmo_standin {

int32_t newElement(Set& root, const std::string& name) {
  return newElement(root, name, ElementNameIndex::hashOf(name));
}

int32_t newElement(Set& root, std::string_view name, uint32_t hash) {
  const int32_t e = root.names.add(name, hash);
  root.members.insert(e);
  return e;
}

bool isWithin(const std::vector<Set>& sets, int set, int ancestor) {
  for (int s = set; s >= 0; s = sets[s].superset) {
    if (s == ancestor) return true;
  }
  return false;
}

}  // namespace velmo_standin
