// The prepare-time half of the WHERE and join analysis: the condition trees
// are verified, the source tables linked into a join tree (from FROM order,
// the JOIN ... ON clauses and the comparisons of WHERE), right outer joins
// turned round into left outer joins, and the tables ordered by the tree.
#include <algorithm>
#include <functional>
#include <string>

#include "engine/cursor/DataCursor.h"
#include "engine/expr/ExpressionRewrite.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/expr/ExpressionVerifier.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/analysis/ConditionTrees.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

constexpr std::size_t MaxDepth = MaxExpressionDepth;

bool IsComparisonNode(const TExpToken& node) { return node.Kind == TExpKind::Binary && IsComparisonCode(node.Code); }

// visit(column) for every column node of the tree. A template rather than a
// std::function: the filters of every run release their columns through it.
template <class TVisit>
void WalkColumns(TExpToken* node, TVisit&& visit, std::size_t depth = 0) {
  // Nodes below the depth limit are passed over without a sign to the caller. A column is visited
  // before its children.
  if (node == nullptr || depth > MaxDepth) return;
  if (node->Kind == TExpKind::Column) visit(*node);
  WalkColumns(node->Left.get(), visit, depth + 1);
  WalkColumns(node->Right.get(), visit, depth + 1);
  for (const auto& argument : node->Arguments) WalkColumns(argument.get(), visit, depth + 1);
}

// Whether joined is reached from table through joins that carry a
// condition.
bool IsJoinedFrom(const TSourceTable& table, const TSourceTable* joined, std::size_t depth = 0) {
  // The limit ends the recursion should the joins form a circle; the answer is then that no path
  // was found.
  if (depth > 4096) return false;
  for (const auto& join : table.Joins) {
    // A bare link only records FROM order and ties no rows together, so it does not count as a
    // path.
    if (join->JoinType == TJoinType::None && !join->Condition) continue;
    if (join->Joined == joined || IsJoinedFrom(*join->Joined, joined, depth + 1)) return true;
  }
  return false;
}

// The comparison reads the other way round, and so do the two tables.
void SwapJoinSides(TExpToken& comparison, TSourceTable*& a, TSourceTable*& b) {
  // Both swaps belong together: callers rely on the left side of the comparison being the one that
  // reads table a. The pointers are references, so the caller's own a and b change places.
  SwapComparisonSides(comparison);
  std::swap(a, b);
}

}  // namespace

TWhereAnalysis::TWhereAnalysis(TDataQuery& query) : TQueryStage(query), Plan(query.Plan) {}

// The flag must be set along with the tree, since VerifyConditionsForParams goes by HasWhere and
// not by the tree.
void AddWhereCondition(TDataQuery& query, std::unique_ptr<TExpToken> condition) {
  AppendAndCondition(query.Select.WhereTree, std::move(condition));
  query.Select.HasWhere = true;
}

void AddScanCondition(TDataQuery& query, std::unique_ptr<TExpToken> condition) {
  // The condition may come out of the WHERE tree, where its old parent can be destroyed soon
  // after.
  condition->Parent = nullptr;
  AppendAndCondition(query.Plan.ScanCondition, std::move(condition));
  query.Plan.HasScanCondition = true;
}

// Undoes only the bindings to this one table; columns bound to other tables keep theirs.
// RebindColumns is the counterpart.
void ReleaseColumns(TExpToken* tree, const TSourceTable* table) {
  WalkColumns(tree, [table](TExpToken& column) {
    if (column.Binding == table) column.Binding = nullptr;
  });
}

// Binds whatever is unbound, without asking which table the column names. A column of another
// table that was left unbound would be tied to this table as well.
void RebindColumns(TExpToken* tree, TSourceTable* table) {
  WalkColumns(tree, [table](TExpToken& column) {
    if (column.Binding == nullptr) column.Binding = table;
  });
}

// Appends the operands of the AND chain from left to right: "a AND (b OR c) AND d" gives a, then
// "b OR c", then d. The pointers stay owned by the tree and are good only while it lives. At the
// depth limit a remaining AND is added as one part, so no condition is lost.
void CollectParts(TExpToken* node, std::vector<TExpToken*>& parts, std::size_t depth) {
  if (node == nullptr) return;
  if (depth < static_cast<std::size_t>(MaxExpressionDepth) && node->Kind == TExpKind::Binary &&
      node->Code == TExpCode::And) {
    CollectParts(node->Left.get(), parts, depth + 1);
    CollectParts(node->Right.get(), parts, depth + 1);
    return;
  }
  parts.push_back(node);
}

const char* OptimizeLevelName(int level) {
  switch (level) {
    case 2: return "OPTIMIZED";
    case 1: return "PARTIALLY-OPTIMIZED";
    default: return "UN-OPTIMIZED";
  }
}

// --- verification

namespace {

void VerifyCondition(TDataQuery& query, TExpToken* tree, bool allowUntyped) {
  if (tree == nullptr) return;
  TExpressionVerifier& verifier = query.Statement.Verifier;
  // The verifier belongs to the statement and is shared with the HAVING checks, which set a
  // callback of their own, so it has to be set again before each verification.
  verifier.SetColumnCallback([&query](TExpToken& column) { return BindConditionColumn(query, column); });
  verifier.VerifyExpression(tree, true, allowUntyped);
  verifier.CheckOperandType(*tree, TDataTypeSet{TDataType::Boolean}, allowUntyped, SubTypeSet::SAll);
}

}  // namespace

void TWhereAnalysis::VerifyWhereConditions(bool allowUntyped) {
  ++Run.WhereVerifications;
  VerifyCondition(Query, Select.WhereTree.get(), allowUntyped);
}

void TWhereAnalysis::VerifyScanCondition(bool allowUntyped) {
  VerifyCondition(Query, Plan.ScanCondition.get(), allowUntyped);
}

void TWhereAnalysis::VerifyJoinExpression(TExpToken* expression, bool allowUntyped) {
  VerifyCondition(Query, expression, allowUntyped);
}

void TWhereAnalysis::VerifyJoinConditions(bool allowUntyped) {
  for (const auto& table : Sources.SourceTables) table->CheckJoinConditions(allowUntyped);
}

namespace {

bool IsTextOrBytes(TDataType type) {
  return type == TDataType::String || type == TDataType::Blob || type == TDataType::Bytes ||
         type == TDataType::VarBytes;
}

// Whether verifying tree again, with parameters of the kinds and types
// bound (bound[i] for params[i]), gives what the verification just done
// gave: see VerifyConditionsForParams.
bool VerifiesAlike(const TExpToken* node, const TDataQuery& query, const std::vector<TExpToken*>& params,
                   const std::vector<TBoundParamType>& bound, std::size_t depth = 0) {
  // Accepts only plain trees: AND, OR, NOT and comparisons over columns and constants that are
  // neither text nor bytes. Any other form answers false, which costs no more than verifying again
  // at the next run.
  if (node == nullptr) return true;
  if (depth > MaxDepth) return false;
  switch (node->Kind) {
    case TExpKind::Binary:
      if (!IsComparisonCode(node->Code) && node->Code != TExpCode::And && node->Code != TExpCode::Or) return false;
      if (!node->Left || !node->Right) return false;
      break;
    case TExpKind::Unary:
      if (node->Code != TExpCode::Not || !node->Left || node->Right) return false;
      break;
    case TExpKind::Column:
      if (node->Query != nullptr && node->Query != &query) return false;
      if (IsTextOrBytes(node->DataType)) return false;
      break;
    case TExpKind::Constant: {
      if (node->SourceExpression != nullptr || IsTextOrBytes(node->DataType)) return false;
      const auto param = std::find(params.begin(), params.end(), node);
      if (param == params.end()) break;
      // A parameter counts only as a direct operand of a comparison.
      if (node->Parent == nullptr || node->Parent->Kind != TExpKind::Binary || !IsComparisonCode(node->Parent->Code))
        return false;
      // The parameter must still have the type it was bound with. Had the verification changed an
      // Integer parameter to Float, say, the next Integer value would need the same change, so the
      // work could not be skipped.
      if (!(TBoundParamType(*node) == bound[static_cast<std::size_t>(param - params.begin())])) return false;
      break;
    }
    default: return false;
  }
  if (!node->Arguments.empty() || node->ListConstants) return false;
  return VerifiesAlike(node->Left.get(), query, params, bound, depth + 1) &&
         VerifiesAlike(node->Right.get(), query, params, bound, depth + 1);
}

}  // namespace

// Runs the verification again only when the parameters' types differ from those recorded in
// Run.VerifiedParamTypes. An empty record never matches, since a statement without parameters has
// already returned, so clearing it is enough to force a new verification.
void TWhereAnalysis::VerifyConditionsForParams(bool allowUntyped) {
  const std::vector<TExpToken*>& params = Statement.Params;
  if (params.empty()) return;
  const std::vector<TBoundParamType>& verified = Run.VerifiedParamTypes;
  if (verified.size() == params.size() &&
      std::equal(params.begin(), params.end(), verified.begin(),
                 [](const TExpToken* param, const TBoundParamType& type) { return TBoundParamType(*param) == type; }))
    return;
  // The types are taken before the verification, which may change the parameter constants
  // themselves. VerifiesAlike later compares the two states.
  std::vector<TBoundParamType> bound;
  bound.reserve(params.size());
  for (const TExpToken* param : params) bound.emplace_back(*param);
  // Cleared before the checks, so that one that raises an error leaves no record claiming the
  // types were verified.
  Run.VerifiedParamTypes.clear();
  if (Select.HasWhere) VerifyWhereConditions(allowUntyped);
  if (Plan.HasScanCondition) VerifyScanCondition(allowUntyped);
  if (Select.HasJoins) {
    VerifyJoinConditions(allowUntyped);
    // Returns without recording the types: a statement with joins is verified at each call.
    return;
  }
  // Both trees must pass; a missing tree is passed as nullptr and counts as alike.
  if (VerifiesAlike(Select.HasWhere ? Select.WhereTree.get() : nullptr, Query, params, bound) &&
      VerifiesAlike(Plan.HasScanCondition ? Plan.ScanCondition.get() : nullptr, Query, params, bound)) {
    Run.VerifiedParamTypes = std::move(bound);
  }
}

void TWhereAnalysis::FinishJoins() {
  for (const auto& table : Sources.SourceTables) table->ReduceJoinConditions();
}

// --- the join tree

void TWhereAnalysis::ChainSourceTables() {
  auto& tables = Sources.SourceTables;
  // Tables A, B and C get the bare links A to B and B to C, so that each table is reached even if
  // no condition joins it. CheckJoinTargets later drops the links that are not needed. Writing the
  // bound as i + 1 keeps an empty list from wrapping round.
  for (std::size_t i = 0; i + 1 < tables.size(); ++i) tables[i]->AddJoin(TJoinType::None, nullptr, tables[i + 1].get());
}

void TWhereAnalysis::AttachJoinExpressions(bool allowUntyped) {
  TExpressionVerifier& verifier = Statement.Verifier;
  for (const auto& expression : Sources.JoinExpressions) {
    if (!expression->Condition) continue;
    TExpToken& condition = *expression->Condition;
    TSourceTable* joined = expression->Joined;
    // Verification comes first, as FindJoinSource reads the verified tree and may then swap the
    // sides of its comparisons.
    VerifyJoinExpression(&condition, allowUntyped);
    TSourceTable* driver = FindJoinSource(condition, joined);
    if (driver == nullptr) {
      verifier.RaiseErrorAt(condition, "JOIN clause expression for table " + joined->CorrelationName + " is invalid");
    }
    // The driver must stand before the joined table, and no column may belong to a table after it.
    // In "A JOIN B ON ... JOIN C ON ..." the first ON may read A and B, but a column of C, at
    // position 3, is refused.
    if (driver->JoinPosition >= joined->JoinPosition || !ColumnsAvailable(&condition, joined->JoinPosition)) {
      verifier.RaiseErrorAt(
          condition, "Table correlation name " + driver->CorrelationName + " in JOIN clause expression is invalid");
    }
    // The condition moves into the join and leaves the expression empty, so a second pass would
    // skip it. The reference named condition must not be used through the expression after this.
    driver->AddJoin(expression->JoinType, std::move(expression->Condition), joined);
  }
}

void TWhereAnalysis::ResolveRightJoins() {
  const std::size_t count = Sources.SourceTables.size();
  // One target is handled per round, because rerooting reorders the very list being searched. The
  // bound ends the loop even if right joins should keep turning up.
  for (std::size_t round = 0; round <= count * count; ++round) {
    TSourceTable* target = nullptr;
    for (const auto& table : Sources.SourceTables) {
      if (Query.IsJoinedThrough(TJoinType::RightOuter, table.get())) {
        target = table.get();
        break;
      }
    }
    if (target == nullptr) return;
    // Rerooting would take the first table from the top of its tree, which only a SELECT allows.
    if (Query.StatementKind != TStatementKind::Select && Query.RootTable(target) == Query.FirstSourceTable()) {
      Statement.Parser.RaiseAt(target->TableName + " table cannot be the target of a RIGHT OUTER JOIN", target->Line,
                               target->Column);
    }
    RerootJoins(TJoinType::RightOuter, target);
    NumberSourceTables();
  }
}

void TWhereAnalysis::ExtractJoinConditions() {
  if (!Select.WhereTree) return;
  StartConditionTables();
  // A true answer means every part has moved to a join or to the scan condition, so the flag is
  // cleared together with the tree. The noted condition tables are kept only when some of the
  // WHERE tree remains.
  if (ExtractJoinCondition(Select.WhereTree, nullptr)) {
    Select.WhereTree.reset();
    Select.HasWhere = false;
    return;
  }
  KeepConditionTables();
}

// Sorts the tree under slot into join conditions, scan conditions and what stays in WHERE. True
// means that slot has been emptied and the caller must unlink it; false means that it still holds
// a condition, though perhaps another node than before. Parent pointers are set on the way down.
bool TWhereAnalysis::ExtractJoinCondition(std::unique_ptr<TExpToken>& slot, TExpToken* parent) {
  TExpToken& node = *slot;
  node.Parent = parent;
  const auto severalTables = [this](TExpToken& tree) {
    std::string tables;
    // A true result of TablesOf counts as several tables, just as a ';' between the names does.
    return Query.TablesOf(&tree, tables) || tables.find(';') != std::string::npos;
  };
  // The same for a condition that stays in the WHERE tree when it reads one
  // table: the distribution of the first run finds that table here.
  const auto staysOnOneTable = [this](TExpToken& tree) {
    std::string tables;
    if (Query.TablesOf(&tree, tables) || tables.find(';') != std::string::npos) return false;
    NoteConditionTable(tree, tables);
    return true;
  };
  // Empties slot and answers true, so the branches below can return its result directly. The
  // reference node must not be used afterwards.
  const auto toScan = [&] {
    AddScanCondition(Query, std::move(slot));
    return true;
  };
  if (node.Kind == TExpKind::Unary) {
    if (node.Code != TExpCode::Not) return false;
    // A NOT is never opened: a comparison taken out from under it would lose its negation. It goes
    // to the scan as a whole or stays as a whole.
    if (severalTables(node) || Query.HasCrossTableComparison(node.Left.get())) return toScan();
    return false;
  }
  if (node.Kind == TExpKind::Binary && (node.Code == TExpCode::And || node.Code == TExpCode::Or)) {
    // An OR over several tables can be decided only on the joined row. Making one side a join
    // condition would demand that side of every row, as if the OR were an AND.
    if (node.Code == TExpCode::Or && (severalTables(node) || Query.HasCrossTableComparison(node.Left.get()) ||
                                      Query.HasCrossTableComparison(node.Right.get()))) {
      return toScan();
    }
    const bool leftOut = node.Left && ExtractJoinCondition(node.Left, &node);
    const bool rightOut = node.Right && ExtractJoinCondition(node.Right, &node);
    if (leftOut && rightOut) {
      slot.reset();
      return true;
    }
    if (leftOut || rightOut) {
      // The remaining side takes the place of the AND: from "A.x = B.x AND A.y = 5" the first part
      // becomes a join and "A.y = 5" moves up. It is taken out first, because assigning to slot
      // destroys the AND node that owned it.
      std::unique_ptr<TExpToken> rest = std::move(leftOut ? node.Right : node.Left);
      rest->Parent = parent;
      slot = std::move(rest);
    }
    return false;
  }
  if (IsComparisonNode(node) && node.Left && node.Right) {
    const bool leftColumn = ExpressionHasColumn(node.Left.get());
    const bool rightColumn = ExpressionHasColumn(node.Right.get());
    if (leftColumn && rightColumn) {
      // The tables of a comparison of two columns are those of its sides,
      // which cannot fail to be told: only other operands need the whole
      // comparison asked first.
      const bool twoColumns = node.Left->Kind == TExpKind::Column && node.Right->Kind == TExpKind::Column;
      std::string tables;
      if (!twoColumns && Query.TablesOf(&node, tables)) return toScan();
      std::string leftTables;
      std::string rightTables;
      Query.TablesOf(node.Left.get(), leftTables);
      Query.TablesOf(node.Right.get(), rightTables);
      // Both sides read the same table, so this is a filter on that table and stays in WHERE.
      if (CompareShortText(leftTables, rightTables) == 0) return false;
      TSourceTable* a = FindNamedSourceTable(Query, leftTables);
      TSourceTable* b = FindNamedSourceTable(Query, rightTables);
      if (a == nullptr || b == nullptr) {
        Statement.Verifier.RaiseErrorAt(node,
                                        "Internal error: cannot validate table correlation names involved in join");
      }
      // From here a is the earlier table and the left side, the one meant to drive. With A at
      // position 1 and B at 2, "B.x < A.y" becomes "A.y > B.x".
      if (b->JoinPosition < a->JoinPosition) SwapJoinSides(node, a, b);
      if (!a->HasJoin(TJoinType::Inner, b)) {
        // A WHERE comparison between two outer-joined tables must drop rows after the join. Inside
        // the ON condition it would only leave the right-hand table empty and keep the row.
        if (a->HasJoin(TJoinType::LeftOuter, b) || b->HasJoin(TJoinType::LeftOuter, a)) return toScan();
        // The tables are already joined the other way, so the comparison follows that join.
        if (b->HasJoin(TJoinType::Inner, a)) {
          SwapJoinSides(node, a, b);
        } else if (Query.IsInnerJoined(b)) {
          // A table takes only one incoming join.
          if (IsJoinedFrom(*a, b) || Query.IsInnerJoined(a)) return toScan();
          if (Query.StatementKind != TStatementKind::Select && a->JoinPosition == 1) {
            // The first table of such a statement must stay the driver, so b is freed instead. If
            // C joins B, rerooting makes B join C, and then A can join B.
            RerootJoins(TJoinType::Inner, b);
            NumberSourceTables();
          } else {
            // Here a has no inner join leading to it and can become the joined table. After the
            // swap b names the former a: with positions 1 and 3 before, it gets position 4, just
            // behind its new driver.
            SwapJoinSides(node, a, b);
            b->JoinPosition = static_cast<std::uint16_t>(a->JoinPosition + 1);
            b->SetJoinLevels();
          }
        }
      }
      // A joined side such as "B.y + 1" mixes a column with a constant and is left to the scan.
      if (node.Right->Kind != TExpKind::Constant && ExpressionHasConstant(node.Right.get())) return toScan();
      std::unique_ptr<TExpToken> comparison = std::move(slot);
      // The AND above may be destroyed once this side is gone, so the old parent pointer must not
      // stay.
      comparison->Parent = nullptr;
      a->AddJoin(TJoinType::Inner, std::move(comparison), b);
      Select.HasJoins = true;
      return true;
    }
    // A comparison without columns belongs to no table and stays in WHERE.
    if (!leftColumn && !rightColumn) return false;
    // Puts the column on the left: "5 < A.x" becomes "A.x > 5".
    if (rightColumn) SwapComparisonSides(node);
    return staysOnOneTable(node) ? false : toScan();
  }
  if (node.Kind == TExpKind::Extended || node.Kind == TExpKind::Function) {
    return staysOnOneTable(node) ? false : toScan();
  }
  return false;
}

namespace {

// Looks at one column only, so an expression over several tables is judged by the first column
// found. The result is nullptr when there is no column or its table is not found.
TSourceTable* TableOfFirstColumn(TDataQuery& query, TExpToken* tree) {
  TExpToken* column = FindFirstColumnToken(tree);
  if (column == nullptr) return nullptr;
  std::int32_t fieldNumber = 0;
  return FindColumnSourceTable(query, column->TableName, column->ColumnName, fieldNumber);
}

}  // namespace

// Finds the table that is to drive the join to joined, or nullptr when the condition names none.
// It may swap the sides of comparisons on the way, so that the driver's column stands on the left.
TSourceTable* TWhereAnalysis::FindJoinSource(TExpToken& condition, const TSourceTable* joined) {
  switch (condition.Kind) {
    case TExpKind::Binary:
      if (condition.Code == TExpCode::And || condition.Code == TExpCode::Or) {
        TSourceTable* left = condition.Left ? FindJoinSource(*condition.Left, joined) : nullptr;
        TSourceTable* right = condition.Right ? FindJoinSource(*condition.Right, joined) : nullptr;
        // The later of the two tables drives, since the condition needs the rows of both. For "A.x
        // = C.x AND B.y = C.y" with A at 1 and B at 2 the answer is B.
        if (left != nullptr && right != nullptr) return left->JoinPosition > right->JoinPosition ? left : right;
        return left != nullptr ? left : right;
      }
      if (IsComparisonCode(condition.Code) && condition.Left && condition.Right) {
        const bool leftColumn = ExpressionHasColumn(condition.Left.get());
        const bool rightColumn = ExpressionHasColumn(condition.Right.get());
        if (leftColumn && rightColumn) {
          TSourceTable* left = TableOfFirstColumn(Query, condition.Left.get());
          TSourceTable* right = TableOfFirstColumn(Query, condition.Right.get());
          if (left != nullptr && left != joined) return left;
          if (right == nullptr || right == joined) return nullptr;
          // When joining B, "B.x = A.x" is turned into "A.x = B.x".
          if (left == joined) SwapComparisonSides(condition);
          return right;
        }
        // A bare column answers nullptr in the recursion, so "B.x = 5" alone gives no driver and
        // AttachJoinExpressions raises its error. Only a function or a similar node can still name
        // another table.
        if (leftColumn) return FindJoinSource(*condition.Left, joined);
        if (rightColumn) return FindJoinSource(*condition.Right, joined);
      }
      return nullptr;
    case TExpKind::Unary:
      if (condition.Code == TExpCode::Not && condition.Left) return FindJoinSource(*condition.Left, joined);
      return nullptr;
    case TExpKind::Extended:
    case TExpKind::Function:
      for (const auto& argument : condition.Arguments) {
        TSourceTable* table = TableOfFirstColumn(Query, argument.get());
        if (table != nullptr && table != joined) return table;
      }
      return nullptr;
    default: return nullptr;
  }
}

// Besides answering, this binds each column of this query to its table, correlation name and field
// number. The walk goes on after a failure, so the later columns are bound too.
bool TWhereAnalysis::ColumnsAvailable(TExpToken* node, std::uint16_t position) {
  bool available = true;
  WalkColumns(node, [&](TExpToken& column) {
    // The columns of a canned sub-select, and those of an outer query,
    // hold one value while this query's rows are read. Only a column of
    // another query is cast.
    if (column.Query != nullptr && column.Query != &Query) {
      auto* query = dynamic_cast<TDataQuery*>(column.Query);
      if (query != nullptr && query != &Query) return;
    }
    std::int32_t fieldNumber = 0;
    TSourceTable* table = FindColumnSourceTable(Query, column.TableName, column.ColumnName, fieldNumber);
    if (table == nullptr) {
      available = false;
      return;
    }
    column.Binding = table;
    if (column.TableName != table->CorrelationName) column.TableName = table->CorrelationName;
    column.FieldNumber = static_cast<std::uint16_t>(fieldNumber);
    // An equal position is allowed, since it is that of the joined table itself.
    if (table->JoinPosition > position) available = false;
  });
  return available;
}

void TWhereAnalysis::SortSourceTables() {
  const auto before = [](const std::unique_ptr<TSourceTable>& a, const std::unique_ptr<TSourceTable>& b) {
    return CompareSourceTablesByJoinPosition(*a, *b) < 0;
  };
  // Nearly always in order already, and a stable sort of a sorted list
  // changes nothing; the sort would still take its scratch room first.
  if (std::is_sorted(Sources.SourceTables.begin(), Sources.SourceTables.end(), before)) return;
  // ExtractJoinCondition can give a table a position that another one already holds; the stable
  // sort keeps tables that compare equal in their present order.
  std::stable_sort(Sources.SourceTables.begin(), Sources.SourceTables.end(), before);
}

// Positions start at 1 and follow the list, so position 1 marks the first table. Each change of
// the list's order must be followed by this, or ColumnsAvailable would judge by the old order.
void TWhereAnalysis::NumberSourceTables() {
  std::uint16_t position = 0;
  for (const auto& table : Sources.SourceTables) table->JoinPosition = ++position;
}

void TWhereAnalysis::CheckJoinTargets() {
  for (const auto& table : Sources.SourceTables) {
    auto& joins = table->Joins;
    // Going backwards, an erased join shifts only entries that were already looked at.
    for (std::size_t i = joins.size(); i-- > 0;) {
      TJoin& join = *joins[i];
      if (Query.IsJoinTarget(join.Joined, &join)) {
        // A bare FROM link gives way silently to another join to the same table; for any other
        // type it is an error, reported at the condition if there is one and otherwise at the
        // table.
        if (join.JoinType != TJoinType::None) {
          const std::string message = "Table correlation name " + join.Joined->CorrelationName +
                                      " is the target of multiple join conditions in the WHERE or JOIN clause";
          if (join.Condition) Statement.Verifier.RaiseErrorAt(*join.Condition, message);
          Statement.Parser.RaiseAt(message, join.Joined->Line, join.Joined->Column);
        }
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (join.JoinType == TJoinType::None && join.Joined->JoinPosition == 1) {
        joins.erase(joins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

// Makes table the root of its join tree by turning round each join on the way up. The parent is
// made root first, so that just one join is left to turn. For A to B to C with C as the new root,
// A to B becomes B to A, then B to C becomes C to B. Without a parent, table is the root already.
void TWhereAnalysis::RerootJoins(TJoinType joinType, TSourceTable* table) {
  TSourceTable* parent = Query.FindJoiningTable(joinType, table);
  if (parent == nullptr && joinType == TJoinType::RightOuter) parent = Query.FindJoiningTable(TJoinType::Inner, table);
  if (parent == nullptr) parent = Query.FindJoiningTable(TJoinType::None, table);
  if (parent == nullptr) return;
  RerootJoins(joinType, parent);
  auto& parentJoins = parent->Joins;
  const auto found = std::find_if(parentJoins.begin(), parentJoins.end(),
                                  [table](const std::unique_ptr<TJoin>& join) { return join->Joined == table; });
  if (found == parentJoins.end()) Query.RaiseError("Internal error: join optimization error");
  // Counted before the erase and after the parent was rerooted, so a join just turned towards the
  // grandparent counts too. In the chain A, B, C the first step swaps A and B; B then has two
  // joins, so C is inserted before it, giving C, B, A.
  const bool parentHadSeveral = parentJoins.size() > 1;
  std::unique_ptr<TJoin> join = std::move(*found);
  parentJoins.erase(found);
  join->Reset();
  join->Driver = table;
  join->Joined = parent;
  join->SwapComparisons();
  // Both forms keep the same rows: "P RIGHT OUTER JOIN T" keeps every row of T, as does "T LEFT
  // OUTER JOIN P".
  if (join->JoinType == TJoinType::RightOuter) join->JoinType = TJoinType::LeftOuter;
  const std::size_t at = table->LastJoinReferencing(*join);
  // Kept because join is empty after the insert, and the loop below has to tell this join from the
  // others.
  TJoin* moved = join.get();
  table->Joins.insert(table->Joins.begin() + static_cast<std::ptrdiff_t>(at), std::move(join));
  MoveSourceTable(parent, table, parentHadSeveral);
  if (parentHadSeveral) {
    // The tables that table already joins are moved ahead of the parent as well. If P joins T and
    // U, and T joins V, the list P, U, T, V becomes T, P, U, V and then T, V, P, U.
    for (const auto& other : table->Joins) {
      if (other.get() != moved) MoveSourceTable(parent, other->Joined, true);
    }
  }
}

void TWhereAnalysis::MoveSourceTable(TSourceTable* before, TSourceTable* table, bool insert) {
  auto& tables = Sources.SourceTables;
  const auto indexOf = [&tables](const TSourceTable* wanted) {
    return std::find_if(tables.begin(), tables.end(),
                        [wanted](const std::unique_ptr<TSourceTable>& each) { return each.get() == wanted; });
  };
  auto beforeAt = indexOf(before);
  auto tableAt = indexOf(table);
  if (beforeAt == tables.end() || tableAt == tables.end()) Query.RaiseError("Internal error: join optimization error");
  if (!insert) {
    // With a single join to turn, driver and joined table simply change places.
    std::iter_swap(beforeAt, tableAt);
    return;
  }
  std::unique_ptr<TSourceTable> taken = std::move(*tableAt);
  tables.erase(tableAt);
  // The erase has made the earlier iterators unusable, so the position of before is looked up
  // again. The table object itself does not move, and pointers to it stay good.
  tables.insert(indexOf(before), std::move(taken));
}

}  // namespace brisel
