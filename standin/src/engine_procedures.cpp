// Procedure handles, runs and run requests.
#include "engine.h"

#include <cmath>

namespace velmo_standin {

// Resolves the name to a node whose procedure index is non-negative, reports the declared argument
// count and types, then creates a handle. A non-null types must hold count ints, because every
// declared type is copied with no capacity check.
int Engine::procedureHandleCreate(std::string_view name, int* handle, int* count, int* types) {
  if (handle != nullptr) *handle = 0;
  Project* p = currentProject();
  if (p == nullptr) return last_error.code;
  if (injected(name)) return last_error.code;
  const auto it = p->nodeByName.find(std::string(name));
  if (it == p->nodeByName.end() || p->nodes[it->second].procedure < 0) {
    return fail(code::UnknownProcedure, "Unknown procedure " + quoted(name), "procedure");
  }
  // The null-handle check comes after the lookup, so an unknown name reports UnknownProcedure
  // first.
  if (handle == nullptr) return fail(code::BadArgument, "ProcedureHandleCreate: the handle output is null", "procedure");
  const int proc = p->nodes[it->second].procedure;
  const std::vector<int>& declared = p->procedures[proc].argumentTypes;
  if (count != nullptr) *count = static_cast<int>(declared.size());
  if (types != nullptr) std::copy(declared.begin(), declared.end(), types);
  return newHandle(*p, true, proc, 0, handle) != nullptr ? 1 : last_error.code;
}

int Engine::procedureHandleDelete(int handle) { return release(handle, procedureHandle(handle)); }

// Compares only the bits under arg_kind::KindMask, so other bits of each type may differ. types
// must have one entry per declared argument, and mismatches are reported with 1-based argument
// numbers.
int Engine::procedureSignature(int handle, const int* types, const std::vector<int>** declared) {
  Handle* h = procedureHandle(handle);
  if (h == nullptr) return last_error.code;
  const Procedure& proc = h->project->procedures[h->target];
  if (types != nullptr) {
    for (size_t k = 0; k < proc.argumentTypes.size(); ++k) {
      if ((types[k] & arg_kind::KindMask) != (proc.argumentTypes[k] & arg_kind::KindMask)) {
        return fail(code::ArgumentMismatch, "Procedure " + quoted(proc.name) + " expects argument " + std::to_string(k + 1) +
                                                " of type " + std::to_string(proc.argumentTypes[k] & arg_kind::KindMask) + ", got " +
                                                std::to_string(types[k] & arg_kind::KindMask), "procedure");
      }
    }
  }
  *declared = &proc.argumentTypes;
  return 1;
}

int Engine::procedureRun(int handle, const std::vector<ArgumentValue>& arguments, int* result) {
  Handle* h = procedureHandle(handle);
  if (h == nullptr) return last_error.code;
  // Any pending interrupt is cleared before each run. *result is written only when the run
  // succeeds.
  interruptPending = false;
  int value = 0;
  const int status = runAction(*h->project, h->project->procedures[h->target], arguments, &value);
  if (status == 1 && result != nullptr) *result = value;
  return status;
}

int Engine::runAction(Project& p, const Procedure& proc, const std::vector<ArgumentValue>& args, int* result) {
  // An operand reads argument number o.argument when it is non-negative, and uses its literal
  // otherwise.
  const auto operand = [&](const Operand& o) { return o.argument >= 0 ? args[o.argument].number : o.literal; };
  // Int storage rounds half away from zero (2.5 gives 3), Bool storage maps any nonzero value to
  // 1, and other storage passes the value through.
  const auto fitted = [](const Identifier& t, double x) {
    if (t.storage == storage::Int) return static_cast<double>(std::llround(x));
    if (t.storage == storage::Bool) return x != 0 ? 1.0 : 0.0;
    return x;
  };
  // written counts the cells written and becomes the result unless the procedure declares one.
  size_t written = 0;
  switch (proc.kind) {
    case Procedure::Kind::Fail:
      return fail(proc.failCode, proc.failText, "procedure");
    case Procedure::Kind::Store: {
      // The empty tuple addresses the single cell of a scalar.
      const int32_t scalar[1] = {};  // the targets are scalars: their tuple is empty
      for (size_t k = 0; k < proc.targets.size(); ++k) {
        Identifier& t = *p.idents[proc.targets[k]];
        if (t.storage == storage::String) {
          // Argument k goes to target k. A string equal to the default is erased rather than
          // stored, so default values stay implicit.
          if (args[k].text == t.defaultText) t.texts.erase(scalar);
          else t.texts.assign(scalar, args[k].text);
        } else {
          assignNumber(t, scalar, fitted(t, args[k].number));
        }
        bump(t);
      }
      written = proc.targets.size();
      break;
    }
    case Procedure::Kind::Scale: {
      Identifier& t = *p.idents[proc.targets[0]];
      const double factor = operand(proc.factor);
      t.numbers.normalise();
      // written is the number of stored cells before scaling. Cells that equal the default after
      // scaling are erased, so factor 0 with default 0 empties the identifier.
      written = t.numbers.size();
      for (size_t i = 0; i < t.numbers.size(); ++i) t.numbers.value(i) = fitted(t, t.numbers.value(i) * factor);
      t.numbers.eraseIf([&](const int32_t*, double v) { return v == t.defaultNumber; });
      bump(t);
      break;
    }
    // Visits every tuple of the target's range sets and multiplies each factor's value at the
    // tuple's projection, using the factor's default where no cell is stored.
    case Procedure::Kind::Product: {
      Identifier& t = *p.idents[proc.targets[0]];
      const int dim = t.dimension();
      double cells = 1;
      for (int k = 0; k < dim; ++k) cells *= static_cast<double>(p.sets[t.rangeSets[k]].members.size());
      // The cell count is computed in double, so a large product of set sizes cannot overflow
      // before this check.
      if (cells > 5e7) return fail(code::BadArgument, "The domain of " + quoted(t.name) + " is too large", "procedure");
      std::vector<std::vector<int32_t>> elements(static_cast<size_t>(dim));
      for (int k = 0; k < dim; ++k) p.sets[t.rangeSets[k]].members.forEach([&](int32_t e) { elements[k].push_back(e); });
      for (int f : proc.factors) p.idents[f]->numbers.normalise();
      t.numbers.clear();
      int32_t tuple[kMaxDimension];
      int32_t projected[kMaxDimension];
      size_t at[kMaxDimension] = {};
      // An empty range set makes cells 0, so nothing is visited. With dimension 0, cells is 1 and
      // the empty tuple is visited once.
      bool more = cells > 0;
      while (more) {
        for (int k = 0; k < dim; ++k) tuple[k] = elements[k][at[k]];
        double x = 1;
        for (size_t f = 0; f < proc.factors.size(); ++f) {
          const Identifier& factor = *p.idents[proc.factors[f]];
          const auto& positions = proc.factorPositions[f];
          // factorPositions[f][q] picks the target position that feeds position q of factor f:
          // {2,0} takes tuple[2], then tuple[0].
          for (size_t q = 0; q < positions.size(); ++q) projected[q] = tuple[positions[q]];
          const double* v = factor.numbers.find(projected);
          x *= v != nullptr ? *v : factor.defaultNumber;
        }
        // The product is divided by divisor before fitting, and only results that differ from the
        // default are stored.
        x = fitted(t, x / proc.divisor);
        if (x != t.defaultNumber) {
          t.numbers.assign(tuple, x);
          ++written;
        }
        // Next tuple, the last position fastest.
        more = false;
        // With sizes {2,3} the order is (0,0),(0,1),(0,2),(1,0) and so on; when every position
        // wraps back to 0, more stays false and the loop ends.
        for (int k = dim - 1; k >= 0; --k) {
          if (++at[k] < elements[k].size()) {
            more = true;
            break;
          }
          at[k] = 0;
        }
      }
      bump(t);
      break;
    }
  }
  *result = proc.hasResult ? static_cast<int>(std::llround(operand(proc.result))) : static_cast<int>(written);
  return 1;
}

// Request numbers are 1-based positions in requests. A deleted request is only marked dead, so its
// number is never reused.
int Engine::asyncCreate(int status, int value, int* request) {
  if (request == nullptr) return fail(code::BadArgument, "ProcedureAsyncRunCreate: the request output is null", "procedure");
  requests.push_back({true, status, value});
  *request = static_cast<int>(requests.size());
  return 1;
}

int Engine::asyncStatus(int request, int* runStatus, int* value) {
  if (request < 1 || size_t(request) > requests.size() || !requests[request - 1].live) {
    return fail(code::InvalidRequest, "Invalid run request " + std::to_string(request), "procedure");
  }
  const Request& r = requests[request - 1];
  // A stored status of 1 reports run status 3 with the result as value; any other status reports 4
  // with the status itself as value.
  if (runStatus != nullptr) *runStatus = r.status == 1 ? 3 : 4;
  if (value != nullptr) *value = r.status == 1 ? r.result : r.status;
  return 1;
}

int Engine::asyncDelete(int request) {
  if (request < 1 || size_t(request) > requests.size() || !requests[request - 1].live) {
    return fail(code::InvalidRequest, "Invalid run request " + std::to_string(request), "procedure");
  }
  requests[request - 1].live = false;
  return 1;
}

}  // namespace velmo_standin
