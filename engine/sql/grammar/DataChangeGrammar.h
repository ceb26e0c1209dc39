// The grammars of INSERT, UPDATE and DELETE: the target table as source
// table 1, the assigned columns and their values or the source SELECT, the
// further FROM tables and joins of UPDATE and DELETE, WHERE and the COMMIT
// options. All three work on the tables themselves, so each asks for a live
// result.
//
//   TDataChangeGrammar(query).ParseUpdate();   // entered after UPDATE
//
// Like every grammar object it lives for one parse and is not safe for
// concurrent use.
#pragma once

#include <cstdint>

#include "engine/expr/ExpressionParser.h"
#include "engine/sql/grammar/SqlGrammar.h"

namespace brisel {

struct TUpdateField;
struct TUpdateValue;

namespace ChangeClauseFlags {
using namespace ParseFlags;
inline constexpr std::uint8_t InsertValue = Parameters | Predicates;                  // 12
inline constexpr std::uint8_t SetValue = Predicates | Parameters | QualifiedColumns;  // 44
inline constexpr std::uint8_t AssignedColumn = QualifiedColumns;                      // 32
}  // namespace ChangeClauseFlags

class TDataChangeGrammar : public TSqlGrammar {
 public:
  using TSqlGrammar::TSqlGrammar;

  void ParseInsert();
  void ParseUpdate();
  void ParseDelete();
  // Nothing unless COMMIT; then INTERVAL n [FLUSH] or FLUSH.
  void ParseCommitOptions();
  void ParseUpdateColumn(TUpdateField& field);
  void ParseValue(TUpdateValue& value, std::uint8_t flags);

 private:
  void ParseExclusive(TSourceTable& table);
  void ParseUpdateFrom();
};

}  // namespace brisel
