// One entry of the identifier table, and the runtime codes the bridge tests.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmo_bridge {

// Model-editor node types (runtime MeType).
namespace MeNodeType {
inline constexpr int32_t Set = 1;
inline constexpr int32_t Index = 4;  // data only when node attribute 60 (its range) is set
inline constexpr int32_t Parameter = 10;
inline constexpr int32_t ElementValued = 11;
inline constexpr int32_t StringParameter = 12;
inline constexpr int32_t Variable = 20;
inline constexpr int32_t Procedure = 100;
}  // namespace MeNodeType

// The node attribute that holds an index's range.
inline constexpr int32_t kIndexRangeAttribute = 60;

// Identifier types (runtime AttributeType); 30 and 40 are numeric.
namespace IdentifierType {
inline constexpr int32_t RootSet = 1;
inline constexpr int32_t Subset = 2;
inline constexpr int32_t Index = 60;
inline constexpr int32_t ElementValued = 31;
inline constexpr int32_t StringValued = 32;
}  // namespace IdentifierType

// Value storage (runtime AttributeStorage).
namespace Storage {
inline constexpr int32_t Double = 1;
inline constexpr int32_t Int = 2;
inline constexpr int32_t Bool = 3;
inline constexpr int32_t String = 4;
}  // namespace Storage

// Procedure argument types: the low four bits give the kind, bits 4 to 7
// are flags; bit 0x80 marks an optional argument.
namespace ProcedureArgType {
inline constexpr int32_t KindMask = 0x0F;
inline constexpr int32_t FlagMask = 0xF0;
inline constexpr int32_t Optional = 0x80;
inline constexpr int32_t Double = 1;
inline constexpr int32_t Int = 2;
inline constexpr int32_t String = 4;
}  // namespace ProcedureArgType

namespace RuntimeErrorCode {
inline constexpr int32_t NoValue = 124;
inline constexpr int32_t EndOfValues = 145;
inline constexpr int32_t WalkTolerated = 202;
}  // namespace RuntimeErrorCode

inline constexpr int32_t DefaultHandleFlags = 72;
inline constexpr int32_t ExtraHandleFlag = 0x2000;
inline constexpr int32_t DomainHandleFlag = 4;

// Root positions the walk opens before and after visiting the tree.
inline constexpr int32_t WalkBeginCode = 41830374;
inline constexpr int32_t WalkEndCode = 41830386;

struct identifier_info {
  int32_t me_handle = 0;
  int32_t data_handle = -1;
  int32_t me_type = 0;
  int32_t velmo_type = 0;
  int32_t dimension = 0;
  int32_t flags = 0;
  int32_t storage_type = 0;
  int32_t procedure_handle = -1;
  std::vector<int32_t> procedure_args_types;
};

using all_model_identifiers_map = std::unordered_map<std::u16string, identifier_info>;

}  // namespace velmo_bridge
