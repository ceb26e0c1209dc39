// The result columns of a SELECT: "*" expanded, every column typed, given
// its source table, number and unique name, and the column rules of the
// statement checked.
#include "engine/sql/prepare/ResultColumns.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

// Checked after each "*" is expanded, and the hidden aggregate columns count too, so a query can
// pass the limit with fewer columns than this in its visible result.
constexpr std::size_t MaxResultColumns = 1024;
// A String result column holds at most 512 characters and its terminator.
constexpr std::int32_t MaxStringSize = 513;
// Bytes have no terminator, so this is the limit itself, while MaxStringSize lies one above the
// longest text.
constexpr std::int32_t MaxBytesSize = 512;

bool IsAggregateCall(const TExpToken& node) { return node.Kind == TExpKind::Function && IsAggregateCode(node.Code); }

// Case mapping keeps byte lengths: names of other lengths differ.
bool SameName(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareShortText(a, b) == 0; }

// Only an untyped NULL matches; a null constant that carries a data type is accepted as a column.
bool IsNullConstant(const TExpToken& node) {
  return node.Kind == TExpKind::Constant && node.IsNull && node.DataType == TDataType::None;
}

// A plain column gets an empty prefix and so keeps its own name. The return after the switch
// serves a value outside the enumeration.
std::string_view PrefixOf(TAggregateKind kind) {
  switch (kind) {
    case TAggregateKind::None: return "";
    case TAggregateKind::Sum: return "Sum Of ";
    case TAggregateKind::RunSum: return "Running Sum Of ";
    case TAggregateKind::Min: return "Min Of ";
    case TAggregateKind::Max: return "Max Of ";
    case TAggregateKind::Avg: return "Average Of ";
    case TAggregateKind::StdDev: return "StdDev Of ";
    case TAggregateKind::Count: return "Count Of ";
    case TAggregateKind::List: return "List Of ";
  }
  return "";
}

// Used when no column name is at hand, as for SUM(a + b). Two such columns both start as "Sum Of
// Expr", and MakeResultColumnName turns the second into "Sum Of Expr_1".
std::string_view ExpressionNameOf(TAggregateKind kind) {
  switch (kind) {
    case TAggregateKind::None: return "Expression";
    case TAggregateKind::Sum: return "Sum Of Expr";
    case TAggregateKind::RunSum: return "Running Sum Of Expr";
    case TAggregateKind::Min: return "Min Of Expr";
    case TAggregateKind::Max: return "Max Of Expr";
    case TAggregateKind::Avg: return "Average Of Expr";
    case TAggregateKind::StdDev: return "StdDev Of Expr";
    case TAggregateKind::Count: return "Count Of Expr";
    case TAggregateKind::List: return "List of Expr";
  }
  return "";
}

// Clamps instead of letting the cast wrap: 70000 becomes 65535 and a negative size becomes 0.
std::uint16_t ToFieldSize(std::int32_t size) {
  return static_cast<std::uint16_t>(std::clamp<std::int32_t>(size, 0, std::numeric_limits<std::uint16_t>::max()));
}

// The type of one side of a result column, as the verifier left it on a node.
struct TColumnType {
  TDataType DataType = TDataType::None;
  TSubType SubType = TSubType::None;
  std::int32_t Size = 0;
  std::uint8_t Scale = 0;
};

// With limited, the size is capped at MaxStringSize, so an aggregate over a long String expression
// passes the size check in TypeResultColumns that a plain column would fail. A missing node, such
// as the argument of a call without one, yields the type None.
TColumnType TypeOf(const TExpToken* node, bool limited) {
  if (node == nullptr) return {};
  const std::int32_t size = node->GetDataSize();
  return {node->DataType, node->SubType, limited ? std::min(size, MaxStringSize) : size, node->Scale};
}

}  // namespace

// The suffix is kept whole and the base gives way: a base of 60 bytes with number 1 keeps its last
// 58 bytes before "_1", and with number 10 its last 57.
std::string MakeNumberedColumnName(std::string_view base, std::int32_t number) {
  const std::string suffix = "_" + std::to_string(number);
  if (base.size() + suffix.size() <= MaxResultNameLength) return std::string(base) + suffix;
  return CopyLastChars(base, static_cast<std::int32_t>(MaxResultNameLength - suffix.size())) + suffix;
}

std::string MakeResultColumnName(const TDataQuery& query, std::string_view columnName, std::string_view alias,
                                 const TResultField& field, TAggregateKind aggregateKind) {
  // A long alias keeps its end, while a derived name, cut below, keeps its start and with it the
  // aggregate's prefix.
  std::string name = CopyLastChars(alias, static_cast<std::int32_t>(MaxResultNameLength));
  if (name.empty()) {
    // A derived name is cut like any other: a column of 60 characters
    // still has to fit behind "Sum Of ". It is made in the name's room.
    if (columnName.empty()) {
      name.assign(ExpressionNameOf(aggregateKind));
    } else {
      name.assign(PrefixOf(aggregateKind)).append(columnName);
    }
    // "Sum Of " before a column name of 60 bytes makes 67, which is cut back to the limit of 60
    // here.
    name.resize(Utf8CutLength(name, MaxResultNameLength));
  }
  // The name as first made, kept only once it is taken.
  std::string base;
  std::int32_t number = 0;
  for (;;) {
    // These two names count as taken from the start, so a column called recordid becomes
    // "recordid_1" even when it is the first.
    bool taken = SameName(name, "RecordID") || SameName(name, "RecordHash");
    for (const auto& earlier : query.Select.ResultFields) {
      // The walk ends at field itself, so later columns, whose names may still change, are not
      // compared. This needs field to be in the list already; otherwise it is compared with the
      // whole list.
      if (taken || earlier.get() == &field) break;
      taken = SameName(earlier->ResultName, name);
    }
    if (!taken) return name;
    if (number == 0) base = name;
    // Each try starts from the first name and not from the last try, so a third Amount becomes
    // "Amount_2" and not "Amount_1_1". The loop ends because the list is finite and the number
    // keeps growing.
    name = MakeNumberedColumnName(base, ++number);
  }
}

// Walks down the operators and ordinary function calls and rewrites aggregate calls in place, so
// the parents' pointers stay valid. In SUM(a) / COUNT(b) the division stays and both operands
// become column references. It copies result numbers and names, so BindResultColumns must have run
// before.
void ReplaceAggregateCalls(TDataQuery& query, TExpToken& node) {
  switch (node.Kind) {
    case TExpKind::Unary:
      if (node.Left) ReplaceAggregateCalls(query, *node.Left);
      return;
    case TExpKind::Binary:
    case TExpKind::PartialCompare:
      if (node.Left) ReplaceAggregateCalls(query, *node.Left);
      if (node.Right) ReplaceAggregateCalls(query, *node.Right);
      return;
    case TExpKind::Extended:
      for (const auto& argument : node.Arguments) {
        if (argument) ReplaceAggregateCalls(query, *argument);
      }
      return;
    case TExpKind::Function: break;
    default: return;
  }
  // An ordinary function is searched through its arguments. An aggregate's arguments are not,
  // because the whole call is replaced.
  if (!IsAggregateCall(node)) {
    for (const auto& argument : node.Arguments) {
      if (argument) ReplaceAggregateCalls(query, *argument);
    }
    return;
  }
  TResultField* hidden = nullptr;
  for (const auto& field : query.Select.ResultFields) {
    // The match is by the node's address, not by its text: until the rewrite, the hidden column's
    // expression is the very node inside the larger expression.
    if (field->Hidden && field->Expression() == &node) hidden = field.get();
  }
  if (hidden == nullptr) return;
  // The hidden column computes the aggregate from its own copy of the call;
  // the node in the expression becomes a reference to that column.
  hidden->SetExpression(CloneExpression(&node));
  node.Kind = TExpKind::Column;
  node.Code = TExpCode::None;
  node.FieldNumber = hidden->ResultFieldNumber;
  node.ColumnName = hidden->ResultName;
  node.Arguments.clear();
  // The field number now counts result columns, so a binding to a source table would no longer fit
  // it.
  node.Binding = nullptr;
}

std::size_t TQueryPreparation::VisibleColumnCount() const {
  return static_cast<std::size_t>(std::count_if(Select.ResultFields.begin(), Select.ResultFields.end(),
                                                [](const auto& field) { return !field->Hidden; }));
}

// position is both the number of the column just inserted and the index of the slot after it. With
// a "*" at index 1 and three visible fields, the columns go to indexes 1, 2 and 3 and position
// ends at 4, where the next table or the caller's loop goes on.
void TQueryPreparation::ExpandStar(TSourceTable& table, std::size_t& position, std::int32_t line, std::int32_t column) {
  auto& fields = Select.ResultFields;
  const TDataCursor& cursor = *table.Cursor;
  const std::int32_t count = cursor.GetFieldCount();
  for (std::int32_t n = 1; n <= count; ++n) {
    const TFieldDefinition& definition = cursor.GetFieldDef(n);
    if (definition.HiddenColumn) continue;
    ++position;
    auto node = std::make_unique<TExpToken>();
    node->Kind = TExpKind::Column;
    node->Text = definition.FieldName;
    node->Query = &Query;
    node->Binding = &table;
    node->TableName = table.CorrelationName;
    node->ColumnName = definition.FieldName;
    node->FieldNumber = static_cast<std::uint16_t>(definition.FieldNo);
    node->DataType = definition.DataType;
    node->SubType = definition.SubType;
    // A String's size in an expression includes the terminator, so a field of 20 characters gets
    // 21. Other types use their stored size.
    node->SetDataSize(definition.DataType == TDataType::String ? definition.Size + 1 : definition.PhysicalSize);
    node->Scale = definition.Scale;
    node->Line = line;
    node->Column = column;
    auto field = std::make_unique<TResultField>(&Query);
    TResultField& added = *field;
    added.SourceTable = &table;
    added.TableName = table.CorrelationName;
    added.ColumnName = definition.FieldName;
    added.Text = definition.FieldName;
    added.FieldNumber = static_cast<std::uint16_t>(definition.FieldNo);
    added.ResultFieldNumber = static_cast<std::uint16_t>(position);
    added.DataType = definition.DataType;
    added.SubType = definition.SubType;
    added.Size = ToFieldSize(node->GetDataSize());
    added.Scale = definition.Scale;
    added.SetExpression(std::move(node));
    fields.insert(fields.begin() + static_cast<std::ptrdiff_t>(position - 1), std::move(field));
    // Named only after the insertion, since the search for a taken name stops at this very column.
    // The reference stays valid because moving the pointer into the list does not move the field.
    added.ResultName = MakeResultColumnName(Query, definition.FieldName, {}, added, TAggregateKind::None);
  }
}

// The order of the steps matters. Hidden columns go to the end, so the visible ones form the front
// of the list, which CheckColumnCount relies on. Types come before binding, which uses what the
// verifier bound, and aggregate calls are replaced last, once their columns have numbers and
// names.
void TQueryPreparation::ValidateResultColumns() {
  auto& fields = Select.ResultFields;
  // The hidden aggregates of expressions are result columns from now on.
  for (auto& hidden : Select.AggregateFields) fields.push_back(std::move(hidden));
  // The moved entries are empty pointers now, and clearing them keeps a later prepare from
  // appending them as columns.
  Select.AggregateFields.clear();

  ExpandStars();
  if (fields.size() > MaxResultColumns) {
    // Index 1024 is the first column beyond the limit, so the error points at the one that is too
    // many.
    Statement.Verifier.RaiseErrorAt(*fields[MaxResultColumns]->Expression(),
                                    "Maximum number of columns (" + std::to_string(MaxResultColumns) + ") exceeded");
  }
  TypeResultColumns();
  BindResultColumns();
  CheckAggregateColumns();
  if (Select.HasAggregateExpression) {
    for (const auto& field : fields) {
      if (field->OverAggregates && field->Expression() != nullptr) ReplaceAggregateCalls(Query, *field->Expression());
    }
  }
  CheckColumnCount();
}

// Replaces each "*" by the columns of its tables: of the named table for "T.*", otherwise of the
// source tables in the order of their numbers.
void TQueryPreparation::ExpandStars() {
  TExpressionVerifier& verifier = Statement.Verifier;
  auto& fields = Select.ResultFields;
  for (std::size_t i = 0; i < fields.size();) {
    const TResultField& item = *fields[i];
    // COUNT(*) also has "*" as its column name; its aggregate kind keeps it out of the expansion,
    // and BindResultColumns handles it.
    if (item.ColumnName != "*" || item.AggregateKind != TAggregateKind::None) {
      ++i;
      continue;
    }
    if (!item.ResultName.empty()) {
      verifier.RaiseErrorAt(item.Alias ? *item.Alias : *item.Expression(),
                            "Invalid use of column correlation name " + item.ResultName);
    }
    const TExpToken& star = *item.Expression();
    // Line and column are copied because the erase below destroys the item and makes item and star
    // invalid.
    const std::int32_t line = star.Line;
    const std::int32_t column = star.Column;
    std::vector<TSourceTable*> tables;
    if (!item.TableName.empty()) {
      std::int32_t fieldNumber = 0;
      TSourceTable* table = Query.FindSourceTable(item.TableName, "*", fieldNumber, false);
      if (table == nullptr) verifier.RaiseExpectedKind(star, {TExpKind::Column});
      tables.push_back(table);
    } else {
      for (const auto& table : Sources.SourceTables) tables.push_back(table.get());
      std::stable_sort(tables.begin(), tables.end(), [](const TSourceTable* a, const TSourceTable* b) {
        return CompareSourceTablesByNumber(*a, *b) < 0;
      });
    }
    fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(i));
    // ExpandStar moves i past the columns it inserts, so they are not looked at again and the next
    // table's columns follow directly.
    for (TSourceTable* table : tables) ExpandStar(*table, i, line, column);
  }
}

// Each column gets two types: the source type of what it reads and the result type of what it
// delivers. They differ only for aggregates: COUNT over a String column has String as its source
// type and the call's own type as its result type.
void TQueryPreparation::TypeResultColumns() {
  TExpressionVerifier& verifier = Statement.Verifier;
  Plan.UpdatesBlob = false;
  verifier.SetColumnCallback([this](TExpToken& node) { return BindSourceColumn(Query, node); });
  for (const auto& field : Select.ResultFields) {
    TResultField& item = *field;
    TExpToken* expression = item.Expression();
    if (expression == nullptr) continue;
    // A hidden aggregate's node was verified with the expression it is part of.
    if (!item.Hidden) verifier.VerifyExpression(expression, false, true);
    TColumnType source;
    TColumnType result;
    if (item.AggregateKind != TAggregateKind::None && expression->Kind == TExpKind::Function) {
      source = TypeOf(expression->GetArgument(0), true);
      result = TypeOf(expression, true);
    } else {
      source = TypeOf(expression, false);
      result = source;
    }
    switch (source.DataType) {
      case TDataType::Blob:
        Plan.UpdatesBlob = true;
        if (item.Computed) Plan.HasComputedBlob = true;
        break;
      case TDataType::String:
        // The size includes the terminator: 513 passes and 514 is refused, while the message names
        // the 512 characters a user can have.
        if (source.Size > MaxStringSize) {
          verifier.RaiseErrorAt(*expression, "Maximum field size (" + std::to_string(MaxStringSize - 1) +
                                                 ") exceeded for column expression " + item.Text);
        }
        // A size of 1 is the terminator alone and tells no length, so the column gets the widest
        // String; Bytes do the same below at size 0.
        if (source.Size == 1) source.Size = result.Size = MaxStringSize;
        break;
      case TDataType::Bytes:
      case TDataType::VarBytes:
        if (source.Size > MaxBytesSize) {
          verifier.RaiseErrorAt(*expression, "Maximum field size (" + std::to_string(MaxBytesSize) +
                                                 ") exceeded for column expression " + item.Text);
        }
        if (source.Size == 0) source.Size = result.Size = MaxBytesSize;
        break;
      default:
        // A bare NULL has no type from which a result field could be laid out.
        if (IsNullConstant(*expression)) verifier.RaiseErrorAt(*expression, "Invalid column expression");
        break;
    }
    item.DataType = source.DataType;
    item.SubType = source.SubType;
    item.Size = ToFieldSize(source.Size);
    item.Scale = source.Scale;
    item.ResultDataType = result.DataType;
    item.ResultSubType = result.SubType;
    item.ResultSize = ToFieldSize(result.Size);
    item.ResultScale = result.Scale;
  }
}

// Runs front to back, so the columns before the current one already have their final names. A name
// set earlier, by an alias or by ExpandStar, is taken as the alias and checked again: in SELECT
// Name, * the first column becomes "Name" and the one from the star "Name_1".
void TQueryPreparation::BindResultColumns() {
  TExpressionVerifier& verifier = Statement.Verifier;
  auto& fields = Select.ResultFields;
  Plan.HasNonAggregateColumns = false;
  Plan.HasAggregateColumns = false;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    TResultField& item = *fields[i];
    // Read as the new name is made; replaced only once it is.
    const std::string_view alias = item.ResultName;
    std::string_view nameSource;
    std::int32_t fieldNumber = 0;
    TSourceTable* table = nullptr;
    if (item.AggregateKind != TAggregateKind::None) Plan.HasAggregateColumns = true;
    if (item.AggregateKind == TAggregateKind::Count && item.ColumnName == "*") {
      // COUNT(*) reads the first field of its table, which counts as never
      // NULL.
      item.CountStar = true;
      table = Sources.FindSourceTableByName(item.TableName);
      if (table == nullptr) verifier.RaiseExpectedKind(*item.Expression(), {TExpKind::Column});
      std::string firstName;
      fieldNumber = table->FirstField(firstName);
      item.SetColumnName(firstName);
      item.FieldNumber = static_cast<std::uint16_t>(fieldNumber);
      // The column name was just replaced by the first field's, so the star is passed on
      // separately and the result is called "Count Of *".
      nameSource = "*";
    } else {
      // A computed column counts as plain only if it reads a column outside an aggregate: SUM(a) +
      // b does, SUM(a) + 1 does not.
      if (item.AggregateKind == TAggregateKind::None &&
          (!item.Computed || ExpressionHasNonAggregatedColumn(item.Expression()))) {
        Plan.HasNonAggregateColumns = true;
      }
      // A column of this query's own, which the verifier bound just now,
      // names the table and field a lookup by its names would find again.
      const TExpToken* expression = item.Expression();
      TSourceTable* bound = nullptr;
      if (!item.Computed && item.AggregateKind == TAggregateKind::None && expression != nullptr &&
          expression->Kind == TExpKind::Column && expression->Query == &Query && expression->FieldNumber > 0) {
        bound = TSourceTable::Of(expression->Binding);
      }
      if (bound != nullptr) {
        table = bound;
        fieldNumber = expression->FieldNumber;
      } else {
        // A computed column also needs a source table, but its field number is not kept and
        // nameSource stays empty, so without an alias it is named "Expression".
        table = Query.FindSourceTable(item.TableName, item.ColumnName, fieldNumber, true);
      }
      if (table == nullptr) verifier.RaiseExpectedKind(*item.Expression(), {TExpKind::Column});
      if (!item.Computed) {
        item.FieldNumber = static_cast<std::uint16_t>(fieldNumber);
        nameSource = item.ColumnName;
      }
    }
    item.SourceTable = table;
    item.TableName = table->CorrelationName;
    item.ResultFieldNumber = static_cast<std::uint16_t>(i + 1);
    item.ResultName = MakeResultColumnName(Query, nameSource, alias, item, item.AggregateKind);
  }
}

// SELECT City, SUM(Amount) needs a GROUP BY, while SELECT SUM(Amount) does not. The error points
// at the first aggregate; hidden ones count, so SELECT City, SUM(Amount) / 2 is refused as well.
void TQueryPreparation::CheckAggregateColumns() {
  if (!Plan.HasAggregateColumns || !Plan.HasNonAggregateColumns || Select.HasGroupBy) return;
  for (const auto& field : Select.ResultFields) {
    if (field->AggregateKind != TAggregateKind::None) {
      Statement.Verifier.RaiseErrorAt(*field->Expression(),
                                      "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }
}

// Compares with operands that Prepare has already prepared, so their columns are expanded, typed
// and bound by now.
void TQueryPreparation::CheckColumnCount() {
  TExpressionVerifier& verifier = Statement.Verifier;
  const auto& fields = Select.ResultFields;
  const std::size_t visible = VisibleColumnCount();
  if (Query.QueryRole == TQueryRole::SubSelect && visible > 1) {
    // Hidden columns stand at the end, so with more than one visible column index 1 is the second
    // visible one.
    verifier.RaiseErrorAt(*fields[1]->Expression(), "The number of columns in an IN sub-query cannot be more than 1");
  }

  for (const auto& operand : Query.SetQueries) {
    const std::size_t operandVisible = operand->VisibleColumnCount();
    const auto& operandFields = operand->Select.ResultFields;
    if (visible != operandVisible) {
      // Points at the operand's first surplus column or, when it has too few, at its last: 2
      // against 3 gives index 2, and 3 against 2 gives index 1.
      const std::size_t at = operandVisible > visible ? visible : operandVisible - 1;
      verifier.RaiseErrorAt(
          *operandFields[at]->Expression(),
          "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation must match");
    }
    const TSetOperation operation = operand->SetOperation;
    if (Plan.UpdatesBlob && (operation == TSetOperation::Union || operation == TSetOperation::Intersect ||
                             operation == TSetOperation::Except)) {
      for (const auto& field : fields) {
        if (field->DataType == TDataType::Blob) {
          verifier.RaiseErrorAt(*field->Expression(),
                                "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause "
                                "on queries containing BLOB columns");
        }
      }
    }
    // Columns are paired by position, not by name, and hidden ones of either side are left out.
    for (std::size_t i = 0; i < visible; ++i) {
      const TResultField& mine = *fields[i];
      const TResultField& theirs = *operandFields[i];
      verifier.CheckOperandsCompatible(*mine.Expression(), *theirs.Expression(), false);
      if (mine.ResultDataType == TDataType::Blob || theirs.ResultDataType == TDataType::Blob) {
        verifier.CheckBlobOperand(*mine.Expression(), false);
        verifier.CheckBlobOperand(*theirs.Expression(), false);
      }
    }
  }
}

// Reads the result type, not the source type, since the field stores what the column delivers.
// Size is set for String, Bytes and VarBytes only, and Scale for Bcd only; for other types the
// caller's values stay.
void SetComputedFieldType(const TResultField& column, TFieldDefinition& field) {
  field.DataType = column.ResultDataType;
  field.SubType = column.ResultSubType;
  if (column.ResultDataType == TDataType::String) {
    // A size of 513 becomes 512. The test for 0 matters because 0 - 1 cast to 16 bits would give
    // 65535.
    field.Size = static_cast<std::uint16_t>(column.ResultSize > 0 ? column.ResultSize - 1 : 0);
  } else if (column.ResultDataType == TDataType::Bytes || column.ResultDataType == TDataType::VarBytes) {
    field.Size = column.ResultSize;
  }
  if (column.ResultDataType == TDataType::Bcd) field.Scale = column.ResultScale;
}

}  // namespace brisel
