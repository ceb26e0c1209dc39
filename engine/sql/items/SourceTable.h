// The tables a statement names (FROM lists, joins, INSERT INTO, UPDATE and
// DELETE targets) and the joins its parser records.
//
// Parsing gives a table its names as resolved from the SQL text, its
// correlation name and its place in the text and in FROM order. Prepare
// opens its cursor and gives it a record buffer, which holds the current row
// while the statement's rows are scanned; the WHERE and join analysis gives
// it its joins and its residual row condition. A source table is the
// binding of the column nodes that name it: the evaluator reads their values
// from its record buffer. Not safe for concurrent use; a source table belongs
// to its statement's thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "engine/cursor/filters/FilterMatches.h"
#include "engine/expr/ExpToken.h"
#include "engine/expr/ExpressionHost.h"
#include "engine/sql/StatementKinds.h"

namespace brisel {

class TDataCursor;
class TDataDirectory;
class TDataQuery;
class TFilter;
class TJoin;
struct TEvaluationContext;
struct TFieldDefinition;

// A table name as written in SQL ("Box", "Data\Box", "Data/Box",
// "Memory\Box", "[/srv/archive]\Box.dat") split into the database it lies in
// and the table. "\" is taken as the path delimiter and shown as "/".
struct TSqlTableName {
  // The name as written with its delimiters made "/".
  std::string Written;
  // "" for the statement's own database, "Memory" for the in-memory
  // database, else the directory part without trailing delimiters (a
  // database name or a folder path).
  std::string DatabaseName;
  // The file-name part without the table file extension.
  std::string TableName;
};

// Splits name as above. A name that holds "..", a NUL or another control
// character, or whose table part is empty, is refused with the engine's
// invalid-name error (BRISEL_OSEACCES naming the table) before anything can
// reach a file: such a name could lead outside the database folder.
TSqlTableName ResolveSqlTableName(std::string_view name, std::string_view dataFileExtension);

class TSourceTable final : public TExpressionBinding {
 public:
  explicit TSourceTable(TDataQuery* query);
  // The joins first (each drops its filter from the joined cursor), then the
  // cursor, then the directory reference.
  ~TSourceTable() override;
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;

  TDataQuery* Query;
  std::uint16_t JoinPosition = 0;  // 1-based join order; given at prepare
  std::uint16_t TableNumber = 0;   // 1-based FROM order
  std::string WrittenName;         // as written, delimiters made "/"
  std::string DatabaseName;
  std::string TableName;
  std::string CorrelationName;
  bool Exclusive = false;
  std::int32_t Line = 0;
  std::int32_t Column = 0;

  // Takes the names of a resolved name (ResolveSqlTableName); the
  // correlation name follows the table name until one is set.
  void SetTableName(TSqlTableName resolved);
  void SetCorrelationName(std::string_view name) { CorrelationName = name; }

  // --- the opened table (prepare and execution)

  TDataDirectory* Directory = nullptr;  // one reference, dropped by the destructor
  std::unique_ptr<TDataCursor> Cursor;
  // The current row, the cursor's record size.
  std::vector<std::uint8_t> RecordBuffer;
  // Joins from this table to the tables joined to it.
  std::vector<std::unique_ptr<TJoin>> Joins;
  bool AtBegin = false;
  bool AtEnd = false;
  // The residual row condition of this table; nullptr when none.
  std::unique_ptr<TExpToken> TableCondition;
  // The join whose list of matching records gives this table its rows
  // (TJoin::Keyed); nullptr while the table's own cursor is navigated.
  TJoin* KeyedJoin = nullptr;

  // Opens the table's database (the in-memory one by name, any other by
  // path, the statement's own when none is named) and a cursor on it:
  // read-only unless requestLive, exclusive when EXCLUSIVE was written. The
  // record buffer is cleared.
  void Open(bool requestLive);
  // A record buffer of the cursor's record size, zeroed.
  void AllocRecordBuffer();
  // The field number of column name, 0 when the table has none. The
  // answers for the last few short names asked are kept with the cursor:
  // a statement asks for each of its columns several times over (binding,
  // result columns, the tables of each condition), spelt the same way.
  std::int32_t FindFieldNumber(std::string_view name) const;
  // The definition of field fieldNumber when it is a stored field of the
  // table's own (a presence byte, then its value) whose bytes lie in
  // RecordBuffer: its value in the current row is then a matter of those
  // bytes alone. nullptr for any other (a built-in or calculated field).
  const TFieldDefinition* StoredField(std::uint16_t fieldNumber) const;
  // The source table a column's binding is, nullptr for another binding.
  // The class has no subclasses, so its type alone tells it from other
  // bindings: a comparison instead of a cast's search (this runs for every
  // column of every row).
  static TSourceTable* Of(TExpressionBinding* binding) {
    return binding != nullptr && typeid(*binding) == typeid(TSourceTable) ? static_cast<TSourceTable*>(binding)
                                                                          : nullptr;
  }
  // The number and name of field 1.
  std::int32_t FirstField(std::string& name) const;

  // --- joins (built by the WHERE and join analysis)

  // Joins joined to this table with condition. A join to joined of the
  // same type, or a bare link (type None) to it, takes the type and ANDs
  // the condition to its own; otherwise a new join is appended.
  void AddJoin(TJoinType joinType, std::unique_ptr<TExpToken> condition, TSourceTable* joined);
  // Every table joined to this one by a join of a type other than None
  // comes right after it in the join order, recursively.
  void SetJoinLevels();
  bool HasJoin(TJoinType joinType, const TSourceTable* joined) const;
  // Distributes the ON condition of every join (TJoin::ReduceCondition).
  void ReduceJoinConditions();
  // Verifies every join condition as a JOIN clause expression.
  void CheckJoinConditions(bool allowUntyped);
  // The 1-based index of the last join of this table whose joined table,
  // or a table joined to that one, a column comparison of join's condition
  // names; 0 when none.
  std::size_t LastJoinReferencing(const TJoin& join) const;
  // ANDs token into TableCondition.
  void AddTableCondition(std::unique_ptr<TExpToken> token);
  // Puts the table after its last row with an empty (all NULL) record
  // buffer, as a left-joined table without a matching row stands.
  void ClearRow();

  // TExpressionBinding: the column's value in the current row.
  void GetColumnValue(const void* recordContext, TExpToken& column) override;
  std::string BoundTableName() const override { return TableName; }
  bool TextSearch(std::uint16_t fieldNo, std::string_view columnName, std::string_view words,
                  std::string_view text) override;
  std::int32_t TextOccurs(std::uint16_t fieldNo, std::string_view columnName, std::string_view words,
                          std::string_view text) override;
  std::int32_t LastAutoIncValue() override;

 private:
  // Only names of up to MaxKnownNameLength bytes are kept; Number -1 marks
  // an empty slot.
  static constexpr std::size_t MaxKnownNameLength = 22;
  struct TKnownField {
    std::int32_t Number = -1;
    std::uint8_t Length = 0;
    std::array<char, MaxKnownNameLength> Name{};
  };
  static constexpr std::size_t KnownFieldCount = 4;
  mutable std::array<TKnownField, KnownFieldCount> KnownFields;
  mutable std::uint8_t NextKnownField = 0;
};

// A join from a driving table to a table joined to it, evaluated as a nested
// loop: for each row of the driver the joined table's cursor is filtered by
// the condition bound to the driver row's values.
class TJoin {
 public:
  TJoin(TSourceTable* driver, TSourceTable* joined, std::unique_ptr<TExpToken> condition, TJoinType joinType);
  // Drops the filter from the joined table's cursor.
  ~TJoin();
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;

  // Moves the parts of the ON condition that need not be tested while the
  // joined table is positioned: for an inner join the single-table
  // conditions into the query's WHERE, for a left outer join those no index
  // of the joined table serves into the joined table's row condition. A
  // join whose whole condition moved keeps none.
  void ReduceCondition();
  // A copy of the condition (or of node, a part of it) in which everything
  // but the joined table's columns holds the current row values of the
  // other tables: a constant that remembers the expression it stands for,
  // so that the filter can take the next row's values. Column comparisons
  // across tables become comparisons of the joined column with such a
  // constant. The joined columns are left unbound, as the joined table's
  // cursor reads its own columns.
  std::unique_ptr<TExpToken> BindCondition(const TEvaluationContext& context) const;
  std::unique_ptr<TExpToken> BindCondition(const TExpToken& node, const TEvaluationContext& context) const;
  // Exchanges the operands of every comparison reachable through NOT, AND
  // and OR (the operator mirrored), after the join changed its direction.
  void SwapComparisons();
  // Before the joined table is scanned for the current driving row: the
  // condition, bound to that row, filters the joined table's cursor (the
  // filter is made once and afterwards given the new row's values). When
  // the indexes alone answer the condition and no range limits the joined
  // cursor, the join keeps the filter inactive and lists the matching
  // records instead (Keyed), which the row scanning reads by number in the
  // same record order, passing over those that the cursor's other filters
  // leave out.
  void Apply();
  // Forgets the filter (dropping it from the joined cursor) and the plan
  // lines written, before the statement runs again.
  void Reset();
  // Keyed: stands before the first (forward) or after the last matching
  // record.
  void RewindMatches(bool forward);
  // Keyed: reads the next (forward) or prior matching record into record;
  // False, record cleared, past the end.
  bool StepMatch(std::span<std::uint8_t> record, bool forward);
  // Keyed: whether record recordNo lies in the sets of the joined cursor's
  // active filters other than the join's own (its WHERE conditions), which
  // the cursor keeps current as it keeps them for its own navigation.
  bool PassesOtherFilters(std::int32_t recordNo) const;
  // Keyed: a driving row that repeats the key of the row before finds the
  // same match; the record read for it is held (HoldRecord) and given again
  // (TakeHeldRecord: False when not) while no buffer of the table's data
  // file changed or left the cache since, so that the cache holds the same
  // bytes.
  bool TakeHeldRecord(std::int32_t recordNo, std::span<std::uint8_t> record) const;
  void HoldRecord(std::int32_t recordNo, std::span<const std::uint8_t> record);

  TSourceTable* Driver;
  TJoinType JoinType;
  TSourceTable* Joined;
  std::unique_ptr<TExpToken> Condition;
  // The filter installed on the joined table's cursor; nullptr when none.
  TFilter* Filter = nullptr;
  // The joined table's condition lines are in the plan.
  bool ConditionPlanned = false;
  // 0, 1 or 2: how far an index of the joined table answers the condition.
  std::uint8_t ConditionLevel = 0;
  // The joined rows come from Matches (see Apply) for the rest of the run.
  bool Keyed = false;
  TFilterMatches Matches;
  // Keyed: the current entry of Matches; -1 before the first, the count
  // after the last.
  std::ptrdiff_t MatchPosition = -1;

  // Keyed: the outer columns whose current values the condition's
  // constants take, each as its field's bytes (presence byte and value) in
  // its table's record buffer; the bytes, with each table's AtEnd, that
  // Matches was collected for, and the joined index file's buffer state
  // count after that. While both stay, so does the list (Apply). KeyBytes
  // is false when an outer value is anything but such a column, or when
  // the driving rows seldom repeat their key (of KeyLookups so far,
  // KeyRepeats held the bytes of the row before).
  struct TKeyField {
    const TSourceTable* Table = nullptr;
    const TFieldDefinition* Field = nullptr;
    std::uint16_t Offset = 0;
    std::uint16_t Length = 0;
  };
  std::vector<TKeyField> KeyFields;
  bool KeyBytes = false;
  // The condition compares the joined column with the one outer column of
  // KeyFields: Matches may take its next value from that field's bytes.
  bool StoredKey = false;
  std::vector<std::uint8_t> CollectedKey;
  std::uint64_t CollectedState = 0;
  bool CollectedValid = false;
  std::uint32_t KeyLookups = 0;
  std::uint32_t KeyRepeats = 0;
  // Keyed: the joined table has no memo (HoldRecord may keep a copy); the
  // record held, its number (0: none) and the data file's buffer state
  // count when it was read.
  bool HoldsRecords = false;
  // Keyed: nothing of the statement reads the joined table's columns (it
  // only counts its rows), so a match is taken from the list without its
  // record being read.
  bool CountsOnly = false;
  std::vector<std::uint8_t> HeldRecord;
  std::int32_t HeldRecordNo = 0;
  std::uint64_t HeldState = 0;
};

// -1, 0 or 1: by FROM order, and by join position.
int CompareSourceTablesByNumber(const TSourceTable& a, const TSourceTable& b);
int CompareSourceTablesByJoinPosition(const TSourceTable& a, const TSourceTable& b);

// One JOIN ... ON as the parser finds it; the WHERE and join analysis turns
// these into the joins it scans by.
struct TJoinExpression {
  TJoinExpression(TDataQuery* query, TSourceTable* joined, std::unique_ptr<TExpToken> condition, TJoinType joinType)
      : Query(query), JoinType(joinType), Joined(joined), Condition(std::move(condition)) {}
  TDataQuery* Query;
  TJoinType JoinType;
  TSourceTable* Joined;
  std::unique_ptr<TExpToken> Condition;
};

}  // namespace brisel
