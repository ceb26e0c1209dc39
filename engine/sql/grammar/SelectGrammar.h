// The SELECT grammar: the text after the keyword SELECT becomes the result
// columns, source tables and joins, clause trees and items, options and
// set-operation operands of a TDataQuery. It serves the top statement, the
// source SELECT of an INSERT, sub-selects inside expressions and each
// set-operation operand alike; the query's role says where it stops.
//
// Each clause hands its expressions to the expression parser with the set
// of things the clause allows (the flag values below), so that, for
// example, "?" parameters are refused in select items and sub-selects
// outside WHERE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/expr/ExpressionParser.h"
#include "engine/sql/grammar/SqlGrammar.h"

namespace brisel {

class TResultField;
struct TGroupByField;

namespace SelectClauseFlags {
using namespace ParseFlags;
inline constexpr std::uint8_t Item = Aggregates | StarColumn | Predicates | QualifiedColumns;   // 39
inline constexpr std::uint8_t Where = Predicates | Parameters | SubSelects | QualifiedColumns;  // 60
inline constexpr std::uint8_t JoinOn = Predicates | Parameters | QualifiedColumns;              // 44
inline constexpr std::uint8_t Having = Aggregates | Predicates | QualifiedColumns;              // 37
inline constexpr std::uint8_t Primary = QualifiedColumns;  // aliases, GROUP BY and ORDER BY items: 32
}  // namespace SelectClauseFlags

class TSelectGrammar : public TSqlGrammar {
 public:
  using TSqlGrammar::TSqlGrammar;

  // Entered at the token after SELECT.
  void ParseSelect();
  void ParseSetOperations();
  void ParseInto();
  void ParseWhere();
  void ParseGroupBy();
  void ParseHaving();
  void ParseOrderBy();
  // TOP, LOCALE, ENCRYPTED WITH, NOJOINOPTIMIZE, JOINOPTIMIZECOSTS, each
  // optional, in this order only.
  void ParseSelectOptions();
  // The join chain after a FROM-list table; openParens counts the "(" that
  // stood before that table, which the chain must close.
  void ParseJoins(int& openParens);
  void ParseSelectItem(TResultField& field);
  void SetAggregate(TResultField& field, const std::string& text);
  void CollectAggregates(TExpToken& node);
  void ParseGroupByItem();
  void ParseOrderByItem();
  // The text of a GROUP BY or ORDER BY item and what it refers to.
  void ReadItemReference(TGroupByField& field);

 private:
  void ParseFromList();
  bool IsSetOperand() const;
  bool AtJoinKeyword() const;
};

}  // namespace brisel
