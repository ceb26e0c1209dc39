// A condition compiled once for testing many records of one layout.
//
// A filter evaluated record by record asks the same tree of every record of
// a table. When the tree is made only of comparisons, +, - and * of
// integers (SmallInt, Integer, Word, LargeInt), comparisons of dates and of
// Booleans, IS NULL and IS NOT NULL of such columns, AND, OR and NOT over columns
// at fixed places of the record and constants (signed or not), it compiles
// into nodes that compute plain values straight from the record bytes, each
// through a function made for its operator and types, which Holds runs per
// record without touching the tree. The answer is the evaluator's (ExpressionEvaluator.h) for the same
// record, NULL rules included; a tree with any other node does not compile
// and stays with the evaluator.
//
//   TRecordCondition condition;
//   if (condition.Compile(*tree, placeOfColumn))
//     for (each record) if (condition.Holds(record)) ...
//
// The tree's nodes are read while compiling only, and none is changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/expr/ExpTypes.h"
#include "engine/lib/DataTypes.h"

namespace brisel {

class TExpToken;
struct TConditionNode;

class TRecordCondition {
 public:
  TRecordCondition();
  ~TRecordCondition();
  // The compiled nodes point at each other.
  TRecordCondition(const TRecordCondition&) = delete;
  TRecordCondition& operator=(const TRecordCondition&) = delete;

  // Where a column's value lies in the record: a presence byte (0: NULL) at
  // Offset, then Size value bytes, the bytes the column node would receive.
  struct TColumnPlace {
    std::size_t Offset = 0;
    std::size_t Size = 0;
  };
  // The place of a column node; false when it has none (the tree does not
  // compile then).
  using TColumnLookup = std::function<bool(const TExpToken& column, TColumnPlace& place)>;

  // False, with nothing compiled, for a tree outside the subset above.
  bool Compile(const TExpToken& tree, const TColumnLookup& lookup);
  bool Compiled() const { return Root != nullptr; }
  // Nothing compiled; the storage stays for the next Compile.
  void Clear();
  // Whether the condition holds for record (laid out as the lookup said):
  // its value is not NULL and not zero.
  bool Holds(const std::uint8_t* record) const;

 private:
  // What a value is, for the operators: the evaluator's types folded.
  enum class TKind : std::uint8_t {
    Integer,  // SmallInt, Integer, Word
    Large,    // LargeInt
    Date,
    Boolean,
  };
  static TKind KindOf(TDataType type) {
    return type == TDataType::Boolean    ? TKind::Boolean
           : type == TDataType::LargeInt ? TKind::Large
           : type == TDataType::Date     ? TKind::Date
                                         : TKind::Integer;
  }

  // The node computing node's value, by its index; false when the node is
  // outside the subset.
  bool CompileNode(const TExpToken& node, const TColumnLookup& lookup, std::uint32_t& index, TKind& kind);
  // A sign (- or +) before a small-integer constant, computed now.
  bool CompileSignedConstant(const TExpToken& node, std::uint32_t& index, TKind& kind);

  std::vector<TConditionNode> Nodes;
  const TConditionNode* Root = nullptr;
};

}  // namespace brisel
