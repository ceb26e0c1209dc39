// The custom SQL functions that the application declares and evaluates.
//
// TCustomFunctions is the part of the engine object that holds the two
// handlers and the declarations; the expression verifier finds a function
// by name and the evaluator calls it, both through TDataEngine:
//
//   e.SetFunctionListHandler([](auto& list, std::size_t capacity) { list.push_back(...); });
//   e.SetCustomFunctionHandler([](const TCustomFunctionCall& call) { ... });
//   e.Activate(lockFile);                           // loads the declarations
//   const TCustomFunction* f = e.FindCustomFunction("age");
//   auto value = e.CallCustomFunction(call);        // nothing: no result
//
// Handlers change only while the engine is inactive; the declarations are
// loaded at activation and dropped at deactivation, and every thread reads
// them without locks in between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/engine/EngineState.h"

namespace brisel {

inline constexpr std::size_t MaxCustomFunctions = 1023;
inline constexpr std::size_t MaxCustomFunctionParams = 64;
inline constexpr std::size_t MaxCustomFunctionNameLength = 128;

// Data type and subtype codes of a value.
struct TCustomFunctionParam {
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
};

// One custom SQL function that the application declares.
struct TCustomFunction {
  std::string Name;
  std::uint8_t ResultType = 0;
  std::uint8_t ResultSubType = 0;
  std::uint8_t ParamCount = 0;
  std::array<TCustomFunctionParam, MaxCustomFunctionParams> ParamTypes{};
};

// One call of a custom function by the expression evaluator.
struct TCustomFunctionCall {
  std::string_view FunctionName;  // upper case
  std::uint8_t ParamCount = 0;
  std::span<const std::uint8_t> ParamDefs;    // one field definition per argument
  std::span<const std::uint8_t> ParamValues;  // record buffer with the arguments
  std::uint8_t ResultType = 0;
};

using TFunctionListHandler = std::function<void(std::vector<TCustomFunction>& functions, std::size_t capacity)>;
// Answers the result value, or nothing when it produced none.
using TCustomFunctionHandler = std::function<std::optional<std::vector<std::uint8_t>>(const TCustomFunctionCall&)>;

class TCustomFunctions : private TEnginePart {
 public:
  explicit TCustomFunctions(const TEngineState& state) : TEnginePart(state) {}

  void SetFunctionListHandler(TFunctionListHandler handler);
  void SetCustomFunctionHandler(TCustomFunctionHandler handler);

  // Activation: asks the list handler for the declarations (at most 1023,
  // each kept within the bounds above). Deactivation: Clear.
  void Load();
  void Clear() { Functions.clear(); }

  // In the handler's order.
  const std::vector<TCustomFunction>& List() const { return Functions; }
  // The first declaration of that name, letter case aside; nullptr when none.
  const TCustomFunction* Find(std::string_view name) const;
  // The handler's result; nothing when no handler is set or it produced none.
  std::optional<std::vector<std::uint8_t>> Call(const TCustomFunctionCall& call) const;

 private:
  TFunctionListHandler OnFunctionList;
  TCustomFunctionHandler OnCustomFunction;
  std::vector<TCustomFunction> Functions;
};

}  // namespace brisel
