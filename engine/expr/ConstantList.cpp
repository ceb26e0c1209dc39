/*
 * Packs constant nodes into shared value and text arrays, with one entry per constant holding
 * offsets, sizes and type fields, and unpacks them into nodes again. Appending copies a node's
 * bytes in, and loading copies them out into a node the caller supplies. The free functions treat
 * a node's arguments after the first and its packed constants as one operand sequence, arguments
 * first.
 */
#include "engine/expr/ConstantList.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace brisel {

namespace {

// The fields of a constant that an entry keeps as they are, as one tuple of
// references: assigned from a node into an entry, or back.
template <typename TConstant>
auto KeptFields(TConstant& c) {
  return std::tie(c.Line, c.Column, c.DataType, c.SubType, c.Scale, c.IsNull, c.ValueChanged);
}

}  // namespace

void TConstantList::Append(const TExpToken& constant) {
  TEntry entry;
  // Both starts are taken before the arrays grow: after values of 4 and 3 bytes, the next entry
  // starts at 7.
  entry.ValueStart = Values.size();
  entry.TextStart = Texts.size();
  const std::span<const std::uint8_t> value = constant.ValueBytes();
  entry.ValueSize = static_cast<std::int32_t>(value.size());
  entry.TextSize = static_cast<std::uint32_t>(constant.Text.size());
  KeptFields(entry) = KeptFields(constant);
  Values.insert(Values.end(), value.begin(), value.end());
  Texts += constant.Text;
  Entries.push_back(entry);
}

void TConstantList::AppendEntry(const TConstantList& other, std::size_t index) {
  TEntry entry = other.Entries[index];
  const auto value = other.Values.begin() + static_cast<std::ptrdiff_t>(entry.ValueStart);
  // The offset is rebased to this list only after the source position was taken from the old one.
  entry.ValueStart = Values.size();
  Values.insert(Values.end(), value, value + entry.ValueSize);
  const std::string_view text = other.TextOf(index);
  entry.TextStart = Texts.size();
  Texts += text;
  Entries.push_back(entry);
}

void TConstantList::Load(std::size_t index, TExpToken& node) const {
  const TEntry& entry = Entries[index];
  node.Kind = TExpKind::Constant;
  node.Code = TExpCode::None;
  node.Text.assign(TextOf(index));
  KeptFields(node) = KeptFields(entry);
  // The bytes past the value are zero, as in a constant made by the parser,
  // whatever the constant loaded before left there.
  const std::int32_t previous = node.GetDataSize();
  node.SetDataSize(entry.ValueSize);
  if (node.GetBufferSize() < TExpToken::MinBufferSize) node.SetBufferSize(TExpToken::MinBufferSize);
  // Fetched only after the resizing above, which can move the value between the node and the heap.
  std::uint8_t* const bytes = node.GetValue();
  if (entry.ValueSize > 0)
    std::memcpy(bytes, Values.data() + entry.ValueStart, static_cast<std::size_t>(entry.ValueSize));
  // Going from 200 bytes to 100 keeps the 200-byte buffer and clears 100 to 199; going to 4 leaves
  // a 64-byte buffer and clears 4 to 63.
  if (previous > entry.ValueSize)
    std::fill(bytes + entry.ValueSize, bytes + std::min(previous, node.GetBufferSize()), 0);
}

std::string_view TConstantList::TextOf(std::size_t index) const {
  const TEntry& entry = Entries[index];
  return std::string_view(Texts).substr(entry.TextStart, entry.TextSize);
}

void TConstantList::ShrinkToFit() {
  Entries.shrink_to_fit();
  Values.shrink_to_fit();
  Texts.shrink_to_fit();
}

std::size_t ListOperandCount(const TExpToken& node) {
  // Argument 0 is the tested value; the empty check keeps the unsigned subtraction from wrapping.
  const std::size_t arguments = node.Arguments.empty() ? 0 : node.Arguments.size() - 1;
  return arguments + (node.ListConstants ? node.ListConstants->Size() : 0);
}

const TExpToken* ListOperandAt(const TExpToken& node, std::size_t index, TExpToken& scratch) {
  const std::size_t arguments = node.Arguments.empty() ? 0 : node.Arguments.size() - 1;
  if (index < arguments) return node.Arguments[index + 1].get();
  // With two arguments and three constants, index 0 is argument 1 and index 2 becomes constant 1.
  index -= arguments;
  if (!node.ListConstants || index >= node.ListConstants->Size()) return nullptr;
  node.ListConstants->Load(index, scratch);
  scratch.Query = node.Query;
  return &scratch;
}

void ExpandListConstants(TExpToken& node) {
  if (!node.ListConstants) return;
  // The local reference keeps the list alive while the node, no longer holding it, gains the same
  // constants as arguments.
  const std::shared_ptr<const TConstantList> list = std::move(node.ListConstants);
  node.ListConstants.reset();
  node.Arguments.reserve(node.Arguments.size() + list->Size());
  for (std::size_t i = 0; i < list->Size(); ++i) {
    auto constant = std::make_unique<TExpToken>();
    list->Load(i, *constant);
    constant->Query = node.Query;
    constant->Parent = &node;
    node.Arguments.push_back(std::move(constant));
  }
}

}  // namespace brisel
