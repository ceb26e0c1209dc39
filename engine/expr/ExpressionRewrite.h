// Rewriting of verified expression trees before they run against a table.
//
// A table filter or an SQL condition is evaluated once per row; before that
// the engine works on a rewritten copy of its tree (OptimizeExpression):
// every sub-tree without a column is evaluated once and replaced by a
// constant, a constant compared with a typed operand takes that operand's
// type, string comparisons that only test a prefix become partial
// comparisons an index can serve, and comparisons between UPPER or LOWER
// calls are marked case-insensitive. The cursor's filter optimiser and the
// SQL engine's join and WHERE preparation call it:
//
//   auto Rewritten = OptimizeExpression(Tree.get(), Context, {.LiteralAsterisk = true});
//   if (!Rewritten) Rewritten = CloneExpression(Tree.get());  // nothing to rewrite
//
// A rewrite never changes what a condition answers for any row, NULLs
// included, with one deliberate exception: a filter's options give "*" and
// "=" a meaning of their own (TOptimizeOptions). In particular a constant is
// narrowed to its operand's type only where every value of that type
// compares with it as before (IntCol = 2.5 stays a comparison with 2.5, or
// becomes a condition that is always FALSE; IntCol > 2.5 becomes
// IntCol > 2).
//
// The small tree edits at the end serve the cursor's filter optimiser and
// the SQL join analysis, which reorder comparisons and chain conditions.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/expr/ExpToken.h"

namespace brisel {

struct TEvaluationContext;

// What a table filter asks of its string comparisons. The SQL engine passes
// LiteralAsterisk set and CaseInsensitive clear.
struct TOptimizeOptions {
  // Clear: a trailing run of "*" in a string constant compared by "=" or
  // "<>" is a wildcard: Name = 'Sm*' holds for every name that begins with
  // "Sm", Name = '*' for every row. Set: "*" is an ordinary character.
  bool LiteralAsterisk = false;
  // Every "=" or "<>" between an expression and a string constant compares
  // without regard to case.
  bool CaseInsensitive = false;
};

// A rewritten copy of the tree under token; token is not changed. context
// gives the locale, the column values and the custom functions with which
// constant sub-trees are evaluated (its RecordContext is not used: constant
// sub-trees read no row). nullptr for nullptr and for a root of kind None,
// PartialCompare or Reserved: a partial comparison is never rewritten again
// (below the root such nodes are copied as they stand). Evaluation errors of a constant sub-tree
// propagate.
//
// CompareLength of a partial comparison counts what LocaleCompareStr counts
// for context.Locale: bytes for locale 0, characters for the others. LIKE
// becomes a partial comparison only for locale 0, where a prefix compares
// exactly as LIKE matches it; under a collation the two can differ.
std::unique_ptr<TExpToken> OptimizeExpression(const TExpToken* token, const TEvaluationContext& context,
                                              const TOptimizeOptions& options = {});

// A new constant node holding the value of expression (evaluated on a copy,
// so expression keeps its values), converted to typeToken's type: a String
// value, or one already of that type, stays as it is; a NULL takes the type;
// any other value is converted with ConvertConstantValue and takes
// typeToken's DataType, SubType, DataSize and Scale, with ValueChanged set
// when the converted value is not the value (limited to the type's range, a
// fraction or a time of day cut off). A pair ConvertConstantValue does not
// convert, and a Boolean made a number, keep their own type and value.
// context is used as EvaluateExpression uses it.
std::unique_ptr<TExpToken> FoldConstantExpression(const TExpToken& typeToken, const TExpToken& expression,
                                                  const TEvaluationContext& context);

// How a comparison with a constant turned out when the constant was folded.
enum class TFoldedComparison : std::uint8_t { Compare, AlwaysTrue, AlwaysFalse };

// FoldConstantExpression for the right-hand side of comparison code (3-8) whose
// left-hand side is of typeToken's type, keeping the comparison's outcome
// for every value of that type, NULL included: the constant takes the type
// where it converts exactly, or for ">", "<", ">=" and "<=" where rounding
// it towards the right side keeps the outcome (IntCol >= 2.5 is
// IntCol >= 3); otherwise it keeps its own type and value. When outcome is
// given, "=" and "<>" with a constant that no value of the type equals
// answer AlwaysFalse or AlwaysTrue there (the constant is still returned).
std::unique_ptr<TExpToken> FoldComparedConstant(TExpCode code, const TExpToken& typeToken, const TExpToken& expression,
                                                const TEvaluationContext& context,
                                                TFoldedComparison* outcome = nullptr);

// The operand that constant, an operand of parent, is compared with, and in
// code the comparison's code read with that operand on the left: for the
// right or left side of a comparison its other side, for an operand of an
// IN list or of BETWEEN (or their negations) argument 0. nullptr when parent
// (nullptr for none) does not compare constant with anything.
const TExpToken* ComparedOperandOf(const TExpToken& constant, const TExpToken* parent, TExpCode& code);

// The next value of a constant that stands for an outer expression
// (SourceExpression, not nullptr), such as a join's driving value: where
// parent compares it with an operand, folded as FoldComparedConstant folds
// it for that comparison, so that the comparison answers for every value
// of the operand's type as it would with the expression's own value (a
// value past the type's range or between two of its values is never cut
// to one of them); elsewhere as FoldConstantExpression folds it to the
// constant's own type.
std::unique_ptr<TExpToken> RefoldConstant(const TExpToken& constant, const TExpToken* parent,
                                          const TEvaluationContext& context);

// Whether text ends in a run of wildcard that a prefix comparison can serve,
// by the engine's long-standing rule: an empty text does not; a text that
// begins with wildcard (escape being another character) does exactly when
// it is all wildcard; otherwise the first wildcard must be the last
// character, or begin a run of wildcard (or of escaped wildcard from the
// third character on) that reaches the end, its last one not escaped. A
// single wildcard in second place counts whatever stands before it. escape
// 0 means none. The LIKE rewrite does not rely on this answer alone: it
// reads the pattern as LIKE does.
bool HasTrailingWildcard(std::string_view text, char wildcard, char escape);

// Changes the comparison code so that it reads the other way round: ">"
// and "<" exchange, ">=" and "<=" exchange; "=", "<>" and other codes stay.
void MirrorComparison(TExpToken& token);

// Exchanges Left and Right; answers token.
TExpToken& SwapOperands(TExpToken& token);

// MirrorComparison, then SwapOperands: A < B becomes B > A, so that a
// column can stand on the left.
void SwapComparisonSides(TExpToken& token);

// Exchanges the places of a and b in their trees, through their Parent
// links: the slot of a's parent that holds a (Left, Right or an argument)
// receives b, and b's slot receives a. The Parent fields themselves are left
// as they were; the filter optimiser sets them afresh on each walk. False,
// with nothing changed, when a node has no parent, its parent does not hold
// it, or one node lies inside the other.
bool ExchangeSubtrees(TExpToken& a, TExpToken& b);

// condition AND token: condition becomes token when it is empty, otherwise
// a new AND node (Binary, And, Boolean) with the old condition on the
// left and token on the right.
void AppendAndCondition(std::unique_ptr<TExpToken>& condition, std::unique_ptr<TExpToken> token);

}  // namespace brisel
