#include <algorithm>

#include "model.h"
#include "set_ops.h"

namespace velmo_standin {

void insertMember(Set& s, int32_t e) {
  if (size_t(e) >= s.member.size()) s.member.resize(std::max<size_t>(size_t(e) + 1, s.member.size() * 2), 0);
  if (s.member[e]) return;
  s.member[e] = 1;
  if (s.elements.empty() || s.elements.back() < e) s.elements.push_back(e);
  else s.elements.insert(std::lower_bound(s.elements.begin(), s.elements.end(), e), e);
}

bool removeMembers(Set& s, const std::vector<uint8_t>& drop) {
  const auto dropped = [&](int32_t e) { return size_t(e) < drop.size() && drop[e] != 0; };
  const size_t before = s.elements.size();
  std::erase_if(s.elements, [&](int32_t e) {
    if (!dropped(e)) return false;
    s.member[e] = 0;
    return true;
  });
  return s.elements.size() != before;
}

int32_t newElement(Set& root, const std::string& name) {
  if (root.names.empty()) root.names.emplace_back();
  const auto e = static_cast<int32_t>(root.names.size());
  root.names.push_back(name);
  root.byName.emplace(name, e);
  insertMember(root, e);
  return e;
}

int32_t ordinalOf(const Set& s, int32_t e) {
  const auto it = std::lower_bound(s.elements.begin(), s.elements.end(), e);
  return it != s.elements.end() && *it == e ? static_cast<int32_t>(it - s.elements.begin()) + 1 : 0;
}

bool isWithin(const std::vector<Set>& sets, int set, int ancestor) {
  for (int s = set; s >= 0; s = sets[s].superset) {
    if (s == ancestor) return true;
  }
  return false;
}

}  // namespace velmo_standin
