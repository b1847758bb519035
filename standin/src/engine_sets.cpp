// Set membership, elements by name, ordinal and date.
#include "engine.h"

#include <algorithm>

#include "set_ops.h"

namespace velmo_standin {

namespace {

// Marks erased the entries whose first position holds one of the elements;
// how many.
template <class V>
size_t eraseByFirst(SparseStore<V>& store, const std::vector<int32_t>& elements) {
  store.mergeLog();
  size_t removed = 0;
  for (const int32_t e : elements) removed += store.eraseFirst(e);
  return removed;
}

}  // namespace

// Removes the dropped elements from the set numbered `set` and from every set within it (as
// isWithin reports), erases the entries of non-set identifiers whose range positions or values lie
// in any of those sets, and bumps each identifier it changes. When the set has no superset, the
// element names are removed from its names table as well.
void Engine::removeElements(Project& p, int set, std::span<const int32_t> dropped) {
  // Each element once; more than one are marked by number, a bit each (the
  // marks are cleared at the end, so that the work follows the elements and
  // not the set's size).
  const bool marked = dropped.size() > 1;
  // Element e has its mark in word e >> 6 of dropMarks, at bit e & 63; for example, element 130 is
  // bit 2 of word 2.
  const auto markOf = [&](size_t e) -> uint64_t& { return dropMarks[e >> 6]; };
  dropList.clear();
  for (const int32_t e : dropped) {
    if (marked) {
      // Grows the mark words to cover e, to at least double their count; the new words start at
      // zero.
      if (size_t(e) >> 6 >= dropMarks.size()) dropMarks.resize(std::max((size_t(e) >> 6) + 1, dropMarks.size() * 2), 0);
      const uint64_t bit = uint64_t(1) << (e & 63);
      // A repeated element is already marked, so it is skipped and dropList holds each element
      // once.
      if ((markOf(size_t(e)) & bit) != 0) continue;
      markOf(size_t(e)) |= bit;
    }
    dropList.push_back(e);
  }
  // With a single element no marks are kept; `only` holds it. It is 0 when the list is empty, so
  // nothing then counts as dropped.
  const double only = marked || dropList.empty() ? 0 : dropList[0];
  // A value names a dropped element by its whole part.
  const auto isDropped = [&](double e) {
    // For example, with only = 5 the values 5.0 and 5.7 match but 6.0 does not; an element below 1
    // never matches.
    if (!marked) return e >= only && e < only + 1 && only >= 1;
    // The range test comes first so that markOf never indexes past dropMarks.
    return e >= 1 && e < double(dropMarks.size() * 64) && (markOf(size_t(e)) >> (size_t(e) & 63) & 1) != 0;
  };
  std::vector<uint8_t>& affected = affectedSets;
  // Every affected set is found before anything is erased, and the later steps test these flags
  // rather than the sets.
  affected.assign(p.sets.size(), 0);
  for (size_t s = 0; s < p.sets.size(); ++s) affected[s] = isWithin(p.sets, static_cast<int>(s), set);
  for (size_t s = 0; s < p.sets.size(); ++s) {
    if (!affected[s]) continue;
    if (p.sets[s].members.eraseAll(dropList)) bump(*p.idents[p.sets[s].ident]);
  }
  Set& root = p.sets[set];
  // Names belong to the set without a superset, so only there are they removed.
  if (root.superset < 0) {
    for (const int32_t e : dropList) {
      if (size_t(e) < root.names.size() && !root.names[e].empty()) root.names.remove(e);
    }
  }
  for (auto& ident : p.idents) {
    // Set-like identifiers keep their data as set members, which the loop above has already
    // handled.
    if (ident->setLike()) continue;
    int positions[kMaxDimension];
    int hit = 0;
    // positions collects the range positions whose set is affected, and hit counts them.
    for (size_t k = 0; k < ident->rangeSets.size(); ++k) {
      if (affected[ident->rangeSets[k]]) positions[hit++] = static_cast<int>(k);
    }
    // The identifier's values are elements of an affected set, so entries whose value is a dropped
    // element must go too.
    const bool rangeHit = ident->elementRange >= 0 && affected[ident->elementRange];
    if (hit == 0 && !rangeHit) continue;
    size_t removed = 0;
    if (hit == 1 && positions[0] == 0 && !rangeHit) {
      // Entries are ordered by their first position: each element's lie together.
      removed = ident->storage == storage::String ? eraseByFirst(ident->texts, dropList)
                                                  : eraseByFirst(ident->numbers, dropList);
    } else {
      // Only the affected positions are tested; the other positions cannot hold a dropped element.
      const auto tupleHit = [&](const int32_t* t) {
        for (int k = 0; k < hit; ++k) {
          if (isDropped(t[positions[k]])) return true;
        }
        return false;
      };
      if (ident->storage == storage::String) {
        removed = ident->texts.eraseIf([&](const int32_t* t, const std::string&) { return tupleHit(t); });
      } else {
        // Numbers are tested by their tuple and, when the value range is affected, by the stored
        // value.
        removed = ident->numbers.eraseIf(
            [&](const int32_t* t, double v) { return tupleHit(t) || (rangeHit && isDropped(v)); });
      }
    }
    if (removed != 0) bump(*ident);
  }
  // Only the words of the dropped elements are cleared, which leaves the mark words all zero for
  // the next call.
  if (marked) {
    for (const int32_t e : dropList) markOf(size_t(e)) = 0;
  }
}


int Engine::notInSet(int element, const std::string& set) {
  return fail(code::InvalidElement, "Element " + std::to_string(element) + " is not in set " + quoted(set), "set");
}

// Looks the name up in the root set's names table, then requires that the element belong to s. A
// find result of 0 means the name is unknown. Returns 1 on success.
int Engine::findElement(const Project& p, const Set& s, std::string_view name, int32_t* element) {
  const int32_t e = p.sets[s.root].names.find(name);
  if (e == 0 || !s.has(e)) {
    return fail(code::UnknownElement, "Element " + quoted(name) + " is not in set " + quoted(p.idents[s.ident]->name), "set");
  }
  *element = e;
  return 1;
}

// Mode 0 only looks the element up in s. Mode 1 finds the name in the root set, or adds it there.
// A found element is returned even if it is not in s, and adding does not make it a member of s.
int Engine::elementNumberIn(Project& p, Set& s, std::string_view name, int mode, int32_t* element, int* created) {
  if (mode == 0) return findElement(p, s, name, element);
  if (mode != 1) return fail(code::BadArgument, "SetElementNumber: mode must be 0 or 1", "set");
  Set& root = p.sets[s.root];
  uint32_t hash = 0;
  if (const int32_t e = root.names.find(name, hash); e != 0) {
    *element = e;
    return 1;
  }
  if (root.calendar != nullptr) {
    return fail(code::FixedElements,
                "Cannot add element " + quoted(name) + " to calendar " + quoted(p.idents[root.ident]->name), "set");
  }
  if (name.empty()) return fail(code::BadArgument, "Element names cannot be empty", "set");
  *element = newElement(root, name, hash);
  bump(*p.idents[root.ident]);
  // created is set to 1 only when a new element was made.
  if (created != nullptr) *created = 1;
  return 1;
}

int Engine::setElementNumber(int set, std::string_view name, int mode, int* element, int* created) {
  // The outputs are zeroed first, so they read 0 after any failure, including a bad handle.
  if (element != nullptr) *element = 0;
  if (created != nullptr) *created = 0;
  return onSet(set, [&](SetAt& at) {
    if (element == nullptr) return fail(code::BadArgument, "SetElementNumber: the element output is null", "set");
    return elementNumberIn(at.project, at.set, name, mode, element, created);
  });
}

int Engine::setAddElement(int set, std::string_view name, int* element) {
  if (element != nullptr) *element = 0;
  return onSet(set, [&](SetAt& at) {
    int32_t e = 0;
    if (const int status = elementNumberIn(at.project, at.set, name, 1, &e, nullptr); status != 1) return status;
    // The element is made or found in the root set, then added to the handle's set through
    // addRecursive.
    addRecursive(at.project, at.number, e);
    if (element != nullptr) *element = e;
    return 1;
  });
}

int Engine::setAddElements(int set, int count, const int* elements, bool recursive) {
  return onSet(set, [&](SetAt& at) {
    if (count < 0 || (count > 0 && elements == nullptr)) {
      return fail(code::BadArgument, "Invalid element count or array", "set");
    }
    Project& p = at.project;
    Set& s = at.set;
    const Set& root = p.sets[s.root];
    // Into a root set both kinds of addition only set members.
    const bool chain = recursive && s.superset >= 0;
    for (int i = 0; i < count; ++i) {
      const int32_t e = elements[i];
      // Elements are handled in order, so those before a failing one stay added.
      if (!root.has(e)) return notInSet(e, p.idents[root.ident]->name);
      if (chain) {
        addRecursive(p, at.number, e);
        continue;
      }
      if (!recursive && s.superset >= 0 && !p.sets[s.superset].has(e)) {
        return fail(code::FixedElements, "Element " + quoted(root.names[e]) + " is not in " +
                                             quoted(p.idents[p.sets[s.superset].ident]->name) + ", the superset of " +
                                             quoted(at.name()), "set");
      }
      // bump runs only when insert reports a new member.
      if (s.members.insert(e)) bump(*p.idents[s.ident]);
    }
    return 1;
  });
}

int Engine::setDeleteElements(int set, int count, const int* elements) {
  return onSet(set, [&](SetAt& at) {
    if (count < 0 || (count > 0 && elements == nullptr)) {
      return fail(code::BadArgument, "Invalid element count or array", "set");
    }
    if (at.set.calendar != nullptr) {
      return fail(code::FixedElements, "Cannot delete elements of calendar " + quoted(at.name()), "set");
    }
    // Every element is checked before any is removed, so one bad element leaves the set unchanged.
    for (int i = 0; i < count; ++i) {
      if (!at.set.has(elements[i])) return notInSet(elements[i], at.name());
    }
    if (count > 0) removeElements(at.project, at.number, std::span<const int32_t>(elements, size_t(count)));
    return 1;
  });
}

int Engine::setRenameElement(int set, int element, std::string_view name) {
  return onSet(set, [&](SetAt& at) {
    Project& p = at.project;
    Set& root = p.sets[at.set.root];
    if (root.calendar != nullptr) {
      return fail(code::FixedElements, "Cannot rename elements of calendar " + quoted(p.idents[root.ident]->name), "set");
    }
    if (!at.set.has(element)) return notInSet(element, at.name());
    if (name.empty()) return fail(code::BadArgument, "Element names cannot be empty", "set");
    // Renaming an element to its own name succeeds without a change; a name held by another
    // element is refused.
    if (const int32_t other = root.names.find(name); other != 0) {
      if (other == element) return 1;
      return fail(code::DuplicateName,
                  "Element " + quoted(name) + " already exists in set " + quoted(p.idents[root.ident]->name), "set");
    }
    root.names.rename(element, std::string(name));
    bump(*p.idents[root.ident]);
    return 1;
  });
}

int Engine::setElementToOrdinal(int set, int element, int* ordinal) {
  if (ordinal != nullptr) *ordinal = 0;
  return onSet(set, [&](SetAt& at) {
    // ordinalOf gives 0 for a non-member; ordinals start at 1.
    const int32_t o = at.set.members.ordinalOf(element);
    if (o == 0) return notInSet(element, at.name());
    if (ordinal == nullptr) return fail(code::BadArgument, "SetElementToOrdinal: the output is null", "set");
    *ordinal = o;
    return 1;
  });
}

int Engine::setElementToName(int set, int element, std::string_view& name) {
  return onSet(set, [&](SetAt& at) {
    const Set& root = at.project.sets[at.set.root];
    // Membership is checked against the root set, not the handle's set.
    if (!root.has(element)) return notInSet(element, at.project.idents[root.ident]->name);
    name = root.names[element];
    return 1;
  });
}

int Engine::setOrdinalToElement(int set, int ordinal, int* element) {
  if (element != nullptr) *element = 0;
  return onSet(set, [&](SetAt& at) {
    const Members& members = at.set.members;
    // Ordinals run from 1 to the member count, and members.at takes the same 1-based ordinal.
    if (ordinal < 1 || size_t(ordinal) > members.size()) {
      return fail(code::BadOrdinal, "Ordinal " + std::to_string(ordinal) + " is out of range 1.." +
                                        std::to_string(members.size()) + " of set " + quoted(at.name()), "set");
    }
    if (element == nullptr) return fail(code::BadArgument, "SetOrdinalToElement: the output is null", "set");
    *element = members.at(size_t(ordinal));
    return 1;
  });
}

int Engine::setNameToElement(int set, std::string_view name, int* element) {
  if (element != nullptr) *element = 0;
  return onSet(set, [&](SetAt& at) {
    int32_t e = 0;
    if (const int status = findElement(at.project, at.set, name, &e); status != 1) return status;
    if (element == nullptr) return fail(code::BadArgument, "The element output is null", "set");
    *element = e;
    return 1;
  });
}

int Engine::setIsCalendar(int set) {
  // A flag, not a status: a handle that names no set is no calendar.
  Handle* h = nullptr;
  Set* s = setOfHandle(set, &h);
  // Returns 0 rather than a failure status, both for a bad handle and for a non-calendar.
  return s != nullptr && h->project->sets[s->root].calendar != nullptr ? 1 : 0;
}

int Engine::setElementToDate(int set, int element, DateTime& date) {
  return onSet(set, [&](SetAt& at) {
    const Calendar* cal = at.calendar();
    if (cal == nullptr) return fail(code::NotCalendar, quoted(identName(at.handle)) + " is not a calendar", "set");
    if (!at.set.has(element)) return notInSet(element, identName(at.handle));
    // Element e starts (e - 1) steps after begin; for example, with step 86400, element 3 maps to
    // begin + 172800 seconds.
    date = fromSeconds(cal->begin + int64_t(element - 1) * cal->step);
    return 1;
  });
}

int Engine::setDateToElement(int set, const DateTime& date, int* element) {
  if (element != nullptr) *element = 0;
  return onSet(set, [&](SetAt& at) {
    const Calendar* cal = at.calendar();
    if (cal == nullptr) return fail(code::NotCalendar, quoted(identName(at.handle)) + " is not a calendar", "set");
    if (!isValid(date)) return fail(code::BadDate, "Invalid date " + formatMoment(date), "set");
    const int64_t t = toSeconds(date) - cal->begin;
    // Times before begin get slot 0 and are refused. For example, with step 3600, t = 7200 gives
    // slot 3 and t = 7199 gives slot 2.
    const int64_t slot = t >= 0 ? t / cal->step + 1 : 0;
    // The slot must lie within the calendar and also belong to the handle's set.
    if (slot < 1 || slot > cal->slots || !at.set.has(static_cast<int32_t>(slot))) {
      return fail(code::OutsideCalendar, formatMoment(date) + " is outside calendar " + quoted(identName(at.handle)),
                  "set");
    }
    if (element == nullptr) return fail(code::BadArgument, "SetDateToElement: the output is null", "set");
    *element = static_cast<int32_t>(slot);
    return 1;
  });
}

}  // namespace velmo_standin
