// What the expression parser reaches outside the expression engine, as
// interfaces the engine owns: the statement or cursor that owns a parse,
// the query that sub-selects belong to, and the declared custom functions.
// The SQL engine, the cursor and the engine object implement them, so the
// expression layer never depends on the layers above it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class TExpToken;
class TExpressionParser;

// The owner of a parse: a prepared statement or a cursor's filter.
class TExpressionOwner {
 public:
  virtual ~TExpressionOwner() = default;
  // A "?" marker was parsed into Node (a NULL constant owned by the tree);
  // statements append it to their parameter list in order of appearance.
  virtual void AddParameter(TExpToken& Node) = 0;
};

// The query (or cursor) in which nodes are parsed; recorded in each node's
// Query field. Only SQL queries hold sub-selects.
class TExpressionQuery {
 public:
  virtual ~TExpressionQuery() = default;
  // Creates a sub-select of this query, registered as one of its
  // sub-queries and owned by it; nullptr when this query holds none.
  virtual TExpressionQuery* CreateSubSelect() = 0;
  // Parses the SELECT at the parser's current token with Outer as the outer
  // query; stops at the first token after the SELECT.
  virtual void ParseSubSelect(TExpressionParser& Parser, TExpressionQuery* Outer) = 0;
};

// Columns are bound to what supplies their values; the evaluator reads
// them through this interface.
class TExpressionBinding {
 public:
  virtual ~TExpressionBinding() = default;
};

// A custom function declared to the engine.
struct TCustomFunctionDecl {
  struct TParam {
    std::uint8_t DataType = 0;
    std::uint8_t SubType = 0;
  };
  std::string Name;
  std::uint8_t DataType = 0;
  std::uint8_t SubType = 0;
  std::vector<TParam> Params;
};

// The engine's list of custom functions.
class TCustomFunctionCatalog {
 public:
  virtual ~TCustomFunctionCatalog() = default;
  // The declaration of that name (compared without case), or nullptr.
  virtual const TCustomFunctionDecl* FindCustomFunction(std::string_view Name) const = 0;
};

}  // namespace brisel
