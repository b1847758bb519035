/*
 * Keeps a two-way map between integer elements and string names. add writes both directions, each
 * lookup throws std::out_of_range on a missing key, and to_string writes one "name : element" line
 * per name.
 */
#include "velmo_bridge/mappings.h"

#include <stdexcept>

namespace velmo_bridge {

namespace {

template <class Map>
const typename Map::mapped_type& lookup(const Map& map, const typename Map::key_type& key) {
  const auto it = map.find(key);
  if (it == map.end()) throw std::out_of_range("invalid unordered_map<K, T> key");
  return it->second;
}

}  // namespace

// Each direction is overwritten on its own, so stale entries can stay: add(1, "a") then add(2,
// "a") still leaves element 1 mapped to "a".
void mappings::add(int32_t element, const std::string& name) {
  elements_by_name[name] = element;
  names_by_element[element] = name;
}

int32_t mappings::get_element(const std::string& name) const { return lookup(elements_by_name, name); }

const std::string& mappings::get_name(int32_t element) const { return lookup(names_by_element, element); }

std::string mappings::to_string() const {
  std::string out;
  for (const auto& [name, element] : elements_by_name) {
    out += name;
    out += " : ";
    out += std::to_string(element);
    out += '\n';
  }
  return out;
}

}  // namespace velmo_bridge
