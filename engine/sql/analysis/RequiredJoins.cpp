// Left outer joins that the WHERE clause makes inner joins, found at
// prepare before the WHERE conditions are distributed.
//
// A left-joined table without a matching row stands with an empty record,
// so that its columns read NULL, and every table joined below it stands
// empty too (RowScanning.cpp). A part of the WHERE AND chain that can never
// be true while a table's columns read NULL drops every row in which that
// table has no row; such a row can only come from a left join on the way
// from the join tree's root down to the table. Each of those joins may then
// run as an inner join: the rows with the table present are the same
// either way, since each is made of matching rows all along the way, and
// every row that only one of the two forms makes has the table empty, which
// the WHERE part drops. As inner joins their tables may drive the joins and
// their conditions filter their cursors before the joins instead of being
// tested on every joined row.
//
// Whether a part holds for a NULL is read off its form alone, so that the
// answer is the same for every value a parameter takes later, and under this
// engine's two-valued NULL logic (OperatorEval.cpp): "=" holds for two NULLs
// and ">=" and "<=" as well, "<>" holds for a NULL against a value, NOT of a
// comparison with a NULL holds, and a NULL text orders as the empty text.
// Only these parts count, everything else keeps the outer join:
// - a comparison "n > x" (or "x < n") for any x;
// - "n = c" and "n >= c" (or "c <= n") with c a literal that is not NULL
//   (an empty text literal is NULL); "n < c" and "n <= c" the same when
//   neither side is a text, which orders NULL as the empty text;
// - "n IS NOT NULL";
// - "n LIKE p" and "x LIKE n";
// - "n IN (c1, ...)" with every ci a literal that is not NULL;
// - "n BETWEEN c1 AND c2" when "n >= c1" or "n <= c2" counts;
// - "p AND q" when either counts, "p OR q" when both do;
// where n reads NULL whenever the table's record is empty: a column of the
// table, or UPPER, LOWER, a sign or numeric arithmetic over such a value.
#include <vector>

#include "engine/expr/ConstantList.h"
#include "engine/expr/ExpressionTree.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/analysis/ConditionTrees.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

constexpr std::size_t MaxDepth = MaxExpressionDepth;

bool IsTextType(TDataType type) { return type == TDataType::String || type == TDataType::Blob; }

bool IsNumberType(TDataType type) {
  switch (type) {
    case TDataType::SmallInt:
    case TDataType::Word:
    case TDataType::Integer:
    case TDataType::LargeInt:
    case TDataType::Float:
    case TDataType::Bcd: return true;
    default: return false;
  }
}

// The part's verdict for one table: which table is looked at and the
// statement's parameters (which are constants whose value changes).
class TNullRejection {
 public:
  TNullRejection(TDataQuery& query, const TSourceTable& table) : Query(query), Table(table) {}

  // Whether condition is never true while the table's columns read NULL.
  bool Rejects(const TExpToken* condition, std::size_t depth = 0) const {
    if (condition == nullptr || depth > MaxDepth) return false;
    const TExpToken& node = *condition;
    switch (node.Kind) {
      case TExpKind::Binary: {
        const TExpToken* left = node.Left.get();
        const TExpToken* right = node.Right.get();
        if (node.Code == TExpCode::And) return Rejects(left, depth + 1) || Rejects(right, depth + 1);
        if (node.Code == TExpCode::Or) return Rejects(left, depth + 1) && Rejects(right, depth + 1);
        if (IsComparisonCode(node.Code) && left != nullptr && right != nullptr) return ComparisonRejects(node, depth);
        return false;
      }
      case TExpKind::Extended: return ExtendedRejects(node, depth);
      default: return false;
    }
  }

 private:
  // Whether node reads NULL whenever the table's record is empty.
  bool NullWithTable(const TExpToken* node, std::size_t depth) const {
    if (node == nullptr || depth > MaxDepth) return false;
    switch (node->Kind) {
      case TExpKind::Column: {
        if (!node->Arguments.empty() || node->Left || node->Right) return false;
        const auto* owner = dynamic_cast<const TDataQuery*>(node->Query);
        if (owner != nullptr && owner != &Query) return false;
        std::int32_t fieldNumber = 0;
        return FindColumnSourceTable(Query, node->TableName, node->ColumnName, fieldNumber) == &Table;
      }
      case TExpKind::Function:
        if (node->Code != TExpCode::Upper && node->Code != TExpCode::Lower) return false;
        return node->ArgumentCount() == 1 && NullWithTable(node->GetArgument(0), depth + 1);
      case TExpKind::Unary:
        if (node->Code != TExpCode::Negate && node->Code != TExpCode::Plus) return false;
        return !node->Right && NullWithTable(node->Left.get(), depth + 1);
      case TExpKind::Binary:
        switch (node->Code) {
          case TExpCode::Add:
          case TExpCode::Subtract:
          case TExpCode::Multiply:
          case TExpCode::Divide: break;
          default: return false;
        }
        // Texts join as if a NULL were empty: numbers only.
        if (!IsNumberType(node->DataType) || !node->Left || !node->Right) return false;
        for (const TExpToken* side : {node->Left.get(), node->Right.get()}) {
          if (NullWithTable(side, depth + 1) && IsNumberType(side->DataType)) return true;
        }
        return false;
      default: return false;
    }
  }

  // A constant written in the statement (not a parameter) that is not NULL.
  bool IsValueLiteral(const TExpToken* node) const {
    if (node == nullptr || node->Kind != TExpKind::Constant || node->IsNull || node->SourceExpression != nullptr)
      return false;
    for (const TExpToken* param : Query.Statement.Params) {
      if (param == node) return false;
    }
    return true;
  }

  bool IsNullLiteral(const TExpToken* node) const {
    if (node == nullptr || node->Kind != TExpKind::Constant || !node->IsNull || node->SourceExpression != nullptr)
      return false;
    for (const TExpToken* param : Query.Statement.Params) {
      if (param == node) return false;
    }
    return true;
  }

  // n code x, n the side that reads NULL with the table.
  bool OrderedRejects(TExpCode code, const TExpToken& n, const TExpToken& x) const {
    const bool numbers = !IsTextType(n.DataType) && IsValueLiteral(&x) && !IsTextType(x.DataType);
    switch (code) {
      case TExpCode::Greater: return true;
      case TExpCode::Equal:
      case TExpCode::GreaterEqual: return IsValueLiteral(&x);
      case TExpCode::Less:
      case TExpCode::LessEqual: return numbers;
      case TExpCode::NotEqual: return IsNullLiteral(&x);
      default: return false;
    }
  }

  static TExpCode Mirrored(TExpCode code) {
    switch (code) {
      case TExpCode::Greater: return TExpCode::Less;
      case TExpCode::Less: return TExpCode::Greater;
      case TExpCode::GreaterEqual: return TExpCode::LessEqual;
      case TExpCode::LessEqual: return TExpCode::GreaterEqual;
      default: return code;
    }
  }

  bool ComparisonRejects(const TExpToken& node, std::size_t depth) const {
    const TExpToken& left = *node.Left;
    const TExpToken& right = *node.Right;
    if (NullWithTable(&left, depth + 1) && OrderedRejects(node.Code, left, right)) return true;
    return NullWithTable(&right, depth + 1) && OrderedRejects(Mirrored(node.Code), right, left);
  }

  bool ExtendedRejects(const TExpToken& node, std::size_t depth) const {
    const TExpToken* tested = node.GetArgument(0);
    switch (node.Code) {
      case TExpCode::Like:
        // A NULL value or pattern matches nothing.
        return NullWithTable(tested, depth + 1) || NullWithTable(node.GetArgument(1), depth + 1);
      case TExpCode::In: {
        if (!NullWithTable(tested, depth + 1)) return false;
        for (std::size_t i = 1; i < node.ArgumentCount(); ++i) {
          if (!IsValueLiteral(node.GetArgument(i))) return false;
        }
        if (node.ListConstants) {
          TExpToken constant;
          for (std::size_t i = 0; i < node.ListConstants->Size(); ++i) {
            node.ListConstants->Load(i, constant);
            if (constant.IsNull) return false;
          }
        }
        return node.ArgumentCount() > 1 || (node.ListConstants && node.ListConstants->Size() > 0);
      }
      case TExpCode::Between: {
        if (node.ArgumentCount() != 3 || !NullWithTable(tested, depth + 1)) return false;
        return OrderedRejects(TExpCode::GreaterEqual, *tested, *node.GetArgument(1)) ||
               OrderedRejects(TExpCode::LessEqual, *tested, *node.GetArgument(2));
      }
      default: return false;
    }
  }

  TDataQuery& Query;
  const TSourceTable& Table;
};

// The join that leads to table; nullptr at the root of the join tree. A
// bare link of FROM order (type None) counts only where no other join leads
// there: the join tree keeps one incoming join a table, and drops the link.
TJoin* IncomingJoin(TDataQuery& query, const TSourceTable* table) {
  TJoin* link = nullptr;
  for (const auto& source : query.Sources.SourceTables) {
    for (const auto& join : source->Joins) {
      if (join->Joined != table) continue;
      if (join->JoinType != TJoinType::None) return join.get();
      if (link == nullptr) link = join.get();
    }
  }
  return link;
}

}  // namespace

void TWhereAnalysis::InnerJoinRequiredTables() {
  Plan.InnerJoinedTables.clear();
  if (!Select.WhereTree) return;
  // The parts of the WHERE tree, collected for the first table reached
  // through a left join: a query without one needs none.
  std::vector<TExpToken*> parts;
  bool collected = false;
  const std::size_t count = Sources.SourceTables.size();
  for (const auto& each : Sources.SourceTables) {
    const TSourceTable* table = each.get();
    std::vector<TJoin*> way;
    std::size_t steps = count + 1;
    for (TJoin* join = IncomingJoin(Query, table); join != nullptr && steps-- > 0;
         join = IncomingJoin(Query, join->Driver)) {
      if (join->JoinType == TJoinType::LeftOuter) way.push_back(join);
    }
    if (way.empty()) continue;
    if (!collected) {
      CollectParts(Select.WhereTree.get(), parts);
      collected = true;
    }
    const TNullRejection rejection(Query, *table);
    bool required = false;
    for (const TExpToken* part : parts) {
      if (rejection.Rejects(part)) {
        required = true;
        break;
      }
    }
    if (!required) continue;
    // Every left join on the way down from the root to the table.
    for (TJoin* join : way) {
      join->JoinType = TJoinType::Inner;
      Plan.InnerJoinedTables.push_back(join->Joined);
    }
  }
}

}  // namespace brisel
