// Which tables an expression reads, and how the source tables are joined:
// the questions the WHERE and join analysis asks of a query's joins.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/expr/ExpressionTree.h"
#include "engine/lib/LocaleText.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/prepare/ColumnBinding.h"

namespace brisel {

namespace {

// Splits a set at its semicolons: "A;B" is cut at 1 into "A", then the rest from 2 has no cut and
// gives "B". An empty set would yield one empty name, which is why MergeTableSets deals with empty
// sets first.
std::vector<std::string> SortedNames(const std::string& set) {
  TSourceAliasStringList list;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = set.find(';', start);
    list.Add(set.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  list.Sort();
  return list.Entries();
}

bool SameName(const std::string& a, const std::string& b) { return CompareShortText(a, b) == 0; }

bool ContainsAll(const std::vector<std::string>& larger, const std::vector<std::string>& smaller) {
  return std::all_of(smaller.begin(), smaller.end(), [&](const std::string& name) {
    return std::any_of(larger.begin(), larger.end(), [&](const std::string& other) { return SameName(name, other); });
  });
}

// Merges two table sets; True when they cannot be merged into one.
bool MergeTableSets(const std::string& a, const std::string& b, std::string& result) {
  // A side that reads no table, such as a constant, adds nothing: the other side's set stands, and
  // two empty sets stay empty.
  if (a.empty() || b.empty()) {
    result = a.empty() ? b : a;
    return false;
  }
  const bool aSingle = a.find(';') == std::string::npos;
  const bool bSingle = b.find(';') == std::string::npos;
  if (aSingle && bSingle) {
    if (SameName(a, b)) {
      result = a;
      return false;
    }
    // Answers True but still hands back the pair, which TablesOf keeps when the two sides are
    // columns being compared.
    result = a + ";" + b;
    return true;
  }
  const std::vector<std::string> aNames = SortedNames(a);
  const std::vector<std::string> bNames = SortedNames(b);
  const bool aHasB = ContainsAll(aNames, bNames);
  const bool bHasA = ContainsAll(bNames, aNames);
  if (aHasB && bHasA) {
    result = a;
    return false;
  }
  // The larger set covers the smaller: "A;B" with "B" stays "A;B" and counts as merged.
  if (aHasB || bHasA) {
    result = aHasB ? a : b;
    return false;
  }
  // Neither covers the other, as with "A;B" and "B;C", so no set is given at all.
  result.clear();
  return true;
}

bool IsSubSelectTest(const TExpToken& node) {
  return node.Code == TExpCode::InSubSelect || node.Code == TExpCode::NotInSubSelect;
}

}  // namespace

// Works bottom up, merging the sets of a node's operands. For A.X = 1 AND B.Y = 2 the sides give
// "A" and "B", which do not merge, so the answer is True; for A.X = B.Y AND A.Z = 1 they give
// "A;B" and "A", which merge into "A;B" with False.
bool TSourceRows::TablesOf(TExpToken* token, std::string& tables) {
  tables.clear();
  if (token == nullptr) return false;
  switch (token->Kind) {
    case TExpKind::Unary: return TablesOf(token->Left.get(), tables);
    case TExpKind::Binary:
    case TExpKind::PartialCompare: {
      std::string left;
      std::string right;
      // A mixed operand settles the answer at once, and tables stays empty from the clear at the
      // top.
      if (TablesOf(token->Left.get(), left)) return true;
      if (TablesOf(token->Right.get(), right)) return true;
      const bool merged = MergeTableSets(left, right, tables);
      // A comparison of two columns is what a join condition looks like, so it is never reported
      // as mixed: A.X = B.Y gives "A;B" with False.
      if (IsComparisonCode(token->Code) && token->Left && token->Right && token->Left->Kind == TExpKind::Column &&
          token->Right->Kind == TExpKind::Column) {
        if (merged) tables = left.empty() ? right : (right.empty() ? left : left + ";" + right);
        return false;
      }
      return merged;
    }
    case TExpKind::Extended:
    case TExpKind::Function: {
      // Answered before the arguments are looked at, so their columns are not bound here and the
      // set stays empty.
      if (token->Kind == TExpKind::Extended && IsSubSelectTest(*token)) return true;
      // Arguments are merged one after another into the set so far; the first that does not fit
      // ends the walk, leaving later arguments unbound.
      for (const auto& argument : token->Arguments) {
        std::string set;
        if (TablesOf(argument.get(), set)) return true;
        std::string merged;
        if (MergeTableSets(tables, set, merged)) {
          tables = merged;
          return true;
        }
        tables = merged;
      }
      return false;
    }
    case TExpKind::Column: {
      // Nearly every column is this query's own: only the others are cast.
      TDataQuery* query = &Query;
      if (token->Query != nullptr && token->Query != &Query) {
        query = dynamic_cast<TDataQuery*>(token->Query);
        if (query == nullptr) query = &Query;
      }
      // A column of another query that is a sub-select without a live result counts as reading no
      // table, and keeps whatever binding it had.
      if (query != &Query && query->QueryRole == TQueryRole::SubSelect && !query->Plan.LiveResult) return false;
      std::int32_t fieldNumber = 0;
      TSourceTable* table = FindColumnSourceTable(*query, token->TableName, token->ColumnName, fieldNumber);
      if (table == nullptr) return false;
      token->Binding = table;
      token->FieldNumber = static_cast<std::uint16_t>(fieldNumber);
      // The correlation name, not the table name, keeps two aliases of one table apart, so a
      // self-join counts as two tables.
      tables = table->CorrelationName;
      return false;
    }
    default: return false;
  }
}

bool TSourceRows::HasCrossTableComparison(const TExpToken* token) const {
  if (token == nullptr) return false;
  if (token->Kind == TExpKind::Binary && (token->Code == TExpCode::And || token->Code == TExpCode::Or)) {
    // Only AND and OR are descended into; a comparison beneath any other kind of node is not
    // found.
    return HasCrossTableComparison(token->Left.get()) || HasCrossTableComparison(token->Right.get());
  }
  if (token->Kind == TExpKind::Binary && IsComparisonCode(token->Code) && token->Left && token->Right &&
      token->Left->Kind == TExpKind::Column && token->Right->Kind == TExpKind::Column) {
    return CompareShortText(token->Left->TableName, token->Right->TableName) != 0 ||
           token->Left->Binding != token->Right->Binding;
  }
  return false;
}

TSourceTable* TSourceRows::FindJoiningTable(TJoinType joinType, const TSourceTable* table) const {
  for (const auto& source : Sources.SourceTables) {
    if (source->HasJoin(joinType, table)) return source.get();
  }
  return nullptr;
}

bool TSourceRows::IsInnerJoined(const TSourceTable* table) const {
  return FindJoiningTable(TJoinType::Inner, table) != nullptr;
}

bool TSourceRows::IsJoinedThrough(TJoinType joinType, const TSourceTable* table) const {
  // Bounds the climb should the inner joins form a circle: with 3 source tables at most 4 steps
  // are taken, enough to visit each table of a plain chain.
  std::size_t steps = Sources.SourceTables.size() + 1;
  for (const TSourceTable* current = table; current != nullptr && steps-- > 0;
       current = FindJoiningTable(TJoinType::Inner, current)) {
    if (FindJoiningTable(joinType, current) != nullptr) return true;
  }
  return false;
}

TSourceTable* TSourceRows::RootTable(TSourceTable* table) const {
  std::size_t steps = Sources.SourceTables.size() + 1;
  TSourceTable* current = table;
  while (current != nullptr && steps-- > 0) {
    TSourceTable* above = nullptr;
    // The order decides when several joins lead to the same table: an inner join is followed
    // before a left one, even if its table comes later in the list.
    for (const TJoinType type : {TJoinType::Inner, TJoinType::LeftOuter, TJoinType::RightOuter, TJoinType::None}) {
      above = FindJoiningTable(type, current);
      if (above != nullptr) break;
    }
    if (above == nullptr) return current;
    current = above;
  }
  // Reached with a null table, or when the steps run out in a circle of joins; the table arrived
  // at by then is the answer.
  return current;
}

bool TSourceRows::IsJoinTarget(const TSourceTable* table, const TJoin* except) const {
  for (const auto& source : Sources.SourceTables) {
    for (const auto& join : source->Joins) {
      if (join.get() != except && join->JoinType != TJoinType::None && join->Joined == table) return true;
    }
  }
  return false;
}

TResultField* TSourceRows::FindResultFieldByExpression(const TExpToken* token) const {
  for (const auto& field : Select.ResultFields) {
    // Compares whole expression trees, not names; of several equal fields the first in list order
    // is given.
    if (SameExpressionTree(field->Expression(), token)) return field.get();
  }
  return nullptr;
}

}  // namespace brisel
