// What the expression engine reaches outside itself, as interfaces it owns:
// the statement or cursor that owns a parse, the query that sub-selects
// belong to, what supplies column values and the services of the table
// behind a column, and the declared custom functions. The SQL engine, the
// cursor and the engine object implement them, so the expression layer never
// depends on the layers above it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/DataTypes.h"

namespace brisel {

class TExpToken;
class TExpressionParser;

// The owner of a parse: a prepared statement or a cursor's filter.
class TExpressionOwner {
 public:
  virtual ~TExpressionOwner() = default;
  // A "?" marker was parsed into node (a NULL constant owned by the tree);
  // statements append it to their parameter list in order of appearance.
  virtual void AddParameter(TExpToken& node) = 0;
};

// The query (or cursor) in which nodes are parsed; recorded in each node's
// Query field. Only SQL queries hold sub-selects.
class TExpressionQuery {
 public:
  virtual ~TExpressionQuery() = default;
  // Creates a sub-select of this query, registered as one of its
  // sub-queries and owned by it; nullptr when this query holds none.
  virtual TExpressionQuery* CreateSubSelect() = 0;
  // Parses the SELECT at the parser's current token with outer as the outer
  // query; stops at the first token after the SELECT.
  virtual void ParseSubSelect(TExpressionParser& parser, TExpressionQuery* outer) = 0;
  // Runs this sub-select for the IN (or NOT IN) node inNode, whose argument
  // 0 is the tested value, and answers whether its result holds a row. Only
  // the sub-select queries of SQL statements run; the others raise the
  // engine's SQL execution error.
  virtual bool ExecuteInSubQuery(TExpToken& inNode);
};

// What supplies column values to the evaluator, and the table services the
// functions of a column need. A cursor is one for its filters; an SQL
// statement is one for its expressions and binds each column to the source
// table behind it, another. recordContext is whatever the caller of the
// evaluation passed: the cursor's record buffer, or nothing.
class TExpressionBinding {
 public:
  virtual ~TExpressionBinding() = default;

  // Puts the current value of column into it: the value in its type's
  // layout, IsNull, and DataSize (a String's length + 1, a BLOB's length, a
  // memo's length + 1). It may bind the column first (Binding, FieldNumber,
  // type). The default refuses: a binding that supplies no values raises
  // the engine's error for a column specified illegally.
  virtual void GetColumnValue(const void* recordContext, TExpToken& column);

  // The name of the table behind the binding, which custom functions see in
  // their parameter names; empty when there is none.
  virtual std::string BoundTableName() const { return {}; }

  // The full-text tests of the table's text index on field FieldNumber
  // (named ColumnName) holding Text: whether every word of Words occurs in
  // it, and how often they occur. Without a text index: False and 0.
  virtual bool TextSearch(std::uint16_t /*FieldNumber*/, std::string_view /*ColumnName*/, std::string_view /*Words*/,
                          std::string_view /*Text*/) {
    return false;
  }
  virtual std::int32_t TextOccurs(std::uint16_t /*FieldNumber*/, std::string_view /*ColumnName*/,
                                  std::string_view /*Words*/, std::string_view /*Text*/) {
    return 0;
  }

  // The last autoincrement value that the statement's table assigned; 0
  // where the binding is no SQL source table.
  virtual std::int32_t LastAutoIncValue() { return 0; }
};

// A custom function declared to the engine.
struct TCustomFunctionDecl {
  struct TParam {
    TDataType DataType = TDataType::None;
    TSubType SubType = TSubType::None;
  };
  std::string Name;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::vector<TParam> Params;
};

// How one argument of a custom-function call lies in the parameter record:
// the record holds, for each parameter in order, a null-indicator byte (1
// present, 0 NULL) followed by the value in its record form (TExpToken's
// GetRecordDataType ... CopyRecordValue).
struct TCustomFunctionParamDef {
  std::uint16_t FieldNumber = 0;         // 1-based
  std::string Name;                      // "<table>_<column>_<n>" or "Param_<n>"
  TDataType DataType = TDataType::None;  // the record form's type, subtype and size
  TSubType SubType = TSubType::None;
  std::int32_t Size = 0;
  std::uint8_t Scale = 0;
  std::uint32_t Offset = 0;  // of the null-indicator byte
};

// The engine's list of custom functions and the handler that computes them.
class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The declaration of that name (compared without case), or nullptr.
  virtual const TCustomFunctionDecl* FindCustomFunction(std::string_view name) const = 0;
  // Computes function UpperName (its name in upper case) of result type
  // ResultType over the parameters in Record, laid out as Params say. The
  // result, in its record layout, goes into Result; False means NULL. The
  // default is the engine without a handler: every call is NULL.
  virtual bool CallCustomFunction(std::string_view /*UpperName*/, TDataType /*ResultType*/,
                                  std::span<const TCustomFunctionParamDef> /*Params*/,
                                  std::span<const std::uint8_t> /*Record*/,
                                  std::vector<std::uint8_t>& /*Result*/) const {
    return false;
  }
};

}  // namespace brisel
