// The value operations that read and write value cells: templates over the
// text unit of the entry point.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine.h"
#include "records.h"

namespace velmo_standin {

// Reads up to *count entries after the handle's cursor (search: at or after
// the given tuple) into tuples and value cells.
template <class C>
int Engine::valueNextMulti(int handle, int* count, int* tuples, ValueRecord<C>* values, bool search) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) {
    if (count != nullptr) *count = 0;
    return last_error.code;
  }
  // *count gives the room on entry and the number read on exit. It is zeroed before the later
  // checks, so every failure after this point reports 0.
  if (count == nullptr || *count <= 0) return fail(code::BadArgument, "The value count must be positive", "value");
  const int room = *count;
  *count = 0;
  // tuples may be null only when the handle has no free positions.
  if (values == nullptr || (tuples == nullptr && h->sliced > 0)) return fail(code::BadArgument, "Null tuple or value array", "value");
  Project& p = *h->project;
  Identifier& id = *identifierOf(*h);
  // A saved cursor is trusted only while the data version still matches.
  const int version = dataVersionOf(*h);
  int32_t from[kMaxDimension];
  if (search) expandTuple(*h, tuples, from);

  const int sliced = h->sliced;
  int n = 0;
  // Entries of a set are its elements, each with the value 1; its reading
  // positions are element numbers (kEnd past the last).
  if (id.setLike()) {
    const Members& members = p.sets[id.set].members;
    constexpr size_t kEnd = size_t(1) << 31;
    // Gives the first member at or after e, or kEnd when there is none (from returns 0 then).
    const auto first = [&](size_t e) -> size_t {
      const int32_t m = e < kEnd ? members.from(static_cast<int32_t>(e)) : 0;
      return m != 0 ? size_t(m) : kEnd;
    };
    // A search starts at the given element, at least 1. A fresh read starts at the first member.
    // An unchanged version resumes at the saved cursor; otherwise reading resumes after the last
    // element read.
    size_t pos = search ? first(size_t(std::max(from[0], 1)))
                 : !h->started ? first(1)
                 : h->cursorVersion == version ? h->cursor
                                               : first(size_t(h->last[0]) + 1);
    int32_t lastElement = 0;
    for (; pos < kEnd && n < room; pos = first(pos + 1)) {
      const auto e = static_cast<int32_t>(pos);
      if (h->restricted && !visible(*h, &e)) continue;
      // The element is taken as a one-element tuple, so freePositions index into it.
      for (int i = 0; i < sliced; ++i) tuples[n * sliced + i] = (&e)[h->freePositions[i]];
      values[n].d = 0;
      values[n].i = 1;
      lastElement = e;
      ++n;
    }
    h->cursorVersion = version;
    h->cursor = pos;
    h->started = true;
    if (n == 0) {
      // A failed search moves the cursor to the end, so the next plain read also ends.
      if (search) h->cursor = kEnd;
      return fail(code::EndOfValues, "No more values for " + std::string("'") + id.name + "'", "value");
    }
    h->last[0] = lastElement;
    *count = n;
    return 1;
  }

  // Normalising comes before size, key and bound are used.
  if (id.storage == storage::String) id.texts.normalise();
  else id.numbers.normalise();
  const size_t size = id.storage == storage::String ? id.texts.size() : id.numbers.size();
  const auto keyAt = [&](size_t i) -> const int32_t* {
    return id.storage == storage::String ? id.texts.key(i) : id.numbers.key(i);
  };
  const auto boundOf = [&](const int32_t* t, bool after) -> size_t {
    if (id.storage == storage::String) return after ? id.texts.upperBound(t) : id.texts.lowerBound(t);
    return after ? id.numbers.upperBound(t) : id.numbers.lowerBound(t);
  };
  // Same choice as for sets: lowerBound of the searched tuple, 0, the saved cursor, or upperBound
  // of the last key read once the data have changed.
  size_t pos = search ? boundOf(from, false)
               : !h->started ? 0
               : h->cursorVersion == version ? h->cursor
                                             : boundOf(h->last, true);

  const int full = h->full;
  const int32_t* lastKey = nullptr;
  for (; pos < size && n < room; ++pos) {
    const int32_t* key = keyAt(pos);
    if (h->restricted && !visible(*h, key)) continue;
    for (int i = 0; i < sliced; ++i) tuples[n * sliced + i] = key[h->freePositions[i]];
    ValueRecord<C>& cell = values[n];
    if (id.storage == storage::String) {
      // A failed text copy returns at once: *count stays 0 and the cursor is not moved.
      if (const int status = writeRecord(&cell.s, id.texts.value(pos)); status != 1) return status;
    } else if (id.storage == storage::Double) {
      cell.d = id.numbers.value(pos);
    } else {
      cell.d = 0;
      // Integer storage hands back the stored double cut to int32_t in i, with d zeroed.
      cell.i = static_cast<int32_t>(id.numbers.value(pos));
    }
    lastKey = key;
    ++n;
  }
  h->cursorVersion = version;
  h->cursor = pos;
  if (n == 0) {
    h->started = true;
    if (search) h->cursor = size;
    return fail(code::EndOfValues, "No more values for " + std::string("'") + id.name + "'", "value");
  }
  h->started = true;
  // The full key of the last entry read is kept, to resume after it if the data change.
  std::copy_n(lastKey, full, h->last);
  *count = n;
  return 1;
}

// An absent entry gives NoValue, not the identifier's default. A set answers 1 for a member.
template <class C>
int Engine::valueRetrieve(int handle, const int* tuple, ValueRecord<C>* value) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (value == nullptr || (tuple == nullptr && h->sliced > 0)) return fail(code::BadArgument, "Null tuple or value", "value");
  Identifier& id = *identifierOf(*h);
  int32_t full[kMaxDimension];
  expandTuple(*h, tuple, full);
  if (outsideDomain(*h, full) != 0) return last_error.code;
  const auto noValue = [&] {
    return fail(code::NoValue, "No value stored for '" + id.name + "' at " + tupleText(full, h->full), "value");
  };
  if (id.setLike()) {
    if (!h->project->sets[id.set].has(full[0])) return noValue();
    value->d = 0;
    value->i = 1;
    return 1;
  }
  if (id.storage == storage::String) {
    id.texts.normalise();
    const std::string* text = id.texts.find(full);
    return text != nullptr ? writeRecord(&value->s, *text) : noValue();
  }
  id.numbers.normalise();
  const double* x = id.numbers.find(full);
  if (x == nullptr) return noValue();
  if (id.storage == storage::Double) {
    value->d = *x;
  } else {
    value->d = 0;
    value->i = static_cast<int32_t>(*x);
  }
  return 1;
}

// Assigns count entries in order, stopping at the first that fails.
template <class C>
int Engine::valueAssignMulti(int handle, int count, const int* tuples, const ValueRecord<C>* values, bool single) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (count < 0 || (count > 0 && (values == nullptr || (tuples == nullptr && h->sliced > 0)))) {
    return fail(code::BadArgument, "Invalid count, or null tuple or value array", "value");
  }
  Project& p = *h->project;
  Identifier& id = *identifierOf(*h);
  const int sliced = h->sliced;
  // The set each position's element must belong to.
  const Set* sets[kMaxDimension];
  // Each position's set is fixed once, before the loop.
  for (int k = 0; k < h->full; ++k) sets[k] = id.setLike() ? &p.sets[p.sets[id.set].root] : &p.sets[id.rangeSets[k]];
  int32_t full[kMaxDimension];
  std::string& text = textScratch;
  const auto where = [&](int i) { return single ? std::string() : " (entry " + std::to_string(i + 1) + ")"; };
  int status = 1;
  int i = 0;
  for (; i < count; ++i) {
    // Entry i's free elements start at tuples + i * sliced.
    expandTuple(*h, tuples != nullptr ? tuples + size_t(i) * sliced : nullptr, full);
    bool inside = true;
    for (int k = 0; k < h->full && inside; ++k) {
      inside = sets[k]->has(full[k]) && (h->domain[k] < 0 || p.sets[h->domain[k]].has(full[k]));
    }
    if (!inside) {
      status = fail(code::OutsideDomain,
                    "Tuple " + tupleText(full, h->full) + " is outside the domain of '" + id.name + "'" + where(i), "value");
      break;
    }
    const ValueRecord<C>& cell = values[i];
    if (id.setLike()) {
      const int set = id.set;
      // For a set, value 1 adds the element and 0 removes it; any other value is refused. Removal
      // is refused for a calendar.
      if (cell.i == 1) {
        addRecursive(p, set, full[0]);
      } else if (cell.i == 0) {
        if (p.sets[set].calendar != nullptr) {
          status = fail(code::FixedElements, "Cannot remove elements of calendar '" + id.name + "'" + where(i), "value");
          break;
        }
        removeElements(p, set, std::span<const int32_t>(full, 1));
      } else {
        status = fail(code::BadValue, "Value " + std::to_string(cell.i) + " is not valid for set '" + id.name + "'" + where(i),
                      "value");
        break;
      }
      continue;
    }
    switch (id.storage) {
      case storage::Double:
        assignNumber(id, full, cell.d);
        continue;
      case storage::String:
        // {0, null} is the empty text (the converting interfaces pass an
        // empty text so); a null text with a length is refused.
        if (cell.s.text != nullptr) {
          status = readText(cell.s.text, text);
          // This break, like those below in the switch, leaves only the switch; the break after
          // the switch then ends the loop.
          if (status != 1) break;
        } else if (cell.s.length == 0) {
          text.clear();
        } else {
          status = fail(code::BadArgument, "A string value has no text" + where(i), "value");
          break;
        }
        // The default text is stored by erasing the entry.
        if (text == id.defaultText) id.texts.erase(full);
        else id.texts.assign(full, text);
        continue;
      case storage::Bool:
        if (cell.i != 0 && cell.i != 1) {
          status = fail(code::BadValue, "Value " + std::to_string(cell.i) + " is not valid for bool identifier '" + id.name +
                                            "'" + where(i), "value");
          break;
        }
        assignNumber(id, full, cell.i);
        continue;
      default:
        // Value 0 is accepted without a check; any other value must be an element of the range
        // set.
        if (id.elementRange >= 0 && cell.i != 0 && !p.sets[id.elementRange].has(cell.i)) {
          status = notInSet(cell.i, p.idents[p.sets[id.elementRange].ident]->name);
          break;
        }
        assignNumber(id, full, cell.i);
        continue;
    }
    break;
  }
  // Entries before a failing one stay assigned, so the identifier is bumped once if any entry was
  // reached. Set-like identifiers are bumped by their own operations.
  if (i > 0 && !id.setLike()) bump(id);
  return status;
}

}  // namespace velmo_standin
