// How far the indexes of a table answer a filter condition, and what the
// planners need to know about it.
//
// A comparison of an indexed column with a constant is one or two key
// ranges on an index whose first key field is that column; AND, OR and NOT
// combine the ranges' record sets bit by bit; a TEXTSEARCH of a field of
// the full-text index reads the entries of its words. Each node of a
// filter's tree gets an optimisation level (none, partial: some records
// must still be read, full: the indexes alone answer it) and, when costs
// are estimated, the number of records it is expected to select and the
// bytes that finding them reads. An AND chain is reordered so that its
// cheapest condition comes first, because the right side of an AND is
// tested only on the records of its left side.
//
//   const TOptimizeLevel level = cursor.OptimizeExpression(*tree, true);
//   const bool moved = cursor.Optimizer().ReorderAndConditions(*tree, true);
//   if (moved) cursor.OptimizeExpression(*tree, true);
//
// The record sets themselves are built by the filter (TFilter::EvaluateNode)
// with the same analysis of each node (TIndexCondition), so that a node
// the indexes cannot serve when the set is built, because its index was
// deleted or its constant no longer fits the column, is tested record by
// record instead.
//
// Not safe for concurrent use (the cursor's).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/expr/ExpToken.h"
#include "engine/lib/DataTypes.h"
#include "engine/lib/LocaleText.h"
#include "engine/storage/formats/IndexFile.h"

namespace brisel {

class TCursorBTree;
class TCursorDefinitions;
class TCursorFields;
class TCursorFilters;
class TCursorKeyRanges;
class TCursorKeys;
class TCursorState;
class TCursorTextIndex;
struct TFieldDefinition;
enum class TConditionOperator : std::uint8_t;

// The shape of a node as far as the indexes are concerned.
enum class TIndexConditionKind : std::uint8_t {
  None,        // no index serves it
  TextSearch,  // TEXTSEARCH(constant, column) compared with a constant
  Comparison,  // column <op> constant, also a partial-length comparison
  InList,      // column IN / NOT IN (constants)
  Between,     // column BETWEEN / NOT BETWEEN constant AND constant
};

// A node read as an index condition: which column of the table, whether the
// index must ignore case, and for a partial comparison its length.
struct TIndexCondition {
  TIndexConditionKind Kind = TIndexConditionKind::None;
  const TExpToken* Column = nullptr;
  const TFieldDefinition* Field = nullptr;
  bool CaseInsensitive = false;
  std::int32_t PartialLength = 0;
};

// What the constant of a condition is as a key prefix of its column.
enum class TConstantKey : std::uint8_t {
  Null,      // no value: the presence byte 0
  Value,     // presence byte 1 and the value in key form
  Unusable,  // no key stands for it (another type, longer than the field)
};

// Which records a comparison of TEXTSEARCH with a constant selects: those
// whose text holds the words (the search answers TRUE), those whose text
// does not, both or neither.
struct TTextSearchOutcome {
  bool WhenTrue = false;
  bool WhenFalse = false;
};
TTextSearchOutcome TextSearchOutcome(TExpCode code, const TExpToken& constant, TLocaleId locale);

class TCursorOptimizer {
 public:
  TCursorOptimizer(const TCursorState& state, const TCursorFields& fields, const TCursorFilters& filters,
                   TCursorKeys& keys, TCursorBTree& btree, TCursorKeyRanges& ranges, TCursorTextIndex& textIndex,
                   TCursorDefinitions& definitions)
      : State(state),
        Fields(fields),
        Filters(filters),
        Keys(keys),
        Tree(btree),
        Ranges(ranges),
        TextIndex(textIndex),
        Definitions(definitions) {}
  TCursorOptimizer(const TCursorOptimizer&) = delete;
  TCursorOptimizer& operator=(const TCursorOptimizer&) = delete;

  // Fills the level, and with estimateCosts the record count and cost, of
  // node and its whole subtree; answers node's level. The active index is
  // the same afterwards.
  TOptimizeLevel OptimizeExpression(TExpToken& node, bool estimateCosts);
  static TOptimizeLevel AndOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right);
  static TOptimizeLevel OrOptimizeLevels(TOptimizeLevel left, TOptimizeLevel right);
  // Moves the best condition of an AND chain to its front, in place; true
  // when anything moved.
  bool ReorderAndConditions(TExpToken& node, bool estimateCosts);
  // The number of the index with the smallest key whose first key field is
  // fieldNo and, for a string field, whose letter case rule is
  // caseInsensitive (any rule with ignoreCase); -1 when there is none.
  std::int32_t IndexForField(std::int32_t fieldNo, bool caseInsensitive, bool ignoreCase) const;
  // Makes that index active, without repositioning. False, with the active
  // index unchanged, when there is none.
  bool SelectIndexForField(std::int32_t fieldNo, bool caseInsensitive, bool ignoreCase);
  // The number of records of the active index that op with constant
  // selects, from the key counts of its branch pages.
  std::int32_t EstimateConditionCount(TConditionOperator op, const TIndexCondition& condition,
                                      std::int32_t partialLength, const TExpToken* constant);

  // --- the analysis shared with the building of record sets

  // node's shape as an index condition (nothing of the table's indexes is
  // looked at); Kind None when it has none.
  TIndexCondition AnalyzeCondition(const TExpToken& node) const;
  // Writes the key prefix of constant for condition's column on an index
  // whose letter case rule is caseInsensitive into the column's own part of
  // the key alone (its presence byte and FieldKeySize bytes: key holds at
  // least that many); the bytes after it are left as they are, for a
  // caller whose range building fills them anyway (or that only asks
  // whether the constant has a key).
  TConstantKey EncodeConstantKeyPrefix(const TIndexCondition& condition, const TExpToken* constant,
                                       std::span<std::uint8_t> key, bool caseInsensitive) const;
  // The bytes of constant's text that a partial comparison compares: its
  // first partialLength characters under a locale, bytes without one.
  std::int32_t PartialKeyLength(const TExpToken& constant, std::int32_t partialLength) const;
  // Whether every word of a TEXTSEARCH search text can be found in the
  // full-text index: a prefix that a stop word begins with cannot, since
  // stop words have no entries.
  bool TextSearchIndexable(const TExpToken& searchText, std::int32_t fieldNo);

 private:
  TOptimizeLevel Optimize(TExpToken& node, bool estimateCosts);
  // Level and estimates of a node that an index may serve.
  TOptimizeLevel OptimizeIndexCondition(TExpToken& node, const TIndexCondition& condition, bool estimateCosts);
  void OptimizeAndOr(TExpToken& node, bool estimateCosts);
  TExpToken* FindBestAndCondition(TExpToken& node, bool estimateCosts);
  static TExpToken* BetterCondition(TExpToken* x, TExpToken* y, bool estimateCosts);
  std::int64_t FullScanCost(std::int32_t count) const;
  std::int64_t IndexCost(std::int32_t count) const;

  const TCursorState& State;
  const TCursorFields& Fields;
  const TCursorFilters& Filters;
  TCursorKeys& Keys;
  TCursorBTree& Tree;
  TCursorKeyRanges& Ranges;
  TCursorTextIndex& TextIndex;
  TCursorDefinitions& Definitions;
};

}  // namespace brisel
