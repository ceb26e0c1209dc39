// The joins of a source table: distributing their ON conditions, binding a
// condition to the driving row and filtering the joined table by it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/buffers/CursorBuffers.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/cursor/filters/FilterMatches.h"
#include "engine/cursor/keys/CursorBTree.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/cursor/navigation/CursorNavigation.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/analysis/ConditionTrees.h"
#include "engine/storage/files/BufferedFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

constexpr std::size_t MaxDepth = MaxExpressionDepth;

bool IsComparisonNode(const TExpToken& node) { return node.Kind == TExpKind::Binary && IsComparisonCode(node.Code); }

bool IsAndOr(const TExpToken& node) {
  return node.Kind == TExpKind::Binary && (node.Code == TExpCode::And || node.Code == TExpCode::Or);
}

bool HasColumnOf(const TExpToken* node, const TSourceTable* table, std::size_t depth = 0) {
  if (node == nullptr || depth > MaxDepth) return false;
  if (node->Kind == TExpKind::Column) return node->Binding == table;
  if (HasColumnOf(node->Left.get(), table, depth + 1) || HasColumnOf(node->Right.get(), table, depth + 1)) return true;
  for (const auto& argument : node->Arguments) {
    if (HasColumnOf(argument.get(), table, depth + 1)) return true;
  }
  return false;
}

// A column, or an UPPER or LOWER call of one: what a join compares.
bool IsColumnOperand(const TExpToken* node) {
  return node != nullptr && (node->Kind == TExpKind::Column || IsCaseFunctionOfColumn(node));
}

const TExpToken* ColumnOf(const TExpToken* operand) {
  return operand->Kind == TExpKind::Column ? operand : operand->GetArgument(0);
}

void SetParents(TExpToken& node) {
  if (node.Left) node.Left->Parent = &node;
  if (node.Right) node.Right->Parent = &node;
  for (const auto& argument : node.Arguments) {
    if (argument) argument->Parent = &node;
  }
}

// Whether the joined rows may come from a list of the filter's matches:
// the indexes alone answer the condition (so building the set per driving
// row is a key lookup), and the joined cursor, in record order, has no range
// that the list would have to honour. The cursor's other filters (its
// table's WHERE conditions) stay active and keep their sets: a listed match
// is taken only where those sets hold it (TJoin::PassesOtherFilters).
bool ListsMatches(const TFilter& filter, TDataCursor& cursor) {
  return !filter.IsCallback && filter.Expression != nullptr &&
         filter.OptimizeLevel == static_cast<std::uint8_t>(TOptimizeLevel::Full) && !filter.Active &&
         !cursor.RangeActive() && cursor.Keys().ActiveIndex() == TDataCursor::RecordOrder;
}

// The fields of the outer columns that the constants of node stand for,
// found as TFilterMatches finds the constants it gives new values; False
// when one stands for anything but a stored field of a source table, whose
// value is then not a matter of its bytes alone.
bool FindKeyFields(const TExpToken& node, std::vector<TJoin::TKeyField>& fields, std::size_t depth) {
  if (depth > MaxDepth) return false;
  if (node.Kind == TExpKind::Constant) {
    if (node.SourceExpression == nullptr) return true;
    const TExpToken& source = *node.SourceExpression;
    const TSourceTable* table = source.Kind == TExpKind::Column ? TSourceTable::Of(source.Binding) : nullptr;
    if (table == nullptr) return false;
    const TFieldDefinition* field = table->StoredField(source.FieldNumber);
    if (field == nullptr) return false;
    fields.push_back({table, field, field->Offset, static_cast<std::uint16_t>(std::size_t{field->PhysicalSize} + 1)});
    return true;
  }
  if (node.Kind == TExpKind::Unary || node.Kind == TExpKind::Binary) {
    if (node.Left && !FindKeyFields(*node.Left, fields, depth + 1)) return false;
    return node.Kind != TExpKind::Binary || !node.Right || FindKeyFields(*node.Right, fields, depth + 1);
  }
  if (node.Kind == TExpKind::Extended || node.Kind == TExpKind::Function) {
    for (const auto& argument : node.Arguments) {
      if (argument && !FindKeyFields(*argument, fields, depth + 1)) return false;
    }
  }
  return true;
}

// Copies width bytes from bytes to kept, ORing into differ where the two
// differed: a load and a store each, without a call.
template <class TWord>
void TakeWord(const std::uint8_t*& bytes, std::uint8_t*& kept, std::uint64_t& differ) {
  TWord now;
  TWord before;
  std::memcpy(&now, bytes, sizeof now);
  std::memcpy(&before, kept, sizeof before);
  differ |= static_cast<std::uint64_t>(now ^ before);
  std::memcpy(kept, &now, sizeof now);
  bytes += sizeof now;
  kept += sizeof now;
}

// Keeps the bytes the outer columns hold now (with each table's AtEnd) as
// join's collected key; answers whether they are the bytes kept before. A
// key is a few bytes: compared and copied in one pass, a word at a time.
bool TakeKeyBytes(TJoin& join) {
  std::uint8_t* kept = join.CollectedKey.data();
  std::uint64_t differ = 0;
  for (const TJoin::TKeyField& field : join.KeyFields) {
    const auto atEnd = static_cast<std::uint8_t>(field.Table->AtEnd);
    differ |= static_cast<std::uint64_t>(*kept ^ atEnd);
    *kept++ = atEnd;
    const std::uint8_t* bytes = field.Table->RecordBuffer.data() + field.Offset;
    std::size_t length = field.Length;
    for (; length >= 8; length -= 8) TakeWord<std::uint64_t>(bytes, kept, differ);
    if (length >= 4) {
      TakeWord<std::uint32_t>(bytes, kept, differ);
      length -= 4;
    }
    if (length >= 2) {
      TakeWord<std::uint16_t>(bytes, kept, differ);
      length -= 2;
    }
    if (length == 1) TakeWord<std::uint8_t>(bytes, kept, differ);
  }
  return differ == 0;
}

// Whether join's table is only counted: the statement's results are
// COUNT(*) of other tables, with no WHERE, grouping, HAVING, order or
// sub-select, and no condition but the join's own (which its index
// answers) names a column of the table, nor does any table join from it.
// Each match is then a row whatever its record holds.
bool CountsOnly(const TDataQuery& query, const TJoin& join) {
  const TSelectClauses& select = query.Select;
  const TSourceTable* joined = join.Joined;
  if (query.StatementKind != TStatementKind::Select || !query.SubQueries.empty() || select.HasWhere ||
      select.HasHaving || select.HavingGiven || select.Distinct || !select.GroupByFields.empty() ||
      !select.OrderByFields.empty() || !select.AggregateFields.empty() || select.ResultFields.empty() ||
      !joined->Joins.empty() || joined->TableCondition) {
    return false;
  }
  for (const auto& field : select.ResultFields) {
    if (field->AggregateKind != TAggregateKind::Count || !field->CountStar || field->Computed ||
        field->SourceTable == joined) {
      return false;
    }
  }
  for (const auto& table : query.Sources.SourceTables) {
    if (HasColumnOf(table->TableCondition.get(), joined)) return false;
    for (const auto& other : table->Joins) {
      if (other.get() != &join && HasColumnOf(other->Condition.get(), joined)) return false;
    }
  }
  return true;
}

std::uint64_t IndexState(const TFilter& filter) { return filter.Peers.Tree.IndexFile().BufferStateCount(); }

// A join compares its driving rows' keys for the first RepeatTrialRows
// rows, and on while at least one in RepeatShare repeats the key before it.
constexpr std::uint32_t RepeatTrialRows = 64;
constexpr std::uint32_t RepeatShare = 16;

// Whether the constant the key range of filter is built from is the one
// outer value of fields: then the matches may be listed from that field's
// stored bytes (TFilterMatches::CollectStored).
bool TakesStoredKey(const TFilter& filter, const std::vector<TJoin::TKeyField>& fields) {
  const TExpToken* node = filter.Expression;
  return fields.size() == 1 && node != nullptr && node->Kind == TExpKind::Binary && node->Code == TExpCode::Equal &&
         node->Right != nullptr && node->Right->Kind == TExpKind::Constant && node->Right->SourceExpression != nullptr;
}

// join's matches listed anew for the current outer values (of query's
// rows).
void ListMatches(TJoin& join, const TDataQuery& query) {
  if (join.StoredKey) {
    const TJoin::TKeyField& key = join.KeyFields.front();
    const std::vector<std::uint8_t>& row = key.Table->RecordBuffer;
    if (!key.Table->AtEnd && std::size_t{key.Offset} + key.Length <= row.size() &&
        join.Matches.CollectStored(*join.Filter, *key.Field, row.data() + key.Offset)) {
      return;
    }
  }
  const TEvaluationContext context = query.SourceValues();
  join.Matches.Collect(*join.Filter, context.Locale, context.Columns);
}

// The list of join's matches for the current outer values: the one it has
// while the outer columns hold the bytes it was collected for and nothing
// changed the joined table's index meanwhile (another session's change
// shows when the read bracket resynchronises the cursor); else collected
// again.
void CollectMatches(TJoin& join, const TDataQuery& query) {
  TFilter& filter = *join.Filter;
  if (!join.KeyBytes) {
    ListMatches(join, query);
    return;
  }
  ++join.KeyLookups;
  if (TakeKeyBytes(join) && join.CollectedValid) {
    ++join.KeyRepeats;
    const TReadBracket bracket(filter.Peers.Sync, filter.Peers.State);
    if (IndexState(filter) == join.CollectedState) return;
  } else if (join.KeyLookups >= RepeatTrialRows && join.KeyRepeats * RepeatShare < join.KeyLookups) {
    // Driving rows that seldom repeat their key (rows read in an order of
    // their own): the comparison would cost more than the repeats save.
    join.KeyBytes = false;
  }
  join.CollectedValid = false;
  ListMatches(join, query);
  join.CollectedState = IndexState(filter);
  join.CollectedValid = true;
}

void WriteLines(TDataQuery& query, std::initializer_list<std::string_view> lines) {
  for (const std::string_view line : lines) query.AddPlanLine(line);
}

// Moves the parts of one join's ON condition out of it.
class TConditionReducer {
 public:
  explicit TConditionReducer(TJoin& join) : Join(join), Query(*join.Driver->Query) {}

  // True when the node in slot moved out (slot then holds nothing); a node
  // may also be replaced in place by what remains of it.
  bool Reduce(std::unique_ptr<TExpToken>& slot, bool insideOr, std::size_t depth) {
    TExpToken& node = *slot;
    if (depth > MaxDepth) return false;
    if (IsComparisonNode(node)) {
      const bool leftColumn = ExpressionHasColumn(node.Left.get());
      const bool rightColumn = ExpressionHasColumn(node.Right.get());
      if (leftColumn == rightColumn) return false;
      if (rightColumn) SwapComparisonSides(node);
      return ReduceSingle(slot, insideOr);
    }
    if ((node.Kind == TExpKind::Unary && node.Code == TExpCode::Not) || node.Kind == TExpKind::Function ||
        node.Kind == TExpKind::Extended) {
      return ReduceSingle(slot, insideOr);
    }
    if (!IsAndOr(node)) return false;
    const bool severalTables = SeveralTables(node);
    if (node.Code == TExpCode::Or && severalTables) return MoveToTable(slot);
    const bool cross =
        Query.HasCrossTableComparison(node.Left.get()) || Query.HasCrossTableComparison(node.Right.get());
    if (!cross) {
      if (Join.JoinType == TJoinType::Inner) return insideOr ? false : MoveToWhere(slot);
      if (Join.JoinType == TJoinType::LeftOuter) return ReduceLeft(slot, insideOr, severalTables);
    }
    const bool nowInsideOr = insideOr || node.Code == TExpCode::Or;
    const bool leftMoved = node.Left && Reduce(node.Left, nowInsideOr, depth + 1);
    const bool rightMoved = node.Right && Reduce(node.Right, nowInsideOr, depth + 1);
    if (leftMoved && rightMoved) {
      slot.reset();
      return true;
    }
    if (leftMoved || rightMoved) {
      std::unique_ptr<TExpToken> rest = std::move(leftMoved ? node.Right : node.Left);
      rest->Parent = node.Parent;
      slot = std::move(rest);
    }
    return false;
  }

 private:
  bool SeveralTables(TExpToken& node) {
    std::string tables;
    return Query.TablesOf(&node, tables) || tables.find(';') != std::string::npos;
  }

  bool ReduceSingle(std::unique_ptr<TExpToken>& slot, bool insideOr) {
    const bool severalTables = SeveralTables(*slot);
    if (severalTables) return MoveToTable(slot);
    switch (Join.JoinType) {
      case TJoinType::Inner: return insideOr ? false : MoveToWhere(slot);
      case TJoinType::LeftOuter: return ReduceLeft(slot, insideOr, false);
      default: return false;
    }
  }

  // On the outer side of a left join a condition must not remove driving
  // rows, so it either stays in the join (where an index of the joined
  // table serves it) or tests the joined rows one by one.
  bool ReduceLeft(std::unique_ptr<TExpToken>& slot, bool insideOr, bool severalTables) {
    if (severalTables) return MoveToTable(slot);
    if (insideOr) return false;
    const std::unique_ptr<TExpToken> bound = Join.BindCondition(*slot, Query.SourceValues());
    if (Join.Joined->Cursor->OptimizeExpression(*bound, false) != TOptimizeLevel::None) return false;
    return MoveToTable(slot);
  }

  bool MoveToWhere(std::unique_ptr<TExpToken>& slot) {
    std::unique_ptr<TExpToken> node = std::move(slot);
    node->Parent = nullptr;
    AddWhereCondition(Query, std::move(node));
    return true;
  }

  bool MoveToTable(std::unique_ptr<TExpToken>& slot) {
    std::unique_ptr<TExpToken> node = std::move(slot);
    node->Parent = nullptr;
    Join.Joined->AddTableCondition(std::move(node));
    return true;
  }

  TJoin& Join;
  TDataQuery& Query;
};

class TConditionBinder {
 public:
  TConditionBinder(const TSourceTable* joined, const TEvaluationContext& context) : Joined(joined), Context(context) {}

  std::unique_ptr<TExpToken> Bind(const TExpToken& node, std::size_t depth) {
    if (depth > MaxDepth) return CloneExpression(&node);
    if (!HasColumnOf(&node, Joined)) {
      if (!ExpressionHasColumn(&node)) return CloneExpression(&node);
      return ValueOf(node, node);
    }
    if (node.Kind == TExpKind::Column) {
      std::unique_ptr<TExpToken> column = CloneExpression(&node);
      column->Binding = nullptr;
      return column;
    }
    if (IsComparisonNode(node) && IsColumnOperand(node.Left.get()) && IsColumnOperand(node.Right.get()) &&
        ColumnOf(node.Left.get())->Binding != ColumnOf(node.Right.get())->Binding) {
      const bool joinedOnRight = ColumnOf(node.Right.get())->Binding == Joined;
      const TExpToken& joinedSide = joinedOnRight ? *node.Right : *node.Left;
      const TExpToken& otherSide = joinedOnRight ? *node.Left : *node.Right;
      std::unique_ptr<TExpToken> result = CopyOfNode(node);
      if (joinedOnRight) MirrorComparison(*result);
      result->Left = Bind(joinedSide, depth + 1);
      result->Right = ComparedValueOf(result->Code, joinedSide, otherSide);
      if (IsCaseFunction(&joinedSide) && IsCaseFunction(&otherSide) && joinedSide.Code == otherSide.Code) {
        result->CaseInsensitive = true;
      }
      SetParents(*result);
      return result;
    }
    std::unique_ptr<TExpToken> copy = CopyOfNode(node);
    if (node.Left) copy->Left = Bind(*node.Left, depth + 1);
    if (node.Right) copy->Right = Bind(*node.Right, depth + 1);
    copy->Arguments.clear();
    for (const auto& argument : node.Arguments) {
      copy->Arguments.push_back(argument ? Bind(*argument, depth + 1) : nullptr);
    }
    SetParents(*copy);
    return copy;
  }

 private:
  // A constant of expression's current value in typeToken's type, which
  // remembers expression so that a filter can take its next value.
  std::unique_ptr<TExpToken> ValueOf(const TExpToken& typeToken, const TExpToken& expression) {
    std::unique_ptr<TExpToken> constant = FoldConstantExpression(typeToken, expression, Context);
    constant->SourceExpression = const_cast<TExpToken*>(&expression);
    return constant;
  }

  // The same for the right side of a comparison by code with typeToken's
  // side: where the value is not one of that type's, it keeps what the
  // comparison answers rather than being cut to a value of the type.
  std::unique_ptr<TExpToken> ComparedValueOf(TExpCode code, const TExpToken& typeToken, const TExpToken& expression) {
    std::unique_ptr<TExpToken> constant = FoldComparedConstant(code, typeToken, expression, Context);
    constant->SourceExpression = const_cast<TExpToken*>(&expression);
    return constant;
  }

  const TSourceTable* Joined;
  const TEvaluationContext& Context;
};

}  // namespace

void TJoin::ReduceCondition() {
  if (!Condition) return;
  TConditionReducer(*this).Reduce(Condition, false, 0);
}

std::unique_ptr<TExpToken> TJoin::BindCondition(const TEvaluationContext& context) const {
  if (!Condition) return nullptr;
  return BindCondition(*Condition, context);
}

std::unique_ptr<TExpToken> TJoin::BindCondition(const TExpToken& node, const TEvaluationContext& context) const {
  return TConditionBinder(Joined, context).Bind(node, 0);
}

void TJoin::SwapComparisons() {
  struct TSwap {
    static void Walk(TExpToken* node, std::size_t depth) {
      if (node == nullptr || depth > MaxDepth) return;
      if (IsComparisonNode(*node)) {
        SwapComparisonSides(*node);
      } else if (IsAndOr(*node)) {
        Walk(node->Left.get(), depth + 1);
        Walk(node->Right.get(), depth + 1);
      } else if (node->Kind == TExpKind::Unary && node->Code == TExpCode::Not) {
        Walk(node->Left.get(), depth + 1);
      }
    }
  };
  TSwap::Walk(Condition.get(), 0);
}

void TJoin::Apply() {
  TDataQuery& query = *Driver->Query;
  TDataCursor& cursor = *Joined->Cursor;
  const bool plan = query.GeneratePlan();
  if (Condition && Keyed) {
    // The outer values are read only where the list is made anew.
    CollectMatches(*this, query);
  } else if (Condition) {
    const TEvaluationContext context = query.SourceValues();
    if (Filter != nullptr) {
      cursor.ApplyFilter(*Filter, context.Locale, context.Columns);
    } else {
      const bool costs = query.Select.JoinOptimizeCosts;
      std::unique_ptr<TExpToken> bound = BindCondition(context);
      Filter =
          &cursor.AddFilter(nullptr, nullptr, {}, bound.release(), {.EstimateCosts = costs, .OwnsExpression = true});
      if (plan) {
        if (ExpressionHasTextSearch(Condition.get())) {
          WriteLines(query, {"NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) "
                             "for any I/O costs",
                             {}});
        }
        if (ExpressionHasNot(Condition.get())) {
          WriteLines(query, {"NOTE: Using a NOT operator will force an optimized condition to be "
                             "partially-optimized due to the need for an additional record scan to remove deleted "
                             "records",
                             {}});
        }
        std::string line = Filter->Rewritten ? "has been rewritten and is " : "is ";
        line += OptimizeLevelName(Filter->OptimizeLevel);
        if (costs) {
          const auto cost =
              static_cast<std::int32_t>(static_cast<std::uint32_t>(Filter->Expression->Plan.EstimatedCost));
          line += " and is estimated to cost " + std::to_string(cost) + " bytes per candidate row";
        }
        WriteLines(query, {"The expression:", {}, ExpressionToText(Condition.get()), {}, line, {}});
      }
      if (ListsMatches(*Filter, cursor)) {
        Keyed = true;
        Joined->KeyedJoin = this;
        // The joined cursor is only read by record number for the rest of
        // the run: it may stay on the index the lists walk (Reset puts it
        // back in record order).
        Matches.KeepIndex();
        // Only the matches the cursor's other filters hold are read: a key
        // none of their records holds need not be looked up (in a
        // statement that reads, whose own writes change no set meanwhile).
        if (query.StatementKind == TStatementKind::Select) Matches.PassOverKeysOutsideFilters();
        KeyFields.clear();
        KeyBytes = FindKeyFields(*Filter->Expression, KeyFields, 0);
        if (!KeyBytes) KeyFields.clear();
        StoredKey = KeyBytes && TakesStoredKey(*Filter, KeyFields);
        std::size_t keyLength = 0;
        for (const TKeyField& field : KeyFields) keyLength += std::size_t{field.Length} + 1;
        CollectedKey.assign(KeyBytes ? keyLength : 0, 0);
        CollectedValid = false;
        KeyLookups = 0;
        KeyRepeats = 0;
        HoldsRecords = query.StatementKind == TStatementKind::Select && cursor.GetBlobFieldCount() == 0;
        CountsOnly = brisel::CountsOnly(query, *this);
        HeldRecordNo = 0;
        CollectMatches(*this, query);
      } else {
        cursor.ActivateFilter(Filter);
      }
    }
  }
  if (!ConditionPlanned && Joined->TableCondition) {
    ConditionPlanned = true;
    if (plan) {
      WriteLines(query,
                 {"The expression:", {}, ExpressionToText(Joined->TableCondition.get()), {}, "is UN-OPTIMIZED", {}});
    }
  }
}

void TJoin::Reset() {
  if (Joined->Cursor != nullptr && Joined->Cursor->IsOpen()) {
    Matches.RestoreIndex();
    if (Filter != nullptr) Joined->Cursor->DropFilter(Filter, false);
  }
  Filter = nullptr;
  ConditionPlanned = false;
  if (Keyed) Joined->KeyedJoin = nullptr;
  Keyed = false;
  Matches.Clear();
  MatchPosition = -1;
  KeyFields.clear();
  KeyBytes = false;
  StoredKey = false;
  CollectedValid = false;
  HeldRecordNo = 0;
  HeldRecord.clear();
  CountsOnly = false;
}

void TJoin::RewindMatches(bool forward) {
  MatchPosition = forward ? -1 : static_cast<std::ptrdiff_t>(Matches.RecordNumbers().size());
}

bool TJoin::PassesOtherFilters(std::int32_t recordNo) const {
  return Joined->Cursor->Filters().InActiveSetsBut(Filter, recordNo);
}

bool TJoin::StepMatch(std::span<std::uint8_t> record, bool forward) {
  const std::span<const std::int32_t> numbers = Matches.RecordNumbers();
  const auto count = static_cast<std::ptrdiff_t>(numbers.size());
  for (;;) {
    MatchPosition = std::clamp<std::ptrdiff_t>(MatchPosition + (forward ? 1 : -1), -1, count);
    if (MatchPosition == -1 || MatchPosition == count) {
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      return false;
    }
    const std::int32_t recordNo = numbers[static_cast<std::size_t>(MatchPosition)];
    // A match that the cursor's other filters leave out is not read at all.
    if (!PassesOtherFilters(recordNo)) continue;
    if (CountsOnly) {
      // The index holds only live records' keys: the match is a row.
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      TCursorBuffers::SetRecordNo(record, recordNo);
      return true;
    }
    if (TakeHeldRecord(recordNo, record)) return true;
    if (ReadRecordByNumber(*Joined->Cursor, recordNo, record) == 0) {
      HoldRecord(recordNo, record);
      return true;
    }
  }
}

bool TJoin::TakeHeldRecord(std::int32_t recordNo, std::span<std::uint8_t> record) const {
  if (recordNo != HeldRecordNo || record.size() != HeldRecord.size()) return false;
  TDataTable* table = Joined->Cursor->Table();
  if (table == nullptr || table->DataFile().BufferStateCount() != HeldState) return false;
  std::memcpy(record.data(), HeldRecord.data(), record.size());
  return true;
}

void TJoin::HoldRecord(std::int32_t recordNo, std::span<const std::uint8_t> record) {
  HeldRecordNo = 0;
  // Kept only where driving rows repeat their key (and so their match), in
  // a statement that reads (the cursor then stands on the held record:
  // nothing but these steps moves it, and ResumeJoin forgets it), and where
  // the record holds no memo, whose reading goes by the cursor.
  if (!KeyBytes || !HoldsRecords) return;
  TDataTable* table = Joined->Cursor->Table();
  if (table == nullptr) return;
  HeldRecord.assign(record.begin(), record.end());
  HeldRecordNo = recordNo;
  HeldState = table->DataFile().BufferStateCount();
}

}  // namespace brisel
