// The table definition block of the create- and alter-table requests, as
// the remote cursor writes it and the server reads it: the attributes, the
// full-text parameters, the option byte, the field definitions and the
// index definitions (primary, secondaries, full-text).
//
//   WriteTableDefinitionBlock(w, attributes, definition, {.Option = overwrite});
//   TTableDefinitionBlock block = ReadTableDefinitionBlock(r, false);   // 11308 when malformed
//   cursor.CreateTable(block.Attributes, block.Definition);
//
// Reading checks what the arrays and the record can hold before the
// engine's own definition checks see it: at most 1023 fields and 30
// secondary indexes, a stop-word list of sane length, data types that
// exist, fields that lie inside the largest record and key fields that name
// a field. Pure functions.
#pragma once

#include <cstdint>

#include "engine/cursor/definitions/CursorDefinitions.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// The most stop words one block carries.
inline constexpr std::int32_t MaxWireStopWords = 65535;

// The bytes of the block beside the definition.
struct TTableBlockFlags {
  // Create: replace an existing table; alter: no backup files.
  bool Option = false;
  // Alter only: the progress and data-loss callbacks are wanted.
  bool Progress = false;
  bool DataLost = false;
};

struct TTableDefinitionBlock {
  TTableAttributes Attributes;
  TTableDefinition Definition;
  TTableBlockFlags Flags;
};

// The full-text parameters alone: stop-word count (-1: none), the stop
// words, the space characters and the include characters, each set as the
// text of its members in ascending order.
void WriteTextIndexParams(TFieldWriter& w, const std::optional<std::vector<std::string>>& stopWords,
                          const TCharSet& spaceChars, const TCharSet& includeChars);
void ReadTextIndexParams(TFieldReader& r, std::optional<std::vector<std::string>>& stopWords, TCharSet& spaceChars,
                         TCharSet& includeChars);

void WriteTableDefinitionBlock(TFieldWriter& w, const TTableAttributes& attributes, const TTableDefinition& definition,
                               const TTableBlockFlags& flags, bool alter);
TTableDefinitionBlock ReadTableDefinitionBlock(TFieldReader& r, bool alter);

}  // namespace brisel
