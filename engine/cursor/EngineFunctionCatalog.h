// The custom functions the application declared to the engine object, in
// the form the expression parser, verifier and evaluator use them. A
// statement or a cursor's filters take a copy of the declarations when they
// are made, so the nodes that point at them stay valid for their owner's
// life whatever the engine does; a call goes to the engine object's
// custom-function handler.
//
//   TEngineFunctionCatalog functions;     // the engine object's list now
//   parser.CustomFunctions = &functions;
//   EvaluateExpression(*tree, {.Columns = &row, .CustomFunctions = &functions});
//
// Read-only after construction; safe to share between threads.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "engine/expr/ExpressionHost.h"

namespace brisel {

class TEngineFunctionCatalog final : public TCustomFunctionCatalog {
 public:
  TEngineFunctionCatalog();
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override;
  // Hands the call to the engine object with one 768-byte field definition
  // per parameter; errors of its handler reach the caller.
  bool CallCustomFunction(std::string_view upperName, TDataType resultType,
                          std::span<const TCustomFunctionParamDef> params, std::span<const std::uint8_t> record,
                          std::vector<std::uint8_t>& result) const override;

 private:
  std::vector<TCustomFunctionDecl> Declarations;
};

}  // namespace brisel
