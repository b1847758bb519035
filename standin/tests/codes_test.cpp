// The module's copy of the runtime's codes against this runtime's own.
#include <gtest/gtest.h>

#include "codes.h"
#include "velmo_runtime_interface/runtime_codes.h"

namespace standin_test {
namespace {

namespace caller = velmoifc_2_21::runtime_codes;
namespace runtime = velmo_standin;

// One row of the comparison: the label printed when the two values differ, the value the caller's
// interface defines, and the value this runtime defines.
struct SameCode {
  const char* name;
  int caller;
  int runtime;
};

// Stringizes the caller-side name as the label, so a failing row names the caller constant. The
// two names differ wherever the runtime uses its own term, as with ElementValued against
// ElementParameter or WalkTolerated against NodeTypeUnknown.
#define SAME(caller_name, runtime_name) SameCode{#caller_name, caller::caller_name, runtime::runtime_name}

TEST(Standin, CodesAgreeWithTheModulesCopy) {
  const SameCode codes[] = {
      SAME(MeNodeType::Set, node_type::Set),
      SAME(MeNodeType::Index, node_type::Index),
      SAME(MeNodeType::Parameter, node_type::Parameter),
      SAME(MeNodeType::ElementValued, node_type::ElementParameter),
      SAME(MeNodeType::StringParameter, node_type::StringParameter),
      SAME(MeNodeType::Variable, node_type::Variable),
      SAME(MeNodeType::Procedure, node_type::Procedure),
      SAME(kIndexRangeAttribute, attr::Range),
      SAME(IdentifierType::RootSet, ident_type::RootSet),
      SAME(IdentifierType::Subset, ident_type::Subset),
      SAME(IdentifierType::Index, ident_type::Index),
      SAME(IdentifierType::ElementValued, ident_type::ElementParameter),
      SAME(IdentifierType::StringValued, ident_type::StringParameter),
      SAME(Storage::Double, storage::Double),
      SAME(Storage::Int, storage::Int),
      SAME(Storage::Bool, storage::Bool),
      SAME(Storage::String, storage::String),
      SAME(ProcedureArgType::KindMask, arg_kind::KindMask),
      SAME(ProcedureArgType::Optional, arg_kind::Optional),
      SAME(ProcedureArgType::Double, arg_kind::Double),
      SAME(ProcedureArgType::Int, arg_kind::Int),
      SAME(ProcedureArgType::String, arg_kind::String),
      SAME(RuntimeErrorCode::NoValue, code::NoValue),
      SAME(RuntimeErrorCode::EndOfValues, code::EndOfValues),
      SAME(RuntimeErrorCode::WalkTolerated, code::NodeTypeUnknown),
      SAME(WalkBeginCode, walk_position::Begin),
      SAME(WalkEndCode, walk_position::End),
  };
  // EXPECT rather than ASSERT, so every disagreeing row is reported in one run, each tagged with
  // its caller name.
  for (const SameCode& c : codes) EXPECT_EQ(c.caller, c.runtime) << c.name;
  // The flags this runtime lets a model declare lie within the module's flag bits.
  EXPECT_EQ(runtime::arg_kind::Flags & ~caller::ProcedureArgType::FlagMask, 0);
  // Masking with the complement of FlagMask leaves zero only when each set bit of the runtime
  // value is one of the module's flag bits; Optional is checked on its own as well as inside the
  // combined Flags.
  EXPECT_EQ(runtime::arg_kind::Optional & ~caller::ProcedureArgType::FlagMask, 0);
}

#undef SAME

}  // namespace
}  // namespace standin_test
