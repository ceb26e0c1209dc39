/*
 * Copies the data engine's custom functions into declarations the catalog owns, once, in its
 * constructor, and answers lookups by name from that copy.
 */
#include "engine/sql/EngineFunctionCatalog.h"

#include "engine/lib/LocaleText.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {

TEngineFunctionCatalog::TEngineFunctionCatalog() {
  for (const TCustomFunction& function : GetDataEngine().CustomFunctions()) {
    TCustomFunctionDecl& decl = Declarations.emplace_back();
    decl.Name = function.Name;
    decl.DataType = static_cast<TDataType>(function.ResultType);
    decl.SubType = static_cast<TSubType>(function.ResultSubType);
    for (std::size_t i = 0; i < function.ParamCount; ++i) {
      decl.Params.push_back({static_cast<TDataType>(function.ParamTypes[i].DataType),
                             static_cast<TSubType>(function.ParamTypes[i].SubType)});
    }
  }
}

// Scans in declaration order, so the first of two equal names wins. The answer points into
// Declarations and must not outlive the catalog.
const TCustomFunctionDecl* TEngineFunctionCatalog::FindCustomFunction(std::string_view name) const {
  for (const TCustomFunctionDecl& decl : Declarations) {
    if (CompareShortText(decl.Name, name) == 0) return &decl;
  }
  return nullptr;
}

}  // namespace brisel
