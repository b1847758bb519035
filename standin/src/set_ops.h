// Membership changes shared by the project loader and the engine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace velmo_standin {

// A new element of a root set (the name must be unused).
int32_t newElement(Set& root, const std::string& name);
// The same with the hash ElementNameIndex::find gave for the name.
int32_t newElement(Set& root, std::string_view name, uint32_t hash);
// Whether `set` is `ancestor` or one of its subsets, at any depth.
bool isWithin(const std::vector<Set>& sets, int set, int ancestor);

}  // namespace velmo_standin
