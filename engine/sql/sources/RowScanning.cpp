// Positioning over the joined rows of a query's source tables. The joins
// run as nested loops from the first source table: each row of a table
// filters the tables joined to it by the join conditions bound to that
// row (or, where an index alone answers a condition, the join lists the
// matching records and their rows are read by number, in the same record
// order), and a left-joined table without a matching row stands after its last
// row with an empty record buffer, so that its columns read as NULL.
#include <algorithm>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/expr/ExpressionEvaluator.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

// Whether condition is "column IS [NOT] NULL" of a stored column of
// table's own, as the part of a left join's ON condition that no index
// serves often is ("C.CheckInDate IS NULL"): then holds is its answer for
// the current row, read from the column's presence byte, as the evaluator
// would find it (a column without a row reads as NULL).
bool NullTestHolds(const TExpToken& condition, const TSourceTable& table, bool& holds) {
  if (condition.Kind != TExpKind::Binary ||
      (condition.Code != TExpCode::Equal && condition.Code != TExpCode::NotEqual)) {
    return false;
  }
  const TExpToken* column = condition.Left.get();
  const TExpToken* value = condition.Right.get();
  if (column == nullptr || value == nullptr || column->Kind != TExpKind::Column || column->Binding != &table ||
      value->Kind != TExpKind::Constant || !value->IsNull || value->SourceExpression != nullptr) {
    return false;
  }
  const TFieldDefinition* field = table.StoredField(column->FieldNumber);
  if (field == nullptr) return false;
  const bool isNull = table.AtEnd || table.RecordBuffer[field->Offset] == 0;
  holds = (condition.Code == TExpCode::Equal) == isNull;
  return true;
}

// The driving table's parts of the scan condition hold for the driving
// row before its joins are read (see DrivingConditions.cpp).
bool AcceptsRowByConditions(TDataQuery& query, TSourceTable& table) {
  if (&table == query.Run.DrivingTable) {
    for (TExpToken* part : query.Run.DrivingConditions) {
      if (!EvaluateCondition(*part, query.SourceValues())) return false;
    }
  }
  if (!table.TableCondition) return true;
  bool holds = false;
  if (NullTestHolds(*table.TableCondition, table, holds)) return holds;
  return EvaluateCondition(*table.TableCondition, query.SourceValues());
}

inline bool AcceptsRow(TDataQuery& query, TSourceTable& table) {
  // Most tables have no condition of their own: that answer costs no call
  // per row.
  if (!table.TableCondition && (&table != query.Run.DrivingTable || query.Run.DrivingConditions.empty())) return true;
  return AcceptsRowByConditions(query, table);
}

// The next live row of table that passes its row condition; False at the
// end.
// The next (forward) or prior record of table: from the list of its keyed
// join's matches, or from its cursor. False at the end.
bool StepRecord(TSourceTable& table, bool forward) {
  if (table.KeyedJoin != nullptr) return table.KeyedJoin->StepMatch(table.RecordBuffer, forward);
  if (forward) return table.Cursor->GetNextRecord(table.RecordBuffer) != BRISEL_EOF;
  return table.Cursor->GetPriorRecord(table.RecordBuffer) != BRISEL_BOF;
}

bool NextMatching(TDataQuery& query, TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  for (;;) {
    if (!StepRecord(table, true)) {
      table.ClearRow();
      return false;
    }
    if (cursor.GetRecordStatus(table.RecordBuffer) == 0 && AcceptsRow(query, table)) return true;
  }
}

bool PriorMatching(TDataQuery& query, TSourceTable& table) {
  TDataCursor& cursor = *table.Cursor;
  for (;;) {
    if (!StepRecord(table, false)) {
      table.ClearRow();
      table.AtEnd = false;
      table.AtBegin = true;
      return false;
    }
    if (cursor.GetRecordStatus(table.RecordBuffer) == 0 && AcceptsRow(query, table)) return true;
  }
}

// Puts cursor before its first (forward) or after its last record for the
// step that follows. A step from an end goes to that end's record itself
// (the first, or the last, the range and filters let through), whatever
// position the flags lie on, so SetToBegin or SetToEnd, which find that
// end first, would walk down the index to it twice.
void PlaceAtEnd(TDataCursor& cursor, bool forward) {
  TCursorNavigation& navigation = cursor.Navigation();
  navigation.SetBeforeFirst(forward);
  navigation.SetAfterLast(!forward);
}

bool First(TDataQuery& query, TSourceTable& table) {
  table.AtBegin = table.AtEnd = false;
  if (table.KeyedJoin != nullptr) {
    table.KeyedJoin->RewindMatches(true);
  } else {
    PlaceAtEnd(*table.Cursor, true);
  }
  return NextMatching(query, table);
}

bool Last(TDataQuery& query, TSourceTable& table) {
  table.AtBegin = table.AtEnd = false;
  if (table.KeyedJoin != nullptr) {
    table.KeyedJoin->RewindMatches(false);
  } else {
    PlaceAtEnd(*table.Cursor, false);
  }
  return PriorMatching(query, table);
}

// The tables joined to table, recursively, stand without a row.
void ClearJoined(TSourceTable& table, std::size_t depth) {
  if (depth > 4096) return;
  for (const auto& join : table.Joins) {
    join->Joined->ClearRow();
    ClearJoined(*join->Joined, depth + 1);
  }
}

// A condition without any column holds for every row or for none.
bool ConstantConditionFails(TDataQuery& query, bool present, TExpToken* condition) {
  if (!present || condition == nullptr || ExpressionHasColumn(condition)) return false;
  return !EvaluateCondition(*condition, query.SourceValues());
}

// Positions the table of join on its first row for the current driving
// row. A left join that finds none still succeeds, its table without a row.
bool StartJoin(TDataQuery& query, TJoin& join, bool forward) {
  join.Apply();
  TSourceTable& joined = *join.Joined;
  if (join.Keyed && join.Matches.RecordNumbers().empty()) {
    // No match to step to: the table stands as a scan that found none
    // leaves it, past its end in the direction of the scan.
    join.RewindMatches(!forward);
    joined.AtBegin = !forward;
    ClearJoined(joined, 0);
    joined.ClearRow();
    return join.JoinType == TJoinType::LeftOuter;
  }
  const bool found = forward ? query.Rows.FirstJoined(joined) : query.Rows.LastJoined(joined);
  if (found) return true;
  ClearJoined(joined, 0);
  joined.ClearRow();
  return join.JoinType == TJoinType::LeftOuter;
}

bool StartJoins(TDataQuery& query, TSourceTable& table, bool forward) {
  bool all = true;
  for (const auto& join : table.Joins) {
    if (!StartJoin(query, *join, forward)) all = false;
  }
  return all;
}

// A record of table that the scan may take: live, and passing the table's
// own conditions.
bool IsLive(TDataQuery& query, TSourceTable& table) {
  return table.Cursor->GetRecordStatus(table.RecordBuffer) == 0 && AcceptsRow(query, table);
}

}  // namespace

TSourceRows::TPlacedAgain TSourceRows::PlaceAgain(TDataCursor& cursor, std::span<std::uint8_t> record) {
  const std::int32_t handedOver = cursor.GetRecordID(record);
  const std::int32_t number = TCursorBuffers::GetRecordNo(record);
  const TCursorNavigation& navigation = cursor.Navigation();
  if (navigation.BeforeFirst() && navigation.AfterLast()) return TPlacedAgain::Gone;
  std::vector<std::uint8_t> current(record.size(), 0);
  if (cursor.GetCurrentRecord(current) != 0) return TPlacedAgain::Gone;
  // With the record and every one after it gone, finding it again settles
  // on the nearest one before it, which was handed over already: in record
  // order it lies at a lower number, in an index's order the cursor stands
  // after its last record.
  const bool before = cursor.Keys().ActiveIndex() == TDataCursor::RecordOrder
                          ? TCursorBuffers::GetRecordNo(current) < number
                          : navigation.AfterLast();
  if (before) return TPlacedAgain::Gone;
  std::copy(current.begin(), current.end(), record.begin());
  return cursor.GetRecordID(current) == handedOver ? TPlacedAgain::Same : TPlacedAgain::Next;
}

bool TSourceRows::FirstJoined(TSourceTable& table) {
  if (!First(Query, table)) {
    if (!table.Joins.empty() && &table != Query.FirstSourceTable()) ClearJoined(table, 0);
    return false;
  }
  if (table.Joins.empty()) return true;
  for (;;) {
    if (StartJoins(Query, table, true)) return true;
    if (!NextMatching(Query, table)) return false;
  }
}

bool TSourceRows::LastJoined(TSourceTable& table) {
  if (!Last(Query, table)) {
    if (!table.Joins.empty() && &table != Query.FirstSourceTable()) ClearJoined(table, 0);
    return false;
  }
  if (table.Joins.empty()) return true;
  for (;;) {
    if (StartJoins(Query, table, false)) return true;
    if (!PriorMatching(Query, table)) return false;
  }
}

bool TSourceRows::NextJoined(TSourceTable& table) {
  if (table.Joins.empty()) return NextMatching(Query, table);
  if (NextInJoins(table, table.Joins.size())) return true;
  for (;;) {
    if (!NextMatching(Query, table)) return false;
    if (StartJoins(Query, table, true)) return true;
  }
}

bool TSourceRows::PriorJoined(TSourceTable& table) {
  if (table.Joins.empty()) return PriorMatching(Query, table);
  if (PriorInJoins(table, table.Joins.size())) return true;
  for (;;) {
    if (!PriorMatching(Query, table)) return false;
    if (StartJoins(Query, table, false)) return true;
  }
}

// count: the joins 1 .. count of table may move; the last of them first.
bool TSourceRows::NextInJoins(TSourceTable& table, std::size_t count) {
  if (count == 0) return false;
  TJoin& join = *table.Joins[count - 1];
  if (!join.Joined->AtEnd && NextJoined(*join.Joined)) return true;
  while (NextInJoins(table, count - 1)) {
    if (StartJoin(Query, join, true)) return true;
  }
  return false;
}

bool TSourceRows::PriorInJoins(TSourceTable& table, std::size_t count) {
  if (count == 0) return false;
  TJoin& join = *table.Joins[count - 1];
  if (!join.Joined->AtBegin && !join.Joined->AtEnd && PriorJoined(*join.Joined)) return true;
  while (PriorInJoins(table, count - 1)) {
    if (StartJoin(Query, join, false)) return true;
  }
  return false;
}

bool TSourceRows::FirstFromCurrent(TSourceTable& table) {
  if (!NextMatching(Query, table)) return false;
  if (table.Joins.empty()) return true;
  for (;;) {
    if (StartJoins(Query, table, true)) return true;
    if (!NextMatching(Query, table)) return false;
  }
}

bool TSourceRows::NextRowAfterPause() {
  TSourceTable& driver = *Query.FirstSourceTable();
  if (driver.AtEnd || driver.RecordBuffer.empty()) return NextRow();
  driver.Cursor->SyncWithTable();
  switch (ResumeRow(driver, PlaceAgain(*driver.Cursor, driver.RecordBuffer))) {
    case TResumed::Same: return NextRow();
    case TResumed::Candidate: return true;
    default: return false;
  }
}

TSourceRows::TResumed TSourceRows::ResumeRow(TSourceTable& table, TPlacedAgain placed) {
  switch (placed) {
    case TPlacedAgain::Gone: return TResumed::None;
    case TPlacedAgain::Next:
      // The record found in place of the one gone is the candidate itself.
      ClearJoined(table, 0);
      if (IsLive(Query, table) && StartJoins(Query, table, true)) return TResumed::Candidate;
      break;
    case TPlacedAgain::Same:
      if (!IsLive(Query, table)) break;
      switch (ResumeJoins(table)) {
        case TResumed::Same: return TResumed::Same;
        case TResumed::Candidate: return TResumed::Candidate;
        default: break;
      }
      break;
  }
  return FirstFromCurrent(table) ? TResumed::Candidate : TResumed::None;
}

TSourceRows::TResumed TSourceRows::ResumeJoins(TSourceTable& table) {
  for (std::size_t k = 0; k < table.Joins.size(); ++k) {
    switch (ResumeJoin(*table.Joins[k])) {
      case TResumed::Same: continue;
      case TResumed::Candidate: return StartJoinsFrom(table, k + 1) ? TResumed::Candidate : TResumed::None;
      default:
        // No joined row of this join after the one handed over: the joins
        // before it step on, and it and those after it start again.
        return NextInJoins(table, k) && StartJoinsFrom(table, k) ? TResumed::Candidate : TResumed::None;
    }
  }
  return TResumed::Same;
}

TSourceRows::TResumed TSourceRows::ResumeJoin(TJoin& join) {
  TSourceTable& joined = *join.Joined;
  // A left join's row without a joined row was handed over as that: the
  // combination is done.
  if (joined.AtEnd) return TResumed::Same;
  TDataCursor& cursor = *joined.Cursor;
  cursor.SyncWithTable();
  if (!join.Keyed) {
    // The condition takes the driving row's values as they are now; the
    // cursor is then placed on the joined record again, or the next that
    // passes.
    join.Apply();
    cursor.SyncWithTable();
    return ResumeRow(joined, PlaceAgain(cursor, joined.RecordBuffer));
  }
  // The cursor is placed anew below: a record held before no longer says
  // where it stands.
  join.HeldRecordNo = 0;
  const std::span<const std::int32_t> before = join.Matches.RecordNumbers();
  const std::int32_t handedOver =
      join.MatchPosition >= 0 && join.MatchPosition < static_cast<std::ptrdiff_t>(before.size())
          ? before[static_cast<std::size_t>(join.MatchPosition)]
          : 0;
  // The matches listed anew for the driving row as it is now.
  join.CollectedValid = false;
  join.Apply();
  const std::span<const std::int32_t> numbers = join.Matches.RecordNumbers();
  const auto at = std::lower_bound(numbers.begin(), numbers.end(), handedOver);
  join.MatchPosition = at - numbers.begin();
  if (at != numbers.end() && *at == handedOver && join.PassesOtherFilters(handedOver) &&
      ReadRecordByNumber(cursor, handedOver, joined.RecordBuffer) == 0) {
    return ResumeRow(joined, TPlacedAgain::Same);
  }
  // Stands before the first match after it.
  --join.MatchPosition;
  return ResumeRow(joined, join.StepMatch(joined.RecordBuffer, true) ? TPlacedAgain::Next : TPlacedAgain::Gone);
}

bool TSourceRows::StartJoinsFrom(TSourceTable& table, std::size_t from) {
  bool all = true;
  for (std::size_t k = from; k < table.Joins.size(); ++k) {
    if (!StartJoin(Query, *table.Joins[k], true)) all = false;
  }
  return all;
}

bool TSourceRows::FirstRow() {
  if (ConstantConditionFails(Query, Plan.HasScanCondition, Plan.ScanCondition.get()) ||
      ConstantConditionFails(Query, Run.HasRowCondition, Run.RowCondition.get())) {
    return false;
  }
  return FirstJoined(*Query.FirstSourceTable());
}

bool TSourceRows::LastRow() { return LastJoined(*Query.FirstSourceTable()); }

bool TSourceRows::NextRow() { return NextJoined(*Query.FirstSourceTable()); }

bool TSourceRows::PriorRow() { return PriorJoined(*Query.FirstSourceTable()); }

bool TSourceRows::FirstRowFromCurrent() { return FirstFromCurrent(*Query.FirstSourceTable()); }

}  // namespace brisel
