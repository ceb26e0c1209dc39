// The small items in which the statement parsers record what a statement
// names: result columns, assigned columns and values, column and index
// definitions, ORDER BY and GROUP BY items, and the sorted list of
// correlation names that the WHERE analysis matches conditions with.
// Parsing fills their names, texts and expression trees; prepare completes
// their types and field numbers. Each item belongs to one TDataQuery and
// owns the expression trees it holds. Items are not safe for concurrent use;
// they belong to their statement's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpToken.h"
#include "engine/lib/DataTypes.h"
#include "engine/sql/StatementKinds.h"

namespace brisel {

class TDataQuery;
class TSourceTable;

// What a result or assigned column names, and the table column prepare
// binds it to.
struct TColumnItem {
  explicit TColumnItem(TDataQuery* query) : Query(query) {}

  TDataQuery* Query;
  TSourceTable* SourceTable = nullptr;
  std::string ColumnName;  // "*" for a star, or for all columns of INSERT
  std::uint16_t FieldNumber = 0;
  std::string TableName;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
};

// One select-list column, or a hidden aggregate inside an expression over
// aggregates. A hidden column shares the aggregate call's node with the
// column whose expression holds it; every other column owns its tree.
class TResultField : public TColumnItem {
 public:
  explicit TResultField(TDataQuery* query) : TColumnItem(query) {}

  std::string ResultName;
  bool NameDerived = true;
  std::uint16_t ResultFieldNumber = 0;
  TDataType ResultDataType = TDataType::None;
  TSubType ResultSubType = TSubType::None;
  std::uint16_t ResultSize = 0;
  std::uint8_t ResultScale = 0;
  bool Computed = false;
  TAggregateKind AggregateKind = TAggregateKind::None;
  std::uint16_t CountFieldNumber = 0;
  std::uint16_t SumFieldNumber = 0;
  bool CountStar = false;
  std::string ListSeparator = ",";
  bool Hidden = false;
  bool OverAggregates = false;
  std::string Text;
  std::unique_ptr<TExpToken> Alias;

  TExpToken* Expression() const { return ExpressionNode; }
  void SetExpression(std::unique_ptr<TExpToken> tree);
  // For a hidden column: the node stays owned by the tree that holds it.
  void ShareExpression(TExpToken* node);

  // A new column name; a name not set yet by an alias follows it, unless
  // it is a star.
  void SetColumnName(std::string_view name);

 private:
  std::unique_ptr<TExpToken> OwnedTree;
  TExpToken* ExpressionNode = nullptr;
};

// An assigned column of INSERT or UPDATE.
struct TUpdateField : TColumnItem {
  explicit TUpdateField(TDataQuery* query) : TColumnItem(query) {}
  std::string Text;
  std::unique_ptr<TExpToken> Column;
};

// A value of INSERT VALUES or UPDATE SET.
struct TUpdateValue {
  explicit TUpdateValue(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string Text;
  std::unique_ptr<TExpToken> Expression;
};

enum class TCharCase : std::uint8_t { NoChange = 0, Lower = 1, Upper = 2 };

// A column definition or change of CREATE TABLE and ALTER TABLE.
struct TCreateField {
  explicit TCreateField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string Name;
  std::string NewName;  // REDEFINE only
  std::uint16_t FieldNumber = 0;
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::uint16_t Size = 0;
  std::uint8_t Scale = 0;
  std::string Description;  // 100 characters used
  bool DescriptionGiven = false;
  bool Required = false;
  bool RequiredGiven = false;
  TCharCase CharCase = TCharCase::NoChange;
  bool CharCaseGiven = false;
  std::uint8_t Compression = 0;
  bool CompressionGiven = false;
  std::string MinText;  // 100 characters used
  bool MinGiven = false;
  std::string MaxText;
  bool MaxGiven = false;
  std::string DefaultText;
  bool DefaultGiven = false;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  std::uint16_t Position = 0;  // AT n; 0 none
  std::string Text;
  std::unique_ptr<TExpToken> NameNode;
  std::unique_ptr<TExpToken> NewNameNode;
  bool IfExists = false;
  bool IfNotExists = false;
};

struct TCreateIndexField {
  explicit TCreateIndexField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;
  bool Descending = false;
  std::string Text;
  std::unique_ptr<TExpToken> Column;
};

enum class TIndexCompression : std::uint8_t { None = 0, DupByte = 1, TrailByte = 2, Full = 3 };

// An index definition, a primary key, or the full-text index.
class TCreateIndex {
 public:
  explicit TCreateIndex(TDataQuery* query) : Query(query) {}
  ~TCreateIndex() { ClearColumns(); }
  TCreateIndex(const TCreateIndex&) = delete;
  TCreateIndex& operator=(const TCreateIndex&) = delete;

  TDataQuery* Query;
  std::string Name;  // 60 characters used
  std::vector<std::unique_ptr<TCreateIndexField>> Columns;
  bool Unique = false;
  bool NoCase = false;
  TIndexCompression Compression = TIndexCompression::None;
  bool NoKeyStatistics = false;
  bool IsAdd = false;
  bool IsRedefine = false;
  bool IsDrop = false;
  std::int32_t Line = 0;
  std::int32_t Column = 0;

  // Frees the columns, the last first.
  void ClearColumns();
};

struct TGroupByField {
  explicit TGroupByField(TDataQuery* query) : Query(query) {}
  TDataQuery* Query;
  std::string ColumnName;
  std::string TableName;
  std::uint16_t ColumnNumber = 0;  // 1-based result column
  std::string Text;
  std::unique_ptr<TExpToken> Expression;
};

// An ORDER BY item: what a GROUP BY item names, and a direction.
struct TOrderByField : TGroupByField {
  using TGroupByField::TGroupByField;
  bool Descending = false;
};

// A sorted list of correlation names, compared without case as table names
// are (CompareShortText).
class TSourceAliasStringList {
 public:
  // Duplicates are kept unless told otherwise.
  bool AcceptDuplicates = true;

  void Add(std::string name) { Names.push_back(std::move(name)); }
  void Sort();
  // Binary search over the sorted list: True when an entry equals name;
  // index is where it is or would be inserted. Without duplicates, the
  // first of several equal entries is found.
  bool Find(std::string_view name, std::size_t& index) const;
  const std::vector<std::string>& Entries() const { return Names; }

 private:
  std::vector<std::string> Names;
};

}  // namespace brisel
