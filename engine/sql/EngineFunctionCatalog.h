// The custom functions the application declared to the engine object, in
// the form the expression parser and verifier look them up in. A statement
// takes a copy of the declarations when it is made, so the nodes that point
// at them stay valid for the statement's life whatever the engine does.
//
//   TEngineFunctionCatalog functions;     // the engine object's list now
//   parser.CustomFunctions = &functions;
//
// Read-only after construction; safe to share between threads.
#pragma once

#include <string_view>
#include <vector>

#include "engine/expr/ExpressionHost.h"

namespace brisel {

class TEngineFunctionCatalog final : public TCustomFunctionCatalog {
 public:
  TEngineFunctionCatalog();
  const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const override;

 private:
  std::vector<TCustomFunctionDecl> Declarations;
};

}  // namespace brisel
