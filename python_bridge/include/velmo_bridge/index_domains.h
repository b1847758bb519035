// Index domains: the set handles the runtime hands out for an identifier's
// index positions, held and deleted again by small owner objects; lists of
// freshly created identifier handles; and the index domain that several
// identifiers share. Runtime calls go through the current interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmo_bridge/identifier_info.h"
#include "velmo_bridge/runtime_access.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

// A runtime failure a caller must not take for an answer: the runtime's own
// code and text, read when it happened (the first one counts).
struct RuntimeFailure {
  bool failed = false;
  int32_t code = 0;
  std::u16string text;

  // The runtime's last error as the failure, unless one is noted.
  void note(WideInterface& runtime);
};

// Room every domain gives the runtime: one set handle per index position.
inline constexpr int32_t kDomainRoom = 32;

// Sets and indices: their values are element memberships.
inline bool isSetLikeType(int32_t type) {
  return type == IdentifierType::RootSet || type == IdentifierType::Subset || type == IdentifierType::Index;
}

// Domains never raise for a failed runtime call: what failed stays 0 or "",
// and `failure` tells a caller that must not take that for an answer.
// Callers load a domain while its sliced_dimension is 0, so once, unless
// the dimension query failed; a second load of the set kinds deletes the
// handles of the first.
class VelmoDomain {
 public:
  VelmoDomain() = default;
  // Deletes every set handle it holds.
  virtual ~VelmoDomain();
  VelmoDomain(const VelmoDomain&) = delete;
  VelmoDomain& operator=(const VelmoDomain&) = delete;

  // The base step: the two dimensions of the identifier (none for handle 0).
  virtual void load(int32_t handle);

  // The whole name of an element in the index set at a sliced position; ""
  // at or beyond sliced_dimension (without a runtime call) and for a failed
  // lookup.
  std::u16string elementName(int64_t position, int32_t element) const;
  // The same, with the runtime's status: 1 with the name, 0 without a call
  // (a position outside the domain), else the status of the failed lookup.
  int32_t lookUpName(int64_t position, int32_t element, std::u16string& name) const;
  // The same with take(the name's units), a view that lives only during the
  // call, in place of a copy.
  template <class Take>
  int32_t takeName(int64_t position, int32_t element, Take&& take) const;

  int32_t handles[kDomainRoom] = {};
  int64_t full_dimension = 0;
  int64_t sliced_dimension = 0;
  int64_t sliced_offset = 0;
  // The first runtime call of a load that failed.
  RuntimeFailure failure;

 protected:
  // False, with the failure noted, for a status other than 1.
  bool noteStatus(int32_t status) {
    if (status == 1) return true;
    failure.note(*currentInterface());
    return false;
  }
  using DomainQuery = int (WideInterface::*)(int, int*);
  // The handles held before, deleted; then the base step, `query` into
  // handles, and DomainHandleFlag on the first sliced_dimension handles
  // (counted from the start of the list).
  void loadSets(int32_t handle, DomainQuery query);

 private:
  // Deletes every non-zero handle and zeroes its slot.
  void releaseHandles() noexcept;
};

// The root sets of the index ranges.
class VelmoRootDomain : public VelmoDomain {
 public:
  VelmoRootDomain() = default;
  explicit VelmoRootDomain(int32_t handle) { load(handle); }
  void load(int32_t handle) override;
};

// The identifiers the declaration names as indices.
class VelmoDeclarationDomain : public VelmoDomain {
 public:
  void load(int32_t handle) override;
};

// VelmoCallDomain and VelmoRangeDomain have no caller in the module but its
// tests: it keeps them as part of its surface.

// The sets the handle was created over.
class VelmoCallDomain : public VelmoDomain {
 public:
  explicit VelmoCallDomain(int32_t handle) { load(handle); }
  void load(int32_t handle) override;
};

// The element range of an element-valued identifier, in handles[0]; then
// sliced_dimension is 1 and the other counts stay 0.
class VelmoRangeDomain : public VelmoDomain {
 public:
  void load(int32_t handle) override;
};

// What the handle lists need of the API object (which converts to one):
// the interface whose last error explains a failed status (its
// handle_error), the flags it creates identifier handles with, and its
// count of data handles, which rises and falls with every handle made and
// deleted here.
class HandleAccount {
 public:
  HandleAccount(WideInterface* errors, int32_t& data_handle_count, bool extra_handle_flag)
      : errors_(errors), data_handle_count_(&data_handle_count), extra_handle_flag_(extra_handle_flag) {}

  void handle_error(int32_t status) const { raiseForStatus(*errors_, status); }
  int32_t identifierFlags() const;
  void counted(int32_t handles) const { *data_handle_count_ += handles; }

 private:
  WideInterface* errors_;
  int32_t* data_handle_count_;
  bool extra_handle_flag_;
};

// One identifier handle per name, in the names' order, created with the API
// object's flags and counted against it. A creation that fails raises the
// runtime's error after the handles made before it are deleted again; the
// destructor deletes them all, reporting a deletion that fails on the error
// stream ("Error deleting handle: ...") and going on.
class HandleList {
 public:
  HandleList(HandleAccount api, const std::vector<std::u16string>& names);
  ~HandleList();
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  std::vector<int32_t> handles;

 private:
  void release() noexcept;
  HandleAccount api_;
};

// The set handles of the identifier's declaration domain (empty for a
// scalar). The caller owns them; they are counted.
std::vector<int32_t> declarationDomainHandles(HandleAccount api, int32_t handle);

// The names of the set handles, in order; deletes the handles. Every handle
// is deleted also when a name cannot be read or a deletion fails, and the
// first failure is raised after that.
std::vector<std::u16string> domainHandleNames(HandleAccount api, const std::vector<int32_t>& handles);

// The declaration-domain index names shared by the named identifiers (sets
// and indices are skipped; empty when the first other one is a scalar).
// Raises the runtime's error for a name the runtime does not know, and
// VelmoPyException(100) for an identifier whose domain differs from the
// first one's. The count of data handles ends where it began.
void getSharedIndexDomain(HandleAccount api, const std::vector<std::u16string>& names,
                          std::vector<std::u16string>& indexNames);

// Units of the name records of set elements and of index sets: most names
// fit, and an element's longer name is asked for again with the length it
// needs.
inline constexpr int32_t kDomainNameUnits = 256;

template <class Take>
int32_t VelmoDomain::takeName(int64_t position, int32_t element, Take&& take) const {
  if (position < 0 || position >= sliced_dimension || position + sliced_offset >= kDomainRoom) return 0;
  WideInterface* runtime = currentInterface();
  const int32_t set = handles[position + sliced_offset];
  // Written by the runtime up to the length it answers, and read no further.
  char16_t buffer[kDomainNameUnits];
  WideInterface::StringRecord record{kDomainNameUnits, buffer};
  if (const int32_t status = runtime->SetElementToName(set, element, &record); status != 1) return status;
  if (record.length <= kDomainNameUnits) {
    take(std::u16string_view(buffer, recordUnits(buffer, kDomainNameUnits, record.length)));
    return 1;
  }
  // A name that did not fit: cut, it would name another element, or none.
  std::u16string whole(static_cast<size_t>(record.length), u'\0');
  record = WideInterface::StringRecord{record.length, whole.data()};
  if (const int32_t status = runtime->SetElementToName(set, element, &record); status != 1) return status;
  take(std::u16string_view(whole.data(), recordUnits(whole.data(), whole.size(), record.length)));
  return 1;
}

}  // namespace velmo_bridge
