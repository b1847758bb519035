// A two-way map between element names (UTF-8) and element numbers that
// Python code builds and queries on its own.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace velmo_bridge {

class mappings {
 public:
  // Insert or overwrite both directions. The maps are not kept inverse of
  // each other: re-pairing a name leaves the old element's entry naming it.
  void add(int32_t element, const std::string& name);
  // std::out_of_range for a name or element never added.
  int32_t get_element(const std::string& name) const;
  const std::string& get_name(int32_t element) const;
  // "name : element\n" per entry of elements_by_name, in hash order.
  std::string to_string() const;

  std::unordered_map<std::string, int32_t> elements_by_name;
  std::unordered_map<int32_t, std::string> names_by_element;
};

}  // namespace velmo_bridge
