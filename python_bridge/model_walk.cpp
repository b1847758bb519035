// The model walk, the identifier table, handles and node attributes.
#include <algorithm>
#include <iostream>

#include "velmo_api.h"
#include "velmo_bridge/text_helpers.h"

namespace velmo_bridge {

using StringRecord = WideInterface::StringRecord;

namespace {

// These are capacities in UTF-16 units given to the runtime for node names, attribute text and set
// element names.
constexpr int32_t kNameUnits = 256;
constexpr int32_t kAttributeUnits = 512;
constexpr int32_t kElementNameUnits = 1024;
// The runtime is told no capacity for argument types; procedures have at
// most 32 arguments, and this leaves it room far beyond that.
constexpr int32_t kArgumentTypeRoom = 1024;
constexpr int32_t kAttributeCodeRoom = 256;

// These node types get a data handle in get_identifier_info, along with its card, flags, type and
// storage.
bool createsDataHandle(int32_t meType) {
  switch (meType) {
    case MeNodeType::Set:
    case MeNodeType::Parameter:
    case MeNodeType::ElementValued:
    case MeNodeType::StringParameter:
    case MeNodeType::Variable:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The runtime writes into a buffer of kNameUnits units and reports the length in the record. A
// failing status raises through handle_error before any text is read.
template <class Op>
std::u16string VelmoAPI::readName(Op op) {
  std::u16string buffer(kNameUnits, u'\0');
  StringRecord record{kNameUnits, buffer.data()};
  handle_error(op(&record));
  return recordText(buffer.data(), buffer.size(), record.length);
}

std::u16string VelmoAPI::handleName(int32_t handle) {
  return readName([&](StringRecord* r) { return runtime_interface->AttributeName(handle, r); });
}

std::u16string VelmoAPI::relativeName(int32_t node, int32_t relativeTo) {
  return readName([&](StringRecord* r) { return runtime_interface->MeRelativeName(node, relativeTo, r); });
}

std::u16string VelmoAPI::nodeName(int32_t node) {
  return readName([&](StringRecord* r) { return runtime_interface->MeName(node, r); });
}

std::u16string VelmoAPI::nodeTypeName(int32_t type) {
  return readName([&](StringRecord* r) { return runtime_interface->MeTypeName(type, r); });
}

std::u16string VelmoAPI::attributeName(int32_t attribute) {
  return readName([&](StringRecord* r) { return runtime_interface->MeAttributeName(attribute, r); });
}

// The runtime is given 256 slots and reports a count, which is clamped to 0..256. For example, a
// count of 300 keeps 256 codes and a count of -1 keeps none.
std::vector<int32_t> VelmoAPI::nodeAttributes(int32_t type) {
  std::vector<int32_t> codes(kAttributeCodeRoom, 0);
  const int32_t count = readInt([&](int32_t* n) {
    return runtime_interface->MeAttributes(type, codes.data(), kAttributeCodeRoom, n);
  });
  codes.resize(static_cast<size_t>(std::clamp(count, 0, kAttributeCodeRoom)));
  return codes;
}

int32_t VelmoAPI::handleFlags(int32_t handle) {
  return readInt([&](int32_t* out) { return runtime_interface->AttributeFlagsGet(handle, out); });
}

int32_t VelmoAPI::valueCard(int32_t handle) {
  return readInt([&](int32_t* out) { return runtime_interface->ValueCard(handle, out); });
}

int32_t VelmoAPI::handleType(int32_t handle) {
  return readInt([&](int32_t* out) { return runtime_interface->AttributeType(handle, out); });
}

int32_t VelmoAPI::handleStorage(int32_t handle) {
  return readInt([&](int32_t* out) { return runtime_interface->AttributeStorage(handle, out); });
}

int32_t VelmoAPI::openNode(int32_t mode, const std::u16string& name) {
  return readInt([&](int32_t* out) { return runtime_interface->MeOpenNode(name.c_str(), mode, out); });
}

int32_t VelmoAPI::openRoot(int32_t position) {
  return readInt([&](int32_t* out) { return runtime_interface->MeOpenRoot(position, out); });
}

int32_t VelmoAPI::rootCount() {
  return readInt([&](int32_t* out) { return runtime_interface->MeRootCount(out); });
}

int32_t VelmoAPI::nodeType(int32_t node) {
  return readInt([&](int32_t* out) { return runtime_interface->MeType(node, out); });
}

int32_t VelmoAPI::firstChild(int32_t node) {
  return readInt([&](int32_t* out) { return runtime_interface->MeFirst(node, out); });
}

int32_t VelmoAPI::nextSibling(int32_t node) {
  return readInt([&](int32_t* out) { return runtime_interface->MeNext(node, out); });
}

int32_t VelmoAPI::openWalkBeginRoot() { return openRoot(WalkBeginCode); }

int32_t VelmoAPI::openWalkEndRoot() { return openRoot(WalkEndCode); }

// Opens the walk-begin root first and the walk-end root last. A zero root means root position 0,
// and a nonzero root takes its place. Roots at positions 1 through count-1 are walked in either
// case. Every node goes into all_model_identifiers. The method returns 1 whenever it returns.
int32_t VelmoAPI::walk_model(int32_t root) {
  openWalkBeginRoot();
  if (root == 0) root = openRoot(0);
  walk_model_recursive(root, all_model_identifiers);
  const int32_t roots = rootCount();
  for (int32_t i = 1; i < roots; ++i) walk_model_recursive(openRoot(i), all_model_identifiers);
  openWalkEndRoot();
  return 1;
}

void VelmoAPI::walk_model_recursive(int32_t node, all_model_identifiers_map& table) {
  if (node == 0) return;
  // Keyed by the node's name relative to 0, so the same name seen again overwrites me_handle. The
  // entry is made before the node's type is read.
  identifier_info& entry = table[relativeName(node, 0)];
  entry.me_handle = node;
  try {
    entry.me_type = nodeType(node);
    // Procedure nodes are recorded, but their children are not walked.
    if (entry.me_type == MeNodeType::Procedure) return;
  } catch (const VelmoException& e) {
    // Only the tolerated walk code is swallowed, and children are still walked then. Any other
    // runtime error stops the walk. me_type keeps its earlier value when the type query fails.
    if (e.error_code != RuntimeErrorCode::WalkTolerated) throw;
  } catch (const std::exception& e) {
    std::cerr << "Error in walk_model_recursive: " << e.what() << '\n';
  }
  for (int32_t child = firstChild(node); child != 0; child = nextSibling(child)) {
    walk_model_recursive(child, table);
  }
}

identifier_info& VelmoAPI::get_identifier_info(const std::u16string& name) {
  const auto it = all_model_identifiers.find(name);
  if (it == all_model_identifiers.end()) {
    throw VelmoPyException(BridgeErrorCode::Bridge, "[get_identifier_info] Identifier not found: " + toUtf8(name));
  }
  identifier_info& entry = it->second;
  // -1 in both handle fields means nothing has been created yet. Once either is set, the cached
  // entry is returned unchanged. Types that get no handle come back here on every call.
  if (entry.data_handle != -1 || entry.procedure_handle != -1) return entry;
  if (createsDataHandle(entry.me_type)) {
    entry.data_handle = create_identifier(name);
    entry.dimension = valueCard(entry.data_handle);
    entry.flags = handleFlags(entry.data_handle);
    entry.velmo_type = handleType(entry.data_handle);
    entry.storage_type = handleStorage(entry.data_handle);
  } else if (entry.me_type == MeNodeType::Index) {
    // An index gets a data handle only when its range attribute text is not empty.
    if (!get_attribute(entry.me_handle, kIndexRangeAttribute).empty()) entry.data_handle = create_identifier(name);
  } else if (entry.me_type == MeNodeType::Procedure) {
    auto [handle, types] = create_procedure(name);
    entry.procedure_handle = handle;
    entry.procedure_args_types = std::move(types);
  }
  return entry;
}

int32_t VelmoAPI::create_identifier(const std::u16string& name) {
  // Matches HandleAccount::identifierFlags: the extra flag is added only when extra_handle_flag is
  // set.
  const int32_t flags = DefaultHandleFlags | (extra_handle_flag ? ExtraHandleFlag : 0);
  const int32_t handle = readInt([&](int32_t* out) {
    return runtime_interface->IdentifierHandleCreate(name.c_str(), nullptr, nullptr, flags, out);
  });
  // Counted only after readInt has returned the handle.
  ++data_handle_count;
  return handle;
}

std::pair<int32_t, std::vector<int32_t>> VelmoAPI::create_procedure(const std::u16string& name) {
  // The runtime receives no capacity, only this array of kArgumentTypeRoom slots.
  std::vector<int32_t> types(kArgumentTypeRoom, 0);
  int32_t handle = 0;
  int32_t count = 0;
  handle_error(runtime_interface->ProcedureHandleCreate(name.c_str(), &handle, &count, types.data()));
  // Counted as soon as the runtime call succeeds, before the argument count is checked.
  ++procedure_handle_count;
  if (count < 0 || count > kArgumentTypeRoom) {
    // The runtime may already have written past the room it was given.
    throw VelmoPyException(BridgeErrorCode::Bridge, "[create_procedure] Procedure " + toUtf8Lenient(name) +
                                                        " reports " + std::to_string(count) +
                                                        " arguments; at most " +
                                                        std::to_string(kArgumentTypeRoom) + " are supported");
  }
  types.resize(static_cast<size_t>(count));
  return {handle, std::move(types)};
}

int32_t VelmoAPI::data_version(const std::u16string& name) {
  // Goes through get_identifier_info, so asking for a version can create the identifier's handles.
  const int32_t handle = get_identifier_info(name).data_handle;
  return readInt([&](int32_t* out) { return runtime_interface->IdentifierDataVersion(handle, out); });
}

int32_t VelmoAPI::identifier_empty(int32_t handle) {
  // The raw status is returned once handle_error has let it through.
  const int32_t status = runtime_interface->IdentifierEmpty(handle);
  handle_error(status);
  return status;
}

int32_t VelmoAPI::get_identifier_cardinality(int32_t handle) {
  int32_t full = 0;
  int32_t sliced = 0;
  handle_error(runtime_interface->AttributeDimension(handle, &full, &sliced));
  // Only the full dimension is returned, and the sliced one is discarded.
  return full;
}

std::vector<std::u16string> VelmoAPI::get_exposed_identifiers(const std::u16string& name) {
  const int32_t handle = create_identifier(name);
  std::vector<std::u16string> names;
  try {
    const int32_t card = valueCard(handle);
    names.reserve(static_cast<size_t>(std::max(card, 0)));
    // Ordinals run from 1 to card inclusive: a card of 3 reads ordinals 1, 2 and 3. A card of zero
    // or less reserves and reads nothing.
    for (int32_t ordinal = 1; ordinal <= card; ++ordinal) names.push_back(elementNameAt(handle, ordinal));
  } catch (...) {
    // The handle is this call's own: it goes also when the call raises.
    try {
      // A failed delete here is swallowed, so the exception that started the cleanup is the one
      // raised.
      deleteIdentifierHandle(handle);
    } catch (...) {
    }
    throw;
  }
  deleteIdentifierHandle(handle);
  return names;
}

std::u16string VelmoAPI::elementNameAt(int32_t set, int32_t ordinal) {
  // A failed lookup raises rather than passing for an empty name.
  return readWholeText(kElementNameUnits,
                       [&](StringRecord* r) { return runtime_interface->SetOrdinalToName(set, ordinal, r); });
}

// The attribute text is read with room for 512 units. get_identifier_info tests this text for
// emptiness to decide whether an index gets a data handle.
std::u16string VelmoAPI::get_attribute(int32_t node, int32_t attribute) {
  return readWholeText(kAttributeUnits,
                       [&](StringRecord* r) { return runtime_interface->MeGetAttribute(node, attribute, r); });
}

int32_t VelmoAPI::add_attribute(int32_t node, const std::u16string& text, int32_t attribute) {
  // The runtime's status is returned to the caller after handle_error has accepted it.
  const int32_t status = runtime_interface->MeSetAttribute(node, attribute, text.c_str());
  handle_error(status);
  return status;
}

}  // namespace velmo_bridge
