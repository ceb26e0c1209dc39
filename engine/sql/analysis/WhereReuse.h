// What the WHERE distribution (WhereDistribution.cpp) keeps of its own work
// on one query's WHERE tree, so that a prepared statement run again does
// not repeat what cannot have changed:
//   - for every node it visited, whether the node splits into its operands,
//     is no condition, or is a condition on one source table (and which):
//     this follows from the tree and the query's tables alone, so it holds
//     until the tree or the tables change (prepare starts it afresh);
//   - for every condition of the first pass of a run, the optimisation
//     level the table's cursor gave and, where the first pass left the
//     condition to the second, the rewritten tree: the second pass of the
//     same run, with the same parameter values and the same tables, would
//     only compute them again. Dropped at the end of each run;
//   - from the second run on, for every condition that became an
//     index-served filter of a SELECT on one table, that filter, left on
//     its table's cursor between runs
//     (as it was, until the next run's first pass activates it again with
//     its new constants, which builds its set, or drops it) with the shape
//     of the rewritten tree it was planned from and that tree's constants:
//     a later run whose rewritten condition has the same shape (the same
//     nodes, types, columns, NULLs and partial lengths; only constant
//     values differ) gives the kept tree the new constants and builds the
//     filter's records again, without planning the condition or making a
//     filter. Another shape drops the kept one.
//     For a condition of the simplest form (AND, OR and NOT of comparisons
//     of a column with a constant, no text) the shape and the new
//     constants come from folding the constants alone, without rewriting
//     the condition, from the third run of the filter on: the second,
//     which rewrites, finds whether folding tells the same, so that a
//     statement run once does not fold for nothing.
// The query keeps it in Run.WhereReuse. Not safe for concurrent use (the
// query's).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

class TDataCursor;
class TFilter;
class TSourceTable;

struct TWhereReuse {
  enum class TNodeRole : std::uint8_t {
    Split,      // mixes tables: its operands are distributed one by one
    Ignored,    // not a condition (a column or a constant alone)
    Condition,  // a condition on Table alone
  };
  struct TNodeFinding {
    const TExpToken* Node = nullptr;
    TNodeRole Role = TNodeRole::Ignored;
    TSourceTable* Table = nullptr;
  };
  struct TFirstPassFinding {
    const TExpToken* Node = nullptr;
    TOptimizeLevel Level = TOptimizeLevel::None;
    // Only where the level is None: the second pass applies this tree.
    std::unique_ptr<TExpToken> Rewritten;
  };

  // One compared constant of a kept filter's condition as its last run
  // folded it: folding again with the same value and column type gives the
  // same fold, and one of the column's own type is its own fold.
  struct TFoldedConstant {
    const TExpToken* From = nullptr;  // the condition's constant
    TDataType ColumnType = TDataType::None;
    TSubType ColumnSubType = TSubType::None;
    std::uint8_t ColumnScale = 0;
    std::int32_t ColumnSize = 0;
    TExpCode Code = TExpCode::None;
    std::unique_ptr<TExpToken> Seen;   // the constant's value then
    std::unique_ptr<TExpToken> Value;  // its fold
  };

  struct TKeptFilter {
    const TExpToken* Node = nullptr;
    // The filter on Cursor (which owns it) and the level it was planned at.
    TDataCursor* Cursor = nullptr;
    TFilter* Filter = nullptr;
    TOptimizeLevel Level = TOptimizeLevel::None;
    // What the rewritten tree was, value aside (RewrittenShape), and its
    // constants in the same walk order, nodes of the filter's own tree.
    std::vector<std::uint64_t> Shape;
    std::vector<TExpToken*> Constants;
    // The condition is of the simple form whose rewritten shape follows
    // from its folded constants (WhereDistribution.cpp, FoldedShape), and
    // that shape was the rewritten one at the filter's second run: a later
    // run folds the constants instead of rewriting the condition.
    bool FoldsAlike = false;
    // FoldsAlike has been found (at the filter's second run).
    bool FoldsChecked = false;
    // The folding's own scratch, kept so that a run that folds again
    // allocates nothing: its shape and its constants, in walk order.
    std::vector<std::uint64_t> FoldedShape;
    std::vector<TFoldedConstant> Folded;
    // Where the last folding gave Shape: its constants, Folded[0,
    // FoldedCount), and the WHERE verification count it saw
    // (TQueryExecution::WhereVerifications). While that count stands, the
    // condition's nodes are as they were then but for the parameters'
    // values, and folding again is a matter of those constants alone.
    std::size_t FoldedCount = 0;
    std::uint64_t FoldedAt = NotFolded;
    static constexpr std::uint64_t NotFolded = ~std::uint64_t{0};
  };

  // The WHERE tree the findings describe: another root starts afresh.
  const TExpToken* Root = nullptr;
  // The runs that have distributed the tree's conditions (first passes),
  // counted up to 2. Filters are kept from the second run on: a statement
  // run once, as most are, would never read a kept filter's shape.
  std::uint8_t Runs = 0;
  std::vector<TNodeFinding> Nodes;
  std::vector<TFirstPassFinding> FirstPass;
  std::vector<TKeptFilter> Kept;

  const TNodeFinding* FindNode(const TExpToken* node) const {
    for (const TNodeFinding& finding : Nodes)
      if (finding.Node == node) return &finding;
    return nullptr;
  }
  TFirstPassFinding* FindFirstPass(const TExpToken* node) {
    for (TFirstPassFinding& finding : FirstPass)
      if (finding.Node == node) return &finding;
    return nullptr;
  }
  TKeptFilter* FindKept(const TExpToken* node) {
    for (TKeptFilter& kept : Kept)
      if (kept.Node == node) return &kept;
    return nullptr;
  }
  // Before a run: the kept filters of cursor that are still on it stay as
  // they are (for the first pass to activate again or drop) and every other
  // filter of cursor goes; the kept ones no longer on it are forgotten. False, with nothing done, when cursor has none:
  // the caller drops all its filters.
  bool SetAsideFilters(TDataCursor& cursor);
  // Takes kept's filter off its cursor and forgets it.
  void DropKept(TKeptFilter& kept);
};

}  // namespace brisel
