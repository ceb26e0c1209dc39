// The execution-time half of the WHERE analysis: every single-table
// condition of WHERE becomes a filter on its table's cursor where an index
// serves it (or, in a join, where it makes the joined rows fewer at no more
// cost than the filters so far), and a condition tested on each candidate
// row otherwise.
//
// A prepared statement runs this at every execution, twice for a canned
// result; what the work cannot change from one time to the next is kept in
// Run.WhereReuse (WhereReuse.h) rather than computed again. A SELECT of
// one table keeps its index-served filters between runs: what a new
// parameter value changes there is the filter's constants and its records,
// while the rewriting of the condition, which a value can change (a NULL,
// a fraction against whole numbers, the fixed prefix of a LIKE pattern),
// is done at every run and decides whether the kept filter still fits; for
// a condition of the simplest form (comparisons of columns with constants
// under AND, OR and NOT, no text) folding its constants as the rewriting
// would tells the same, without the rewriting.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/filters/CursorFilters.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/analysis/ConditionTrees.h"
#include "engine/sql/analysis/WhereReuse.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

std::string TableText(const TSourceTable& table) { return table.TableName + " table (" + table.CorrelationName + ")"; }

std::int32_t Low32(std::int64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }

// The query's findings on its current WHERE tree.
TWhereReuse& ReuseOf(TDataQuery& query) {
  std::shared_ptr<TWhereReuse>& reuse = query.Run.WhereReuse;
  if (!reuse) reuse = std::make_shared<TWhereReuse>();
  if (reuse->Root != query.Select.WhereTree.get()) {
    *reuse = TWhereReuse{};
    reuse->Root = query.Select.WhereTree.get();
  }
  return *reuse;
}

// Whether an AND stands anywhere in tree (or the tree is too deep to
// tell): the cursor weighs the estimated costs of an AND's operands against
// each other, which can lower the level of one of them.
bool HasAndNode(const TExpToken& node, std::size_t depth = 0) {
  if (depth > static_cast<std::size_t>(MaxExpressionDepth) || node.Code == TExpCode::And) return true;
  // Asked of every condition a run plans: the leaves (mostly a column and
  // a constant) are not entered.
  if (node.Left && HasAndNode(*node.Left, depth + 1)) return true;
  if (node.Right && HasAndNode(*node.Right, depth + 1)) return true;
  return std::any_of(node.Arguments.begin(), node.Arguments.end(),
                     [depth](const auto& argument) { return argument && HasAndNode(*argument, depth + 1); });
}

bool HasFilter(const TDataCursor& cursor, const TFilter* filter) {
  const TCursorFilters& filters = cursor.Filters();
  for (std::size_t n = 0; n < filters.FilterCount(); ++n) {
    if (&filters.FilterAt(n) == filter) return true;
  }
  return false;
}

// Appends to shape what planning a rewritten tree and building its records
// read of node itself, its operands aside, except the value of a constant
// (and adds a constant to constants, when given).
void NodeShape(TExpToken& node, std::vector<std::uint64_t>& shape, std::vector<TExpToken*>* constants) {
  const auto bits = [](auto value) { return static_cast<std::uint64_t>(value); };
  const auto address = [](const void* pointer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
  };
  shape.push_back(bits(node.Kind) | bits(node.Code) << 8 | bits(node.DataType) << 16 | bits(node.SubType) << 24 |
                  bits(node.Scale) << 32 | bits(node.CaseInsensitive) << 40 | bits(node.Reserved) << 48 |
                  bits(node.Left != nullptr) << 56 | bits(node.Right != nullptr) << 57);
  shape.push_back(bits(node.FieldNumber) | bits(static_cast<std::uint32_t>(node.CompareLength)) << 16);
  shape.push_back(address(node.Binding));
  shape.push_back(address(node.Query));
  shape.push_back(address(node.CustomFunction));
  shape.push_back(address(node.ListConstants.get()));
  shape.push_back(node.Arguments.size());
  if (node.Kind == TExpKind::Constant) {
    // A text's length is part of its value; every other type has one size.
    const bool sized = node.DataType != TDataType::String && node.DataType != TDataType::Blob;
    shape.push_back(bits(node.IsNull) | bits(node.ValueChanged) << 1 |
                    (sized ? bits(static_cast<std::uint32_t>(node.GetDataSize())) << 2 : 0));
    if (constants != nullptr) constants->push_back(&node);
  }
}

// Appends to shape what planning a rewritten tree and building its records
// read of each node except the values of its constants, in one walk
// order, and the constants to constants in the same order. Two trees with
// equal shapes differ only in those values. A tree deeper than the engine
// accepts gets a shape of its own that nothing equals.
void RewrittenShape(TExpToken& node, std::vector<std::uint64_t>& shape, std::vector<TExpToken*>& constants,
                    std::size_t depth) {
  if (depth > static_cast<std::size_t>(MaxExpressionDepth)) {
    shape.push_back(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&node)));
    return;
  }
  NodeShape(node, shape, &constants);
  if (node.Left) RewrittenShape(*node.Left, shape, constants, depth + 1);
  if (node.Right) RewrittenShape(*node.Right, shape, constants, depth + 1);
  for (const auto& argument : node.Arguments) {
    shape.push_back(argument != nullptr);
    if (argument) RewrittenShape(*argument, shape, constants, depth + 1);
  }
}

bool IsTextOrBytes(TDataType type) {
  return type == TDataType::String || type == TDataType::Blob || type == TDataType::Bytes ||
         type == TDataType::VarBytes;
}

// The same type, size and NULL-ness.
bool SameType(const TExpToken& a, const TExpToken& b) {
  return a.DataType == b.DataType && a.SubType == b.SubType && a.Scale == b.Scale && a.IsNull == b.IsNull &&
         a.GetDataSize() == b.GetDataSize();
}

bool SameValue(const TExpToken& a, const TExpToken& b) {
  return SameType(a, b) && (a.GetDataSize() <= 0 ||
                            std::memcmp(a.GetValue(), b.GetValue(), static_cast<std::size_t>(a.GetDataSize())) == 0);
}

// Notes in slot what its fold was made for: the comparison and the
// column's type.
void NoteFoldedFor(TWhereReuse::TFoldedConstant& slot, TExpCode code, const TExpToken& column) {
  slot.ColumnType = column.DataType;
  slot.ColumnSubType = column.SubType;
  slot.ColumnScale = column.Scale;
  slot.ColumnSize = column.GetDataSize();
  slot.Code = code;
}

// slot, the earlier fold of constant compared by code with column, made
// to stand for constant's fold now; False where only folding again tells.
// The fold of a constant is a function of its value, the column's type and
// the comparison; one already of the column's type folds to its own value
// (FoldComparedConstant: a constant evaluates to itself).
bool RefoldFromEarlier(TWhereReuse::TFoldedConstant& slot, TExpCode code, const TExpToken& column,
                       const TExpToken& constant) {
  if (slot.From != &constant || !slot.Value || !slot.Seen) return false;
  if (slot.ColumnType == column.DataType && slot.ColumnSubType == column.SubType && slot.ColumnScale == column.Scale &&
      slot.ColumnSize == column.GetDataSize() && slot.Code == code && SameValue(*slot.Seen, constant))
    return true;
  if (constant.DataType != column.DataType || constant.Left || constant.Right || !constant.Arguments.empty() ||
      constant.ListConstants)
    return false;
  slot.Value->CopyValue(constant);
  slot.Value->ValueChanged = false;
  slot.Seen->CopyValue(constant);
  NoteFoldedFor(slot, code, column);
  return true;
}

// kept's constants folded again where its condition's nodes are as the last
// folding saw them (only the parameters' values may differ): each one whose
// value is unchanged keeps its fold, and one of its column's own type with
// the type, size and NULL it had folds to its own value. False, with
// nothing changed, where a constant needs more: only folding the whole
// condition tells then.
bool RefoldConstants(TWhereReuse::TKeptFilter& kept) {
  if (kept.FoldedCount > kept.Folded.size()) return false;
  for (std::size_t i = 0; i < kept.FoldedCount; ++i) {
    const TWhereReuse::TFoldedConstant& slot = kept.Folded[i];
    if (slot.From == nullptr || !slot.Seen || !slot.Value) return false;
    const TExpToken& constant = *slot.From;
    if (SameValue(*slot.Seen, constant)) continue;
    if (constant.DataType != slot.ColumnType || !SameType(*slot.Seen, constant) || slot.Value->ValueChanged)
      return false;
  }
  for (std::size_t i = 0; i < kept.FoldedCount; ++i) {
    TWhereReuse::TFoldedConstant& slot = kept.Folded[i];
    const TExpToken& constant = *slot.From;
    if (SameValue(*slot.Seen, constant)) continue;
    slot.Value->CopyValue(constant);
    slot.Value->ValueChanged = false;
    slot.Seen->CopyValue(constant);
  }
  return true;
}

// For a condition of the simple form: AND, OR and NOT over comparisons of
// a column (on the left) with a constant, neither of them text or bytes.
// The rewriting of such a condition copies every node but the compared
// constants, which it folds to their column's type (FoldComparedConstant),
// and changes nothing else as long as every comparison still compares (no
// constant that makes it always true or false). So the shape of its
// rewritten tree is the shape of node with each constant replaced by its
// folded value: appended to shape as RewrittenShape would, with the folded
// constants in folded[0, count) (entries already there, from an earlier
// fold of the same condition, are reused where they still stand for the
// fold: RefoldFromEarlier). False, for a condition of another form or a
// fold that settles its comparison: only the rewriting itself knows then.
bool FoldedShape(TExpToken& node, const TEvaluationContext& context, std::vector<std::uint64_t>& shape,
                 std::vector<TWhereReuse::TFoldedConstant>& folded, std::size_t& count, std::size_t depth) {
  if (depth > static_cast<std::size_t>(MaxExpressionDepth)) return false;
  if (!node.Arguments.empty() || node.ListConstants) return false;
  if (node.Kind == TExpKind::Binary && (node.Code == TExpCode::And || node.Code == TExpCode::Or)) {
    if (!node.Left || !node.Right || !ExpressionHasColumn(node.Left.get()) || !ExpressionHasColumn(node.Right.get()))
      return false;
    NodeShape(node, shape, nullptr);
    return FoldedShape(*node.Left, context, shape, folded, count, depth + 1) &&
           FoldedShape(*node.Right, context, shape, folded, count, depth + 1);
  }
  if (node.Kind == TExpKind::Unary && node.Code == TExpCode::Not) {
    if (!node.Left || node.Right || !ExpressionHasColumn(node.Left.get())) return false;
    NodeShape(node, shape, nullptr);
    return FoldedShape(*node.Left, context, shape, folded, count, depth + 1);
  }
  if (node.Kind != TExpKind::Binary || !IsComparisonCode(node.Code) || !node.Left || !node.Right) return false;
  TExpToken& column = *node.Left;
  const TExpToken& constant = *node.Right;
  if (column.Kind != TExpKind::Column || !column.Arguments.empty() || column.Left || column.Right ||
      IsTextOrBytes(column.DataType))
    return false;
  if (constant.Kind != TExpKind::Constant || constant.SourceExpression != nullptr || IsTextOrBytes(constant.DataType))
    return false;
  if (count == folded.size()) folded.emplace_back();
  TWhereReuse::TFoldedConstant& slot = folded[count++];
  if (!RefoldFromEarlier(slot, node.Code, column, constant)) {
    slot.From = nullptr;
    TFoldedComparison outcome = TFoldedComparison::Compare;
    std::unique_ptr<TExpToken> value = FoldComparedConstant(node.Code, column, constant, context, &outcome);
    if (outcome != TFoldedComparison::Compare || IsTextOrBytes(value->DataType)) return false;
    if (!slot.Seen) slot.Seen = std::make_unique<TExpToken>();
    slot.Seen->CopyValue(constant);
    slot.Value = std::move(value);
    slot.From = &constant;
    NoteFoldedFor(slot, node.Code, column);
  }
  NodeShape(node, shape, nullptr);
  NodeShape(column, shape, nullptr);
  NodeShape(*slot.Value, shape, nullptr);
  return true;
}

}  // namespace

bool TWhereReuse::SetAsideFilters(TDataCursor& cursor) {
  bool any = false;
  std::erase_if(Kept, [&](const TKeptFilter& each) {
    if (each.Cursor != &cursor) return false;
    if (!HasFilter(cursor, each.Filter)) return true;
    any = true;
    return false;
  });
  if (!any) return false;
  const auto kept = [&](const TFilter& filter) {
    return std::any_of(Kept.begin(), Kept.end(),
                       [&](const TKeptFilter& each) { return each.Cursor == &cursor && each.Filter == &filter; });
  };
  const TCursorFilters& filters = cursor.Filters();
  for (std::size_t n = filters.FilterCount(); n-- > 0;) {
    TFilter& filter = filters.FilterAt(n);
    if (!kept(filter)) cursor.DropFilter(&filter, false);
  }
  // The kept ones stay as they are: the first pass of this run activates
  // each again (rebuilding its set from its new constants) or drops it, and
  // a deactivation now would only recount and reposition the cursor in
  // between.
  return true;
}

void TWhereReuse::DropKept(TKeptFilter& kept) {
  TDataCursor& cursor = *kept.Cursor;
  TFilter* filter = kept.Filter;
  std::erase_if(Kept, [&](const TKeptFilter& each) { return &each == &kept; });
  if (HasFilter(cursor, filter)) cursor.DropFilter(filter, false);
}

void TWhereAnalysis::StartConditionTables() { ReuseOf(Query).Nodes.clear(); }

void TWhereAnalysis::NoteConditionTable(const TExpToken& node, const std::string& tables) {
  // As ApplyConditionNode finds it; a name that no table has is left to it
  // to report.
  const bool condition = node.Kind == TExpKind::Unary || node.Kind == TExpKind::Binary ||
                         node.Kind == TExpKind::PartialCompare || node.Kind == TExpKind::Extended ||
                         node.Kind == TExpKind::Function;
  if (!condition) return;
  TSourceTable* table = FindNamedSourceTable(Query, tables);
  if (table == nullptr) return;
  ReuseOf(Query).Nodes.push_back({.Node = &node, .Role = TWhereReuse::TNodeRole::Condition, .Table = table});
}

void TWhereAnalysis::KeepConditionTables() {
  // The noted conditions are still in the tree (the extraction only moved
  // them up where a sibling left), whose root may be another node now.
  std::shared_ptr<TWhereReuse>& reuse = Query.Run.WhereReuse;
  if (reuse) reuse->Root = Select.WhereTree.get();
}

void TWhereAnalysis::AddRowCondition(std::unique_ptr<TExpToken> condition) {
  condition->Parent = nullptr;
  AppendAndCondition(Run.RowCondition, std::move(condition));
  Run.HasRowCondition = true;
}

void TWhereAnalysis::WriteWherePlanHeader() {
  if (!Query.GeneratePlan()) return;
  Query.AddPlanLine("WHERE Clause Execution");
  Query.AddPlanLine("----------------------");
  Query.AddPlanLine();
  if (ExpressionHasTextSearch(Select.WhereTree.get())) {
    Query.AddPlanLine(
        "NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
    Query.AddPlanLine();
  }
  if (ExpressionHasNot(Select.WhereTree.get())) {
    Query.AddPlanLine(
        "NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need for "
        "an additional record scan to remove deleted records");
    Query.AddPlanLine();
  }
}

void TWhereAnalysis::ApplyWhereConditions(bool firstPass) {
  if (!Select.WhereTree) return;
  TWhereReuse& reuse = ReuseOf(Query);
  // The first pass's findings serve the second pass of the same run only.
  if (firstPass) {
    reuse.FirstPass.clear();
    if (reuse.Runs < 2) ++reuse.Runs;
  }
  try {
    ApplyConditionNode(firstPass, Select.WhereTree.get(), reuse);
  } catch (...) {
    reuse.FirstPass.clear();
    throw;
  }
  if (!firstPass) reuse.FirstPass.clear();
}

void TWhereAnalysis::ApplyConditionNode(bool firstPass, TExpToken* node, TWhereReuse& reuse) {
  if (node == nullptr) return;
  using TRole = TWhereReuse::TNodeRole;
  const TWhereReuse::TNodeFinding* known = reuse.FindNode(node);
  TWhereReuse::TNodeFinding finding{.Node = node};
  if (known != nullptr) {
    finding = *known;
  } else {
    std::string tables;
    const bool severalTables = Query.TablesOf(node, tables) || tables.find(';') != std::string::npos;
    const bool logical =
        (node->Kind == TExpKind::Unary && node->Code == TExpCode::Not) ||
        (node->Kind == TExpKind::Binary && (node->Code == TExpCode::And || node->Code == TExpCode::Or));
    if (severalTables && !logical && node->Kind == TExpKind::Extended) {
      Query.RaiseError("Internal error: table filter error");
    }
    const bool condition = node->Kind == TExpKind::Unary || node->Kind == TExpKind::Binary ||
                           node->Kind == TExpKind::PartialCompare || node->Kind == TExpKind::Extended ||
                           node->Kind == TExpKind::Function;
    if (severalTables && logical) {
      finding.Role = TRole::Split;
    } else if (condition) {
      finding.Table = FindNamedSourceTable(Query, tables);
      if (finding.Table == nullptr) {
        Query.RaiseError("Internal error: table correlation name " + tables +
                         " referenced in WHERE clause is not defined in the FROM clause");
      }
      finding.Role = TRole::Condition;
    }
    reuse.Nodes.push_back(finding);
  }
  switch (finding.Role) {
    case TRole::Split:
      ApplyConditionNode(firstPass, node->Left.get(), reuse);
      ApplyConditionNode(firstPass, node->Right.get(), reuse);
      return;
    case TRole::Ignored: return;
    case TRole::Condition: ApplyTableCondition(firstPass, *node, *finding.Table, reuse); return;
  }
}

// What the steps that place one single-table condition share: the
// condition and where it goes, the values it is planned for, and what the
// rewriting made of it.
struct TWhereAnalysis::TTableCondition {
  TTableCondition(bool firstPass, TExpToken& condition, TSourceTable& table, TWhereReuse& reuse,
                  const TEvaluationContext& context, bool writesPlan)
      : FirstPass(firstPass),
        Condition(condition),
        Table(table),
        Cursor(*table.Cursor),
        Reuse(reuse),
        Context(context),
        FoldContext(context),
        WritesPlan(writesPlan) {
    FoldContext.RecordContext = nullptr;
  }

  std::unique_ptr<TExpToken> Rewrite() const {
    std::unique_ptr<TExpToken> rewritten = OptimizeExpression(&Condition, Context, {.LiteralAsterisk = true});
    return rewritten ? std::move(rewritten) : CloneExpression(&Condition);
  }
  // A tree the cursor planned keeps its columns released where it goes on
  // to the cursor as a filter, which takes it so; anywhere else its columns
  // are bound to the table again.
  void BindColumnsAgain() {
    if (Released) RebindColumns(Rewritten.get(), &Table);
    Released = false;
  }
  // Rewritten, at Level, as a new filter on the cursor, not yet active; it
  // carries the cursor's plan (with costs), which the filter need not make
  // again.
  TFilter& AddPlannedFilter() {
    if (!Released) ReleaseColumns(Rewritten.get(), &Table);
    return Cursor.Filters().AddPlannedFilter(Rewritten.release(), true, Level);
  }

  const bool FirstPass;
  TExpToken& Condition;
  TSourceTable& Table;
  TDataCursor& Cursor;
  TWhereReuse& Reuse;
  const TEvaluationContext Context;
  // Values of another run (no row) for folding constants, as the rewriting
  // folds them.
  TEvaluationContext FoldContext;
  const bool WritesPlan;
  bool OneTableSelect = false;
  bool KeepFilter = false;
  std::unique_ptr<TExpToken> Rewritten;
  // For a filter that may be kept: the rewriting's shape and constants.
  std::vector<std::uint64_t> Shape;
  std::vector<TExpToken*> Constants;
  TOptimizeLevel Level = TOptimizeLevel::None;
  // Rewritten's columns are released to the cursor, which planned it.
  bool Released = false;
};

void TWhereAnalysis::ApplyTableCondition(bool firstPass, TExpToken& condition, TSourceTable& table,
                                         TWhereReuse& reuse) {
  TTableCondition c(firstPass, condition, table, reuse, Query.SourceValues(), Query.GeneratePlan());
  if (Plan.ResultIsSourceCursor || Plan.SingleAggregateByIndex != 0) {
    std::unique_ptr<TExpToken> tree = c.Rewrite();
    ReleaseColumns(tree.get(), &table);
    TFilter& filter =
        c.Cursor.AddFilter(nullptr, nullptr, {}, tree.release(), {.EstimateCosts = true, .OwnsExpression = true});
    UseTableFilter(c, filter, TFilterPlace::Kept);
    return;
  }
  // The second pass of a run finds the level (and, for one left to it, the
  // rewritten tree) the first pass computed from the same values.
  TWhereReuse::TFirstPassFinding* earlier = firstPass ? nullptr : reuse.FindFirstPass(&condition);
  if (earlier != nullptr && earlier->Level != TOptimizeLevel::None) return;
  // A filter is kept for the next run only where no estimate of its cost
  // decides anything (no joins); and a run that writes its plan, whose
  // text shows the estimates, plans the condition for its own values. The
  // first run keeps nothing: only a statement that has run again is likely
  // to run once more.
  c.OneTableSelect = firstPass && Query.StatementKind == TStatementKind::Select && !Select.HasJoins &&
                     Sources.SourceTables.size() == 1;
  c.KeepFilter = c.OneTableSelect && reuse.Runs > 1;
  if (earlier != nullptr && earlier->Rewritten) {
    c.Rewritten = std::move(earlier->Rewritten);
  } else {
    if (ReuseFoldedFilter(c)) return;
    c.Rewritten = c.Rewrite();
    if (ReuseKeptFilter(c)) return;
    PlanCondition(c);
  }
  const bool outerJoinTarget = Select.HasJoins && Query.IsJoinedThrough(TJoinType::LeftOuter, &table);
  if (c.Level != TOptimizeLevel::None) {
    PlacePlannedCondition(c, outerJoinTarget);
  } else {
    PlaceUnplannedCondition(c, outerJoinTarget);
  }
}

void TWhereAnalysis::WriteConditionLines(const TTableCondition& c) {
  Query.AddPlanLine("The expression:");
  Query.AddPlanLine();
  Query.AddPlanLine(ExpressionToText(&c.Condition));
  Query.AddPlanLine();
}

// The rows are read from the first row (SetToBegin) or the last one on:
// the filter need not find the cursor's old record again. A cursor that
// is itself the result is read where it stands, and keeps its place.
void TWhereAnalysis::UseTableFilter(TTableCondition& c, TFilter& filter, TFilterPlace place) {
  Run.FiltersApplied = true;
  Run.AppliedFilterCost += static_cast<std::uint64_t>(filter.Expression->Plan.EstimatedCost);
  if (c.WritesPlan) {
    WriteConditionLines(c);
    Query.AddPlanLine(std::string(filter.Rewritten ? "has been rewritten and is " : "is ") +
                      OptimizeLevelName(filter.OptimizeLevel) + ", covers " +
                      std::to_string(filter.Expression->Plan.EstimatedCount) + " rows or index keys, costs " +
                      std::to_string(Low32(filter.Expression->Plan.EstimatedCost)) +
                      " bytes, and will be applied to the " + TableText(c.Table) + " before any joins");
    Query.AddPlanLine();
  }
  c.Cursor.Filters().ActivateFilter(&filter, place);
}

void TWhereAnalysis::UseOuterJoinRowCondition(const TTableCondition& c, std::unique_ptr<TExpToken> tree) {
  if (c.WritesPlan) {
    WriteConditionLines(c);
    Query.AddPlanLine(
        "will be applied to each candidate row in the result set as the result set is generated due to the " +
        TableText(c.Table) + " being the target of an OUTER join");
    Query.AddPlanLine();
  }
  AddRowCondition(std::move(tree));
}

void TWhereAnalysis::UseCandidateRowCondition(const TTableCondition& c, std::unique_ptr<TExpToken> tree) {
  if (c.WritesPlan) {
    WriteConditionLines(c);
    Query.AddPlanLine(std::string("is ") + OptimizeLevelName(OptimizeLevelByte(c.Level)) +
                      " and will be applied to each candidate row in the " + TableText(c.Table) +
                      " as the result set is generated");
    Query.AddPlanLine();
  }
  AddRowCondition(std::move(tree));
}

// A kept filter whose condition is of the simple form that FoldedShape
// reads: the folded constants tell whether it still fits, and are its new
// values, without rewriting the condition.
bool TWhereAnalysis::ReuseFoldedFilter(TTableCondition& c) {
  TWhereReuse::TKeptFilter* simple =
      c.FirstPass && c.KeepFilter && !c.WritesPlan ? c.Reuse.FindKept(&c.Condition) : nullptr;
  if (simple == nullptr || !simple->FoldsAlike || simple->Cursor != &c.Cursor || !HasFilter(c.Cursor, simple->Filter)) {
    return false;
  }
  bool fits = simple->FoldedAt == Run.WhereVerifications && RefoldConstants(*simple);
  std::size_t count = simple->FoldedCount;
  if (!fits) {
    std::vector<std::uint64_t>& foldedShape = simple->FoldedShape;
    foldedShape.clear();
    count = 0;
    fits =
        FoldedShape(c.Condition, c.FoldContext, foldedShape, simple->Folded, count, 0) && foldedShape == simple->Shape;
    simple->FoldedAt = fits ? Run.WhereVerifications : TWhereReuse::TKeptFilter::NotFolded;
    simple->FoldedCount = count;
  }
  if (!fits || count != simple->Constants.size()) return false;
  for (std::size_t i = 0; i < count; ++i) simple->Constants[i]->CopyValue(*simple->Folded[i].Value);
  c.Reuse.FirstPass.push_back({.Node = &c.Condition, .Level = simple->Level, .Rewritten = nullptr});
  UseTableFilter(c, *simple->Filter, TFilterPlace::SetByCaller);
  return true;
}

// A kept filter still fits where the rewriting has its shape: the
// rewriting's constants are its new values. One that no longer fits is
// dropped.
bool TWhereAnalysis::ReuseKeptFilter(TTableCondition& c) {
  if (c.KeepFilter) {
    c.Shape.reserve(64);
    c.Constants.reserve(8);
    RewrittenShape(*c.Rewritten, c.Shape, c.Constants, 0);
  }
  TWhereReuse::TKeptFilter* kept = c.FirstPass ? c.Reuse.FindKept(&c.Condition) : nullptr;
  if (kept == nullptr) return false;
  if (!c.KeepFilter || c.WritesPlan || kept->Cursor != &c.Cursor || kept->Shape != c.Shape ||
      !HasFilter(c.Cursor, kept->Filter)) {
    c.Reuse.DropKept(*kept);
    return false;
  }
  for (std::size_t i = 0; i < c.Constants.size(); ++i) kept->Constants[i]->CopyValue(*c.Constants[i]);
  if (!kept->FoldsChecked) {
    // Whether the folded shape stands for the rewriting here, as it did
    // just now; the runs after this one fold where it does.
    std::size_t count = 0;
    kept->FoldedShape.clear();
    kept->FoldedShape.reserve(c.Shape.size());
    kept->FoldsAlike = FoldedShape(c.Condition, c.FoldContext, kept->FoldedShape, kept->Folded, count, 0) &&
                       kept->FoldedShape == c.Shape;
    kept->FoldsChecked = true;
    kept->FoldedCount = count;
    kept->FoldedAt = kept->FoldsAlike ? Run.WhereVerifications : TWhereReuse::TKeptFilter::NotFolded;
  }
  c.Reuse.FirstPass.push_back({.Node = &c.Condition, .Level = kept->Level, .Rewritten = nullptr});
  UseTableFilter(c, *kept->Filter, TFilterPlace::SetByCaller);
  return true;
}

void TWhereAnalysis::PlanCondition(TTableCondition& c) {
  ReleaseColumns(c.Rewritten.get(), &c.Table);
  // The cursor's estimates of cost (counts of index keys) are read where
  // an AND weighs its operands, where joined tables are weighed against
  // each other, and in the plan's text. A filter on the one table of a
  // SELECT that writes no plan and holds no AND reads none of them, kept
  // or not: the level is the same without them.
  const bool estimateCosts = !c.OneTableSelect || c.WritesPlan || HasAndNode(*c.Rewritten);
  c.Level = c.Cursor.OptimizeExpression(*c.Rewritten, estimateCosts);
  c.Released = true;
}

// A condition that an index serves: a filter on its table (kept for the
// next run where that may be), or a row condition where the table is the
// target of an outer join. The second pass leaves it as the first placed
// it.
void TWhereAnalysis::PlacePlannedCondition(TTableCondition& c, bool outerJoinTarget) {
  if (!c.FirstPass) return;
  c.Reuse.FirstPass.push_back({.Node = &c.Condition, .Level = c.Level, .Rewritten = nullptr});
  if (outerJoinTarget) {
    c.BindColumnsAgain();
    UseOuterJoinRowCondition(c, std::move(c.Rewritten));
    return;
  }
  TFilter& filter = c.AddPlannedFilter();
  if (c.KeepFilter) {
    c.Reuse.Kept.push_back({.Node = &c.Condition,
                            .Cursor = &c.Cursor,
                            .Filter = &filter,
                            .Level = c.Level,
                            .Shape = std::move(c.Shape),
                            .Constants = std::move(c.Constants),
                            .FoldedShape = {},
                            .Folded = {}});
  }
  UseTableFilter(c, filter, TFilterPlace::SetByCaller);
}

// A condition that no index serves is left by the first pass to the
// second, which tests it on each candidate row; in a join it is a filter
// on its table where that costs no more than the filters applied so far.
void TWhereAnalysis::PlaceUnplannedCondition(TTableCondition& c, bool outerJoinTarget) {
  c.BindColumnsAgain();
  if (c.FirstPass) {
    c.Reuse.FirstPass.push_back({.Node = &c.Condition, .Level = c.Level, .Rewritten = std::move(c.Rewritten)});
    return;
  }
  if (!Select.HasJoins) {
    UseCandidateRowCondition(c, std::move(c.Rewritten));
    return;
  }
  if (outerJoinTarget) {
    UseOuterJoinRowCondition(c, std::move(c.Rewritten));
    return;
  }
  TFilter& filter = c.AddPlannedFilter();
  const auto cost = static_cast<std::uint64_t>(filter.Expression->Plan.EstimatedCost);
  if (Run.FiltersApplied && cost > Run.AppliedFilterCost) {
    c.Cursor.DropFilter(&filter, false);
    UseCandidateRowCondition(c, c.Rewrite());
    return;
  }
  UseTableFilter(c, filter, TFilterPlace::SetByCaller);
}

}  // namespace brisel
