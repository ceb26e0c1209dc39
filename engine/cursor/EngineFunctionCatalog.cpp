/*
 * Copies the engine object's custom functions into declarations of its own, finds them by name,
 * and packs a call's parameters for the engine's handler. The constructor fills the copy, and
 * lookups read it without going back to the engine. Calls don't consult it: they work from the
 * name, types and parameters passed in, and fetch the engine object anew.
 */
#include "engine/cursor/EngineFunctionCatalog.h"

#include "engine/lib/LocaleText.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/FieldTypes.h"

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

const TCustomFunctionDecl* TEngineFunctionCatalog::FindCustomFunction(std::string_view name) const {
  for (const TCustomFunctionDecl& decl : Declarations) {
    // CompareShortText decides which names count as equal; if a name was declared twice, the first
    // declaration is found.
    if (CompareShortText(decl.Name, name) == 0) return &decl;
  }
  return nullptr;
}

bool TEngineFunctionCatalog::CallCustomFunction(std::string_view upperName, TDataType resultType,
                                                std::span<const TCustomFunctionParamDef> params,
                                                std::span<const std::uint8_t> record,
                                                std::vector<std::uint8_t>& result) const {
  // One block holds all definitions, parameter i starting at i * FieldDefinitionSize: at 768 bytes
  // apiece, two parameters take 1536 bytes and the second starts at 768.
  std::vector<std::uint8_t> definitions(params.size() * FieldDefinitionSize);
  for (std::size_t i = 0; i < params.size(); ++i) {
    const TCustomFunctionParamDef& param = params[i];
    TFieldDefinition field;
    field.FieldNo = static_cast<std::int16_t>(param.FieldNumber);
    field.FieldName = param.Name;
    field.DataType = param.DataType;
    field.SubType = param.SubType;
    field.Size = static_cast<std::uint16_t>(param.Size);
    field.Scale = param.Scale;
    field.PhysicalSize = static_cast<std::uint16_t>(param.Size);
    field.PhysicalScale = param.Scale;
    field.Offset = static_cast<std::uint16_t>(param.Offset);
    EncodeFieldDefinition(field, std::span<std::uint8_t, FieldDefinitionSize>(
                                     definitions.data() + i * FieldDefinitionSize, FieldDefinitionSize));
  }
  TCustomFunctionCall call;
  call.FunctionName = upperName;
  call.ParamCount = static_cast<std::uint8_t>(params.size());
  call.ParamDefs = definitions;
  call.ParamValues = record;
  call.ResultType = static_cast<std::uint8_t>(resultType);
  std::optional<std::vector<std::uint8_t>> value = GetDataEngine().CallCustomFunction(call);
  // Without a value the caller's result keeps its old contents, so the return value has to be
  // checked before result is read.
  if (!value) return false;
  result = std::move(*value);
  return true;
}

}  // namespace brisel
