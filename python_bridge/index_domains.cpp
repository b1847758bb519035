/*
 * Loads runtime index domains into each domain's fixed array of handles and checks that several
 * identifiers share one declaration domain. VelmoDomain and its root, declaration, call and range
 * variants reset `failure` and fill `handles` through a runtime query. Every nonzero handle is
 * deleted when the domain loads again or is destroyed. HandleList creates one counted identifier
 * handle per name and deletes them when it goes. getSharedIndexDomain uses a HandleList, reads
 * each identifier's declaration domain handles and turns them into names, which also deletes those
 * handles.
 */
#include "velmo_bridge/index_domains.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "velmo_bridge/text_helpers.h"
#include "velmo_bridge/velmo_exceptions.h"

namespace velmo_bridge {

namespace {

using StringRecord = WideInterface::StringRecord;

// The first n entries of a domain's handle list, never past its room.
int64_t withinRoom(int64_t n) { return std::clamp<int64_t>(n, 0, kDomainRoom); }

// Deletes one handle the account counts; the count shrinks only when the
// runtime deleted it.
void deleteCounted(const HandleAccount& api, int32_t handle) {
  api.handle_error(currentInterface()->IdentifierHandleDelete(handle));
  api.counted(-1);
}

}  // namespace

// Only the first failure is kept: later calls return at once, so code and text keep describing the
// earliest error. lastRuntimeError fills text and returns the code.
void RuntimeFailure::note(WideInterface& runtime) {
  if (failed) return;
  failed = true;
  code = lastRuntimeError(runtime, text);
}

VelmoDomain::~VelmoDomain() { releaseHandles(); }

void VelmoDomain::releaseHandles() noexcept {
  // Every slot, not only the first full_dimension: a failed dimension query
  // leaves that 0 while the domain query may still have made handles.
  try {
    WideInterface* runtime = currentInterface();
    for (int32_t& h : handles) {
      if (h != 0) runtime->IdentifierHandleDelete(h);
      // Zeroing the slot means a second release, such as the destructor after a reload, finds
      // nothing left to delete.
      h = 0;
    }
  } catch (...) {
    // A missing entry point: the handles stay with the runtime.
  }
}

void VelmoDomain::load(int32_t handle) {
  // A zero handle leaves all three dimension fields as they were.
  if (handle == 0) return;
  int32_t first = 0, second = 0;
  noteStatus(currentInterface()->AttributeDimension(handle, &first, &second));
  full_dimension = first;
  sliced_dimension = second;
  // Computed in 64 bits from the two reported values: for example, first 3 and second 2 give
  // sliced_offset 1.
  sliced_offset = int64_t{first} - second;
}

void VelmoDomain::loadSets(int32_t handle, DomainQuery query) {
  // Loaded again after a failed dimension query (sliced_dimension stayed
  // 0): the sets of the first load would otherwise be lost.
  releaseHandles();
  // Cleared before loading, so the recorded failure belongs to this load only.
  failure = RuntimeFailure{};
  // The qualified call always runs the base dimension load. If load were reached through a derived
  // class's version, that version would call loadSets again.
  VelmoDomain::load(handle);
  WideInterface* runtime = currentInterface();
  // The member-function pointer selects the root, declaration or call query, and the runtime
  // writes its handles straight into `handles`. When that status fails, no flags are set.
  if (!noteStatus((runtime->*query)(handle, handles))) return;
  // Only the first sliced_dimension entries get the flag, clamped to the room. For example,
  // sliced_dimension 2 flags handles[0] and handles[1], and a negative value flags none.
  for (int64_t p = 0; p < withinRoom(sliced_dimension); ++p) {
    noteStatus(runtime->AttributeFlagsSet(handles[p], DomainHandleFlag));
  }
}

std::u16string VelmoDomain::elementName(int64_t position, int32_t element) const {
  std::u16string name;
  lookUpName(position, element, name);
  return name;
}

int32_t VelmoDomain::lookUpName(int64_t position, int32_t element, std::u16string& name) const {
  // Cleared first, so the name stays empty when takeName never hands over any text. The caller
  // also gets takeName's status.
  name.clear();
  return takeName(position, element, [&](std::u16string_view units) { name.assign(units); });
}

void VelmoRootDomain::load(int32_t handle) { loadSets(handle, &WideInterface::AttributeRootDomain); }

void VelmoDeclarationDomain::load(int32_t handle) { loadSets(handle, &WideInterface::AttributeDeclarationDomain); }

void VelmoCallDomain::load(int32_t handle) { loadSets(handle, &WideInterface::AttributeCallDomain); }

// A range domain holds at most one handle, in handles[0]. sliced_dimension becomes 1 only when the
// runtime wrote a nonzero handle there.
void VelmoRangeDomain::load(int32_t handle) {
  failure = RuntimeFailure{};
  noteStatus(currentInterface()->AttributeElementRange(handle, &handles[0]));
  if (handles[0] != 0) sliced_dimension = 1;
}

int32_t HandleAccount::identifierFlags() const {
  return extra_handle_flag_ ? (DefaultHandleFlags | ExtraHandleFlag) : DefaultHandleFlags;
}

// A handle is counted and stored only after its creation succeeds. If any creation raises, the
// handles made so far are deleted and the exception goes on, so the list and the account's count
// stay in step.
HandleList::HandleList(HandleAccount api, const std::vector<std::u16string>& names) : api_(api) {
  handles.reserve(names.size());
  try {
    for (const std::u16string& name : names) {
      int32_t handle = 0;
      api_.handle_error(
          currentInterface()->IdentifierHandleCreate(name.c_str(), nullptr, nullptr, api_.identifierFlags(), &handle));
      api_.counted(1);
      handles.push_back(handle);
    }
  } catch (...) {
    release();
    throw;
  }
}

HandleList::~HandleList() { release(); }

// A failed delete is reported and skipped, so every other handle still gets its delete. Clearing
// the list makes a later release, such as the destructor's, do nothing.
void HandleList::release() noexcept {
  for (int32_t handle : handles) {
    if (handle == 0) continue;
    try {
      deleteCounted(api_, handle);
    } catch (const std::exception& e) {
      std::cerr << "Error deleting handle: " << e.what() << '\n';
    } catch (...) {
    }
  }
  handles.clear();
}

// A non-positive first dimension returns an empty list and counts nothing. Otherwise the runtime
// writes into at least kDomainRoom slots, the list is cut to `first` entries, and all `first`
// handles are counted as this call's.
std::vector<int32_t> declarationDomainHandles(HandleAccount api, int32_t handle) {
  WideInterface* runtime = currentInterface();
  int32_t first = 0, second = 0;
  api.handle_error(runtime->AttributeDimension(handle, &first, &second));
  if (first <= 0) return {};
  // The runtime is given the room every domain has, whatever it writes.
  std::vector<int32_t> sets(static_cast<size_t>(std::max(first, kDomainRoom)), 0);
  api.handle_error(runtime->AttributeDeclarationDomain(handle, sets.data()));
  sets.resize(static_cast<size_t>(first));
  api.counted(first);
  return sets;
}

// Every handle is deleted whether or not reading the names failed. The first exception, from a
// read or from a delete, is kept and raised only after all the deletes.
std::vector<std::u16string> domainHandleNames(HandleAccount api, const std::vector<int32_t>& handles) {
  std::vector<std::u16string> names;
  names.reserve(handles.size());
  std::exception_ptr failure;
  try {
    for (int32_t handle : handles) {
      char16_t buffer[kDomainNameUnits] = {};
      StringRecord record{kDomainNameUnits, buffer};
      api.handle_error(currentInterface()->AttributeName(handle, &record));
      names.push_back(recordText(buffer, kDomainNameUnits, record.length));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  for (int32_t handle : handles) {
    try {
      deleteCounted(api, handle);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return names;
}

// Set-like identifiers are skipped. The first other identifier sets indexNames, and each later one
// must give the same names in the same order. If every identifier is skipped, indexNames stays
// empty. The HandleList deletes its handles on return and on a throw.
void getSharedIndexDomain(HandleAccount api, const std::vector<std::u16string>& names,
                          std::vector<std::u16string>& indexNames) {
  const HandleList list(api, names);
  indexNames.clear();
  bool first = true;
  for (size_t i = 0; i < list.handles.size(); ++i) {
    int32_t type = 0;
    api.handle_error(currentInterface()->AttributeType(list.handles[i], &type));
    if (isSetLikeType(type)) continue;
    std::vector<std::u16string> domain = domainHandleNames(api, declarationDomainHandles(api, list.handles[i]));
    if (first) {
      indexNames = std::move(domain);
      first = false;
    } else if (domain != indexNames) {
      throw VelmoPyException(BridgeErrorCode::Bridge, "[getSharedIndexDomain] Identifier " + toUtf8Lenient(names[i]) +
                                                          " has different index domain than the first identifier");
    }
  }
}

}  // namespace velmo_bridge
