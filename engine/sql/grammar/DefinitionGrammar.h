// The grammars of CREATE TABLE, ALTER TABLE and CREATE INDEX: column
// definitions and changes, index definitions and primary keys, the text
// index and the table attributes, as items of a TDataQuery that the
// definition building turns into the table layer's records.
//
//   TDefinitionGrammar(query).ParseCreateTable();   // entered after CREATE TABLE
//
// Like every grammar object it lives for one parse and is not safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/grammar/SqlGrammar.h"

namespace brisel {

struct TCreateField;
struct TCreateIndexField;
class TCreateIndex;

// Which value of a column ParseFieldValue reads.
enum class TFieldValueMode : std::uint8_t { Default = 0, Minimum = 1, Maximum = 2 };

class TDefinitionGrammar : public TSqlGrammar {
 public:
  using TSqlGrammar::TSqlGrammar;

  void ParseCreateTable();
  void ParseAlterTable();
  // Entered after INDEX, UNIQUE or NOCASE.
  void ParseCreateIndex();

  void ParseColumnNameAndType(TCreateField& field, bool typeRequired);
  void ParseColumnOptions(TCreateField& field);
  std::string ParseFieldValue(TFieldValueMode mode);
  void ParseIndexFlags(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index);
  void ParseIndexColumn(TCreateIndexField& column);
  void ParseIndexCompression(TCreateIndex& index);
  void ParseNoKeyStats(TCreateIndex& index);
  void ParseTableOptions();
  void ParseAlterTableOptions();

 private:
  // CONSTRAINT name, the index flags and PRIMARY KEY: the start of every
  // primary key definition, at the token that begins it.
  TCreateIndex& ParsePrimaryKeyHead();
  // A primary key after ADD, REDEFINE or table level: head, columns,
  // compression and key statistics.
  TCreateIndex& ParsePrimaryKey();
  // A single-column index of a column option (PRIMARY KEY or UNIQUE).
  TCreateIndex& AddColumnIndex(const TCreateField& field, std::int32_t line, std::int32_t column);
  // A string expression evaluated now.
  std::string ParseStringValue();
  void ParseTextIndex();
  void ParseUserVersion();
  std::uint32_t ParseSizeOption(const char* first, const char* second);
};

}  // namespace brisel
