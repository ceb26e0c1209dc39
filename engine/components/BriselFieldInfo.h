// Translation between the engine's field definitions and the platform's
// field types, shared by every dataset that shows engine fields.
//
//   TEngineFieldInfo info = GetEngineFieldInfo(cursor.GetFieldDef(3));
//   dataSet.AddFieldDef(info);
//
// Pure functions; safe anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dataset/FieldDefs.h"

namespace brisel {

struct TFieldDefinition;

enum class TFieldCharCase : std::uint8_t { fcNoChange = 0, fcLowerCase = 1, fcUpperCase = 2 };

// One engine field as the components describe it.
struct TEngineFieldInfo {
  std::int32_t FieldNo = 0;
  std::string Name;
  TFieldType DataType = TFieldType::ftUnknown;
  // Characters or bytes for strings and byte fields, the scale for BCD,
  // else 0.
  std::int32_t Size = 0;
  bool Required = false;
  std::string DefaultValue;
  std::string MinValue;
  std::string MaxValue;
  std::string Description;
  TFieldCharCase CharCase = TFieldCharCase::fcNoChange;
  std::uint8_t Compression = 0;
};

// The platform's field type of an engine type and subtype; ftUnknown for a
// type the platform has no field for.
TFieldType EngineToFieldType(std::uint8_t engineType, std::uint8_t subType);

TEngineFieldInfo GetEngineFieldInfo(const TFieldDefinition& field);
// The number, name, type, size and required flag alone, for a dataset that
// keeps none of the extras (default, range, description, case,
// compression): what GetEngineFieldInfo gives with those left empty.
TEngineFieldInfo GetEngineFieldType(const TFieldDefinition& field);

// The engine's type and subtype of a platform field type, as field, index,
// parameter and function definitions store them; {0, 0} for a type the
// engine has no field for.
struct TEngineTypePair {
  std::uint8_t Type = 0;
  std::uint8_t SubType = 0;
};
TEngineTypePair FieldToEngineType(TFieldType type);

}  // namespace brisel
