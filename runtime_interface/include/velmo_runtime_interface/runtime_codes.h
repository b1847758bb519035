// The runtime's own codes that the module compares with: node types,
// identifier types, storage, procedure argument kinds, error codes, handle
// flags and the walk's root positions. The runtime defines them; the module
// only tests them. An inline namespace, so that a layer can take in these
// names alone (using namespace velmoifc_2_21::runtime_codes).
#pragma once

#include <cstdint>

namespace velmoifc_2_21 {
inline namespace runtime_codes {

// Model-editor node types (MeType).
namespace MeNodeType {
inline constexpr int32_t Set = 1;
inline constexpr int32_t Index = 4;  // data only when node attribute 60 (its range) is set
inline constexpr int32_t Parameter = 10;
inline constexpr int32_t ElementValued = 11;
inline constexpr int32_t StringParameter = 12;
inline constexpr int32_t Variable = 20;
inline constexpr int32_t Procedure = 100;
}  // namespace MeNodeType

// The node attribute that holds an index's range (MeGetAttribute).
inline constexpr int32_t kIndexRangeAttribute = 60;

// Identifier types (AttributeType); 30 and 40 are numeric.
namespace IdentifierType {
inline constexpr int32_t RootSet = 1;
inline constexpr int32_t Subset = 2;
inline constexpr int32_t Index = 60;
inline constexpr int32_t Parameter = 30;
inline constexpr int32_t Variable = 40;
inline constexpr int32_t ElementValued = 31;
inline constexpr int32_t StringValued = 32;
}  // namespace IdentifierType

// Value storage (AttributeStorage).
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

// Error codes with a meaning of their own to the module.
namespace RuntimeErrorCode {
inline constexpr int32_t NoValue = 124;
inline constexpr int32_t EndOfValues = 145;
inline constexpr int32_t WalkTolerated = 202;  // the node's type cannot be told
}  // namespace RuntimeErrorCode

// Flags of IdentifierHandleCreate and AttributeFlagsSet.
inline constexpr int32_t DefaultHandleFlags = 72;
inline constexpr int32_t ExtraHandleFlag = 0x2000;
inline constexpr int32_t DomainHandleFlag = 4;

// Root positions the walk opens (MeOpenRoot) before and after visiting the tree.
inline constexpr int32_t WalkBeginCode = 41830374;
inline constexpr int32_t WalkEndCode = 41830386;

}  // namespace runtime_codes
}  // namespace velmoifc_2_21
