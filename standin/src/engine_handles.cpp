// Identifier and procedure handles: creation, lookup, deletion, and the
// identifier attributes read through them.
#include "engine.h"

#include <algorithm>
#include <limits>

#include "hooks.h"

namespace velmo_standin {

// The output is zeroed first, so a failure leaves 0. A new handle starts unrestricted, with full
// and sliced both equal to the identifier's dimension, every position free in order, and no domain
// sets.
Handle* Engine::newHandle(Project& project, bool procedure, int target, int flags, int* number) {
  *number = 0;
  // Numbers only grow, so the last one handed out is INT_MAX - 1; after that every creation fails.
  if (nextHandle == std::numeric_limits<int>::max()) {
    fail(code::NumbersExhausted, "No handle numbers left", procedure ? "procedure" : "identifier");
    return nullptr;
  }
  Handle h;
  h.project = &project;
  h.procedure = procedure;
  h.target = target;
  h.flags = flags;
  if (!procedure) {
    const Identifier& id = *project.idents[target];
    h.full = h.sliced = id.dimension();
    if (id.setLike()) h.set = &project.sets[size_t(id.set)];
    for (int k = 0; k < h.full; ++k) {
      h.domain[k] = -1;
      h.freePositions[k] = k;
    }
  }
  *number = nextHandle++;
  // unordered_map nodes keep their address across rehashing, so this pointer stays valid until the
  // handle is erased; attributeDomain relies on that while it adds handles.
  return &handles.emplace(*number, h).first->second;
}

// Gives 1, or the error code from newHandle when the numbers are used up.
int Engine::setHandle(Project& project, int set, int* number) {
  return newHandle(project, false, project.sets[set].ident, 0, number) != nullptr ? 1 : last_error.code;
}

// This is the out-of-line path of identifierHandle, reached on a missing record, a procedure
// handle, or any armed hook. A valid handle still goes through injected, so a hook can fail calls
// on it by the identifier's name.
Handle* Engine::checkedIdentifierHandle(Handle* record, int handle) {
  if (record == nullptr || record->procedure) {
    fail(code::InvalidHandle, "Invalid identifier handle " + std::to_string(handle), "identifier");
    return nullptr;
  }
  Handle& h = *record;
  if (injected(identName(h))) return nullptr;
  return &h;
}

Handle* Engine::procedureHandle(int handle) {
  Handle* record = handleRecord(handle);
  if (record == nullptr || !record->procedure) {
    fail(code::InvalidProcedure, "Invalid procedure handle " + std::to_string(handle), "procedure");
    return nullptr;
  }
  Handle& h = *record;
  // The hook target for a procedure handle is the procedure's name.
  if (injected(h.project->procedures[h.target].name)) return nullptr;
  return &h;
}

Set* Engine::notASet(const Identifier& id) {
  fail(code::WrongIdentifier, quoted(id.name) + " is not a set", "set");
  return nullptr;
}

// The checks run in order: the output pointer, the current project, a hook on the name, the node
// lookup, whether the node carries an identifier, and an index with no range set. Only the
// identity permutation is accepted.
int Engine::handleCreate(std::string_view name, const int* domain, const int* slicing, const int* permutation,
                         int flags, int* handle) {
  if (handle == nullptr) return fail(code::BadArgument, "IdentifierHandleCreate: the handle output is null", "identifier");
  *handle = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  const auto it = p->nodeByName.find(std::string(name));
  if (it == p->nodeByName.end()) return fail(code::UnknownIdentifier, "Unknown identifier " + quoted(name), "identifier");
  const Node& n = p->nodes[it->second];
  if (n.ident < 0) {
    return fail(code::NoData, quoted(name) + " is a " + typeName(n.type) + " node and has no data", "identifier");
  }
  const Identifier& id = *p->idents[n.ident];
  if (id.type == ident_type::Index && id.set < 0) {
    return fail(code::NoData, quoted(name) + " is an index with an empty range and has no data", "identifier");
  }
  const int dim = id.dimension();
  if (permutation != nullptr) {
    for (int k = 0; k < dim; ++k) {
      if (permutation[k] != k) return fail(code::NotSupported, "Permuted handles are not supported by this runtime");
    }
  }
  // The positions are checked into a local record first, so that a rejected domain or slicing
  // allocates no handle number.
  Handle made;
  int free = 0;
  for (int k = 0; k < dim; ++k) {
    // A set or index uses its own set at every position; any other identifier uses its declared
    // range set for position k.
    const int positionSet = id.setLike() ? id.set : id.rangeSets[k];
    made.domain[k] = -1;
    // A domain handle of 0 means no domain. Any other must resolve to a set in the same project
    // with the same root as the position's set; its set number is stored.
    if (domain != nullptr && domain[k] != 0) {
      const int status = onSet(domain[k], [&](SetAt& at) {
        if (&at.project != p || at.set.root != p->sets[positionSet].root) {
          return fail(code::BadArgument, "Domain handle " + std::to_string(domain[k]) + " does not fit position " +
                                             std::to_string(k + 1) + " of " + quoted(name), "identifier");
        }
        made.domain[k] = at.number;
        return 1;
      });
      if (status != 1) return status;
    }
    made.slicing[k] = slicing != nullptr ? slicing[k] : 0;
    // A nonzero slicing fixes the position to that element, which must be a member of the
    // position's set. Zero leaves the position free. For example, dimension 3 with slicing {0, 7,
    // 0} gives freePositions {0, 2} and sliced 2.
    if (made.slicing[k] != 0) {
      if (id.setLike()) return fail(code::BadArgument, "Set and index handles cannot be sliced", "identifier");
      if (!p->sets[positionSet].has(made.slicing[k])) {
        return fail(code::OutsideDomain, "Slicing element " + std::to_string(made.slicing[k]) + " is outside the domain of " +
                                             quoted(name), "identifier");
      }
    } else {
      made.freePositions[free++] = k;
    }
    // identifierEmpty reads this flag to choose between clearing all entries and erasing them one
    // by one.
    made.restricted = made.restricted || made.domain[k] >= 0 || made.slicing[k] != 0;
  }
  Handle* h = newHandle(*p, false, n.ident, flags, handle);
  if (h == nullptr) return last_error.code;
  std::copy_n(made.slicing, dim, h->slicing);
  std::copy_n(made.domain, dim, h->domain);
  std::copy_n(made.freePositions, free, h->freePositions);
  h->sliced = free;
  h->restricted = made.restricted;
  return 1;
}

int Engine::release(int handle, Handle* h) {
  if (h == nullptr) return last_error.code;
  // The lookup cache is cleared because it may point at the record being erased.
  lastHandle = nullptr;
  handles.erase(handle);
  return 1;
}

// Resolution goes through identifierHandle, so a procedure handle is refused here and an armed
// hook can fail the deletion.
int Engine::handleDelete(int handle) { return release(handle, identifierHandle(handle)); }

int Engine::touch(int handle) { return identifierHandle(handle) != nullptr ? 1 : last_error.code; }

int Engine::dataVersionOf(Handle& h) {
  const Identifier& id = *identifierOf(h);
  // For a set or an index, the version is that of the identifier owning id.set, so an index
  // reports its range set's version.
  return id.setLike() ? h.project->idents[h.project->sets[id.set].ident]->version : id.version;
}

int Engine::dataVersion(int handle, int* version) {
  return answer(identifierHandle(handle), version, [&](Handle& h) { return dataVersionOf(h); });
}

// A tuple is visible when each sliced position equals the slicing element and each domain-limited
// position is a member of that domain set.
bool Engine::visible(const Handle& h, const int32_t* full) const {
  for (int k = 0; k < h.full; ++k) {
    if (h.slicing[k] != 0 && full[k] != h.slicing[k]) return false;
    if (h.domain[k] >= 0 && !h.project->sets[h.domain[k]].has(full[k])) return false;
  }
  return true;
}

int Engine::identifierEmpty(int handle) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  Project& p = *h->project;
  Identifier& id = *identifierOf(*h);
  // An index's values follow its range set, so it cannot be emptied directly.
  if (id.type == ident_type::Index) {
    return fail(code::WrongIdentifier, "Cannot empty index " + quoted(id.name) + ": empty its range set", "identifier");
  }
  if (id.setLike()) {
    Set& s = p.sets[id.set];
    if (s.calendar != nullptr) return fail(code::FixedElements, "Cannot empty calendar " + quoted(id.name), "set");
    std::vector<int32_t> drop;
    // Members are collected before removeElements runs, which keeps the set from changing during
    // forEach. With a domain, only members inside it are removed.
    s.members.forEach([&](int32_t e) {
      if (h->domain[0] < 0 || p.sets[h->domain[0]].has(e)) drop.push_back(e);
    });
    removeElements(p, id.set, drop);
    bump(id);
    return 1;
  }
  // Each branch ends with a version bump, so that a reader's saved cursor is found again from its
  // last entry.
  if (!h->restricted) {
    id.numbers.clear();
    id.texts.clear();
  } else {
    id.numbers.eraseIf([&](const int32_t* t, double) { return visible(*h, t); });
    id.texts.eraseIf([&](const int32_t* t, const std::string&) { return visible(*h, t); });
  }
  bump(id);
  return 1;
}

int Engine::attributeName(int handle, std::string& name) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  name = identName(*h);
  return 1;
}

int Engine::attributeType(int handle, int* type) {
  return answer(identifierHandle(handle), type, [&](Handle& h) { return identifierOf(h)->type; });
}

int Engine::attributeStorage(int handle, int* storageCode) {
  return answer(identifierHandle(handle), storageCode, [&](Handle& h) { return identifierOf(h)->storage; });
}

int Engine::attributeDimension(int handle, int* full, int* sliced) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (full != nullptr) *full = h->full;
  if (sliced != nullptr) *sliced = h->sliced;
  return 1;
}

int Engine::attributeDomain(int handle, DomainKind kind, int* out) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  // A null output is accepted only for a scalar, which has full 0 and writes nothing.
  if (out == nullptr && h->full > 0) return fail(code::BadArgument, "The domain output is null");
  Project& p = *h->project;
  const Identifier& id = *identifierOf(*h);
  // h stays valid while handles are added: records do not move.
  for (int k = 0; k < h->full; ++k) {
    // For a set-like identifier the position set is its root, so Root and Declaration give the
    // same set.
    const int positionSet = id.setLike() ? p.sets[id.set].root : id.rangeSets[k];
    int status = 1;
    // Each case creates one new handle per position. Declaration gives a handle on the declared
    // index identifier for ordinary identifiers, and Call uses the handle's domain set when one
    // was given.
    switch (kind) {
      case DomainKind::Root:
        status = setHandle(p, p.sets[positionSet].root, &out[k]);
        break;
      case DomainKind::Declaration:
        status = id.setLike() ? setHandle(p, positionSet, &out[k])
                 : newHandle(p, false, id.indices[k], 0, &out[k]) != nullptr ? 1
                                                                             : last_error.code;
        break;
      case DomainKind::Call:
        status = setHandle(p, h->domain[k] >= 0 ? h->domain[k] : positionSet, &out[k]);
        break;
    }
    if (status != 1) return status;
  }
  return 1;
}

int Engine::attributeSlicing(int handle, int* slicing) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (slicing == nullptr && h->full > 0) return fail(code::BadArgument, "AttributeSlicing: the output is null");
  // Free positions read back as 0.
  std::copy_n(h->slicing, h->full, slicing);
  return 1;
}

int Engine::attributePermutation(int handle, int* permutation) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  if (permutation == nullptr && h->full > 0) return fail(code::BadArgument, "AttributePermutation: the output is null");
  // This is always the identity, since handleCreate refuses any other permutation.
  for (int k = 0; k < h->full; ++k) permutation[k] = k;
  return 1;
}

int Engine::attributeFlagsSet(int handle, int flags) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  h->flags = flags;
  return 1;
}

int Engine::attributeFlagsGet(int handle, int* flags) {
  return answer(identifierHandle(handle), flags, [](Handle& h) { return h.flags; });
}

int Engine::attributeElementRange(int handle, int* rangeHandle) {
  // Zeroed first, so every failure below leaves 0.
  if (rangeHandle != nullptr) *rangeHandle = 0;
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  if (id.elementRange < 0) return fail(code::NoElementRange, quoted(id.name) + " has no element range", "identifier");
  if (rangeHandle == nullptr) return fail(code::BadArgument, "AttributeElementRange: the output is null");
  return setHandle(*h->project, id.elementRange, rangeHandle);
}

int Engine::attributeSubsetOf(int handle, int* superset) {
  if (superset != nullptr) *superset = 0;
  return onSet(handle, [&](SetAt& at) {
    // A superset below 0 marks a root set.
    if (at.set.superset < 0) return fail(code::WrongIdentifier, quoted(at.name()) + " is a root set", "set");
    if (superset == nullptr) return fail(code::BadArgument, "AttributeSubsetOf: the output is null");
    return setHandle(at.project, at.set.superset, superset);
  });
}

int Engine::unitGet(int handle, std::string& unit) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  // The unit lives on the identifier's node, so every handle on that identifier sees the same
  // unit.
  unit = h->project->nodes[identifierOf(*h)->node].unit;
  return 1;
}

int Engine::unitSet(int handle, std::string_view unit) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  if (id.type != ident_type::Parameter && id.type != ident_type::Variable) {
    return fail(code::WrongIdentifier, quoted(id.name) + " has no unit", "identifier");
  }
  // Setting it changes the unit for every handle on this identifier.
  h->project->nodes[id.node].unit = std::string(unit);
  return 1;
}

int Engine::setCalendarConvention(int handle, std::string_view convention) {
  return onSet(handle, [&](SetAt& at) {
    if (at.calendar() == nullptr) return fail(code::NotCalendar, quoted(identName(at.handle)) + " is not a calendar", "set");
    // The convention is kept on this handle only; other handles on the same calendar keep their
    // own.
    at.handle.hasConvention = true;
    at.handle.convention = std::string(convention);
    return 1;
  });
}

int Engine::attributeDefault(int handle, double* number, std::string* text, bool* isText) {
  Handle* h = identifierHandle(handle);
  if (h == nullptr) return last_error.code;
  const Identifier& id = *identifierOf(*h);
  *isText = id.storage == storage::String;
  if (*isText) *text = id.defaultText;
  else *number = id.defaultNumber;
  return 1;
}

}  // namespace velmo_standin
