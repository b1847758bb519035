// Membership changes shared by the project loader and the engine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model.h"

namespace velmo_standin {

// Adds e to the set, keeping its elements ascending.
void insertMember(Set& s, int32_t e);
// Removes the members marked in `drop` (indexed by element number); true
// when any was a member.
bool removeMembers(Set& s, const std::vector<uint8_t>& drop);
// A new element of a root set (the name must be unused).
int32_t newElement(Set& root, const std::string& name);
// 1-based position of e in the set, 0 when it is no member.
int32_t ordinalOf(const Set& s, int32_t e);
// Whether `set` is `ancestor` or one of its subsets, at any depth.
bool isWithin(const std::vector<Set>& sets, int set, int ancestor);

}  // namespace velmo_standin
