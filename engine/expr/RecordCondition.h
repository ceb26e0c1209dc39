// A condition compiled once for testing many records of one layout.
//
// A filter evaluated record by record asks the same tree of every record of
// a table. When the tree is made only of comparisons, +, - and * of small
// integers (SmallInt, Integer, Word), Booleans, AND, OR and NOT over columns
// at fixed places of the record and constants (signed or not), it compiles into a list of
// steps over plain values, which Holds runs per record without touching the
// tree. The answer is the evaluator's (ExpressionEvaluator.h) for the same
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

class TRecordCondition {
 public:
  TRecordCondition() = default;
  // The steps point into the condition's own slots.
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
  bool Compiled() const { return !Steps.empty(); }
  // Whether the condition holds for record (laid out as the lookup said):
  // its value is not NULL and not zero.
  bool Holds(const std::uint8_t* record) const;

 private:
  enum class TOp : std::uint8_t {
    LoadSmallInt,  // a column of these types, read into Out
    LoadWord,
    LoadInteger,
    // Integers under a comparison, with the NULL rules.
    Equal,
    NotEqual,
    Greater,
    Less,
    GreaterEqual,
    LessEqual,
    CompareTruth,  // a Boolean with a Boolean or an integer: = and <> by truth
    Add,           // of integers; NULL beyond 32 bits
    Subtract,
    Multiply,
    Not,
    Truth,  // Out := whether Left is true
    Skip,   // AND/OR: Out := Left's truth and go to Target when it decides
  };
  // What a value is, for the operators: the evaluator's types folded.
  enum class TKind : std::uint8_t { Integer, Boolean };
  struct TSlot {
    std::int64_t Value = 0;
    bool Null = false;
  };
  struct TStep {
    TOp Op = TOp::Truth;
    TExpCode Code = TExpCode::None;
    std::uint32_t Left = 0;
    std::uint32_t Right = 0;
    std::uint32_t Out = 0;
    std::uint32_t Target = 0;
    std::size_t Offset = 0;
    // The slots themselves, set once the list is complete.
    TSlot* LeftSlot = nullptr;
    TSlot* RightSlot = nullptr;
    TSlot* OutSlot = nullptr;
  };

  // The slot holding node's value once its steps ran; false when the node
  // is outside the subset.
  bool CompileNode(const TExpToken& node, const TColumnLookup& lookup, std::uint32_t& slot, TKind& kind);
  static TOp OpOf(TExpCode code, bool integers);
  // A sign (- or +) before a small-integer constant, computed now.
  bool CompileSignedConstant(const TExpToken& node, std::uint32_t& slot, TKind& kind);
  std::uint32_t NewSlot();

  std::vector<TStep> Steps;
  // Constants keep the values compiled in; the others are written per
  // record.
  mutable std::vector<TSlot> Slots;
  std::uint32_t Result = 0;
};

}  // namespace brisel
