// TConstantList: the constants of an IN or NOT IN value list, held compactly.
//
// A value list of literals ("ID IN (1, 2, 3)") is the one place where a
// statement's text turns into many nodes at once, and every node carries a
// value buffer of TExpToken::MinBufferSize bytes besides its own fields; a
// list of a few bytes per value would cost a node and a buffer per value,
// and again for every copy of the tree. The list keeps each constant's value, type, text and place in three
// flat arrays instead (a few dozen bytes beside its text), and copies of
// the IN node share it.
//
// The IN node keeps the tested value as its only argument and the list in
// TExpToken::ListConstants; code that needs a constant as a node loads it
// into a node of its own:
//
//   VisitListOperands(node, [&](const TExpToken* operand) {
//     return !CompareValues(TExpCode::Equal, value, *operand, locale);
//   });
//
// A list is built by one owner and never changed once a node holds it (a
// rewrite that converts the constants builds a new one), so that copies in
// several threads may read it at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

class TConstantList {
 public:
  std::size_t Size() const { return Entries.size(); }
  bool Empty() const { return Entries.empty(); }

  // Appends constant (a node of kind Constant): its value, type, IsNull,
  // ValueChanged, Text, Line and Column.
  void Append(const TExpToken& constant);
  // Appends entry index of other as it stands.
  void AppendEntry(const TConstantList& other, std::size_t index);
  // Makes node the constant at index: kind Constant, no code, and the
  // fields that Append took; its links and references are left as they
  // are. The buffer keeps at least TExpToken::MinBufferSize bytes, as a
  // parsed constant's does.
  void Load(std::size_t index, TExpToken& node) const;
  std::string_view TextOf(std::size_t index) const;
  // Gives back the room that growing left unused; for the last Append.
  void ShrinkToFit();

 private:
  struct TEntry {
    std::size_t ValueStart = 0;
    std::size_t TextStart = 0;
    std::int32_t ValueSize = 0;
    std::uint32_t TextSize = 0;
    std::int32_t Line = 0;
    std::int32_t Column = 0;
    TDataType DataType = TDataType::None;
    TSubType SubType = TSubType::None;
    std::uint8_t Scale = 0;
    bool IsNull = false;
    bool ValueChanged = false;
  };

  std::vector<TEntry> Entries;
  std::vector<std::uint8_t> Values;
  std::string Texts;
};

// The operands of an IN or NOT IN value list: arguments 1 and on, then the
// list constants. Any other node has none.
std::size_t ListOperandCount(const TExpToken& node);

// Operand index (from 0) of node's value list: an argument node, or the
// list constant loaded into scratch. nullptr for an empty argument entry
// and past the end.
const TExpToken* ListOperandAt(const TExpToken& node, std::size_t index, TExpToken& scratch);

// Turns the list constants of node back into argument nodes, in order.
void ExpandListConstants(TExpToken& node);

// Calls visit(const TExpToken* operand) for each operand of node's value
// list in order (nullptr for an empty argument entry), until one call
// answers false; answers whether none did. A list constant is loaded into
// one node that serves the whole walk: it is valid during its call only.
template <typename TVisit>
bool VisitListOperands(const TExpToken& node, TVisit&& visit) {
  for (std::size_t i = 1; i < node.Arguments.size(); ++i) {
    if (!visit(static_cast<const TExpToken*>(node.Arguments[i].get()))) return false;
  }
  if (!node.ListConstants || node.ListConstants->Empty()) return true;
  TExpToken operand;
  operand.Query = node.Query;
  for (std::size_t i = 0; i < node.ListConstants->Size(); ++i) {
    node.ListConstants->Load(i, operand);
    if (!visit(static_cast<const TExpToken*>(&operand))) return false;
  }
  return true;
}

// node's list constants rewritten, copied on write: each constant is loaded
// into one node and handed to rewrite(TExpToken& operand, bool& differs),
// which answers the constant the entry becomes (the node, changed in place
// or not, or a node of its own that stands until the next call) and sets
// differs when that is not the entry as it was. The list node holds while
// no entry differs, else a new one: the old may be shared with copies.
template <typename TRewrite>
std::shared_ptr<const TConstantList> RewriteListConstants(const TExpToken& node, TRewrite&& rewrite) {
  const TConstantList& list = *node.ListConstants;
  std::shared_ptr<TConstantList> changed;
  TExpToken operand;
  operand.Query = node.Query;
  for (std::size_t i = 0; i < list.Size(); ++i) {
    list.Load(i, operand);
    bool differs = false;
    const TExpToken& entry = rewrite(operand, differs);
    if (!changed && differs) {
      changed = std::make_shared<TConstantList>();
      for (std::size_t j = 0; j < i; ++j) changed->AppendEntry(list, j);
    }
    if (changed) changed->Append(entry);
  }
  if (!changed) return node.ListConstants;
  changed->ShrinkToFit();
  return changed;
}

}  // namespace brisel
