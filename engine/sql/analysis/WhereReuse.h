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
//     only compute them again. Dropped at the end of each run.
// The query keeps it in Run.WhereReuse. Not safe for concurrent use (the
// query's).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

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

  // The WHERE tree the findings describe: another root starts afresh.
  const TExpToken* Root = nullptr;
  std::vector<TNodeFinding> Nodes;
  std::vector<TFirstPassFinding> FirstPass;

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
};

}  // namespace brisel
