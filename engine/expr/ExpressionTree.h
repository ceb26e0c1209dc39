// Operations on whole expression trees: searches for kinds of node, deep
// copy and comparison, the readable text of an expression (query plans and
// messages), the stream form in which trees travel to and from the
// database server, and the renumbering of node kinds for old peers.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/expr/ExpToken.h"

namespace brisel {

// The deepest tree the engine accepts from text or from a stream. Every tree
// walk recurses, so this bounds their stack use.
inline constexpr int MaxExpressionDepth = 4096;

// Whether the tree holds a node of the kind asked for. They descend into the
// operand of unary nodes, both operands of binary and partial-comparison
// nodes and every argument of extended-operator and function nodes.
bool ExpressionHasColumn(const TExpToken* token);
bool ExpressionHasConstant(const TExpToken* token);
// A unary node counts only when it is NOT; its operand is not searched.
bool ExpressionHasNot(const TExpToken* token);
bool ExpressionHasTextSearch(const TExpToken* token);
bool ExpressionHasAggregate(const TExpToken* token);
// A column outside the arguments of every aggregate call.
bool ExpressionHasNonAggregatedColumn(const TExpToken* token);

// The first column node of a depth-first walk (Left before Right, arguments
// in order), or nullptr.
TExpToken* FindFirstColumnToken(TExpToken* token);

// The node of the tree that stands last in the source text, following
// operands only (where the verifier places its messages).
const TExpToken* LastPositionedNode(const TExpToken* token);

// A deep copy; nullptr gives nullptr, empty argument entries stay empty.
std::unique_ptr<TExpToken> CloneExpression(const TExpToken* token);

// Frees the tree and leaves token empty.
inline void FreeExpressionTree(std::unique_ptr<TExpToken>& token) { token.reset(); }

// Whether the two trees are alike node for node (TExpToken::IsSameNode).
bool SameExpressionTree(const TExpToken* a, const TExpToken* b);

// The readable text of the tree; "" for nullptr.
std::string ExpressionToText(const TExpToken* token);

// The whole tree in stream form: each node's pieces, then its Left
// sub-tree, its Right sub-tree and its arguments, the root at position 0.
// Empty for nullptr. An empty argument entry is written as a node of kind None.
std::vector<std::uint8_t> WriteExpressionTree(const TExpToken* token);

// Rebuilds a tree from buffer into token and returns the bytes read (0 and
// an empty token for an empty buffer). The input is untrusted: lengths,
// counts, offsets, kinds, codes and argument counts are checked and a
// stream that does not describe a well-formed tree raises
// BRISEL_REMOTEINVREQUEST. With the old numbering the stream uses the node
// kinds of peers of version 4.05 and older and is renumbered while it is
// read.
std::size_t ReadExpressionTree(std::span<const std::uint8_t> buffer, std::unique_ptr<TExpToken>& token,
                               TKindNumbering numbering = TKindNumbering::Current);

// Renumber Kind in every node, in place, for peers of version 4.05 and
// older, and back. A tree in the old numbering holds kinds that TExpKind
// does not name: it is only written (WriteExpressionTree) or renumbered back.
void ConvertExpressionToOldKinds(TExpToken* token);
void ConvertExpressionFromOldKinds(TExpToken* token);

}  // namespace brisel
