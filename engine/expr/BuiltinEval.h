// The built-in functions of the expression language at evaluation time:
// aggregates' current values, string functions, CAST, EXTRACT, the interval
// splits, IF, COALESCE, IFNULL, NULLIF and CASE, the numeric and
// trigonometric functions, text search, autoincrement values, the current
// date and time, and custom functions. The evaluator calls it for every
// function node (TExpKind::Function); the helpers below are shared with it.
#pragma once

#include <cstddef>
#include <memory>

namespace brisel {

class TExpToken;
struct TEvaluationContext;

// Evaluates the function node Node: its arguments first (only those the
// function needs), then its value.
void EvaluateBuiltinFunction(TExpToken& Node, const TEvaluationContext& Context);

// The operand or argument Child of Node; a tree that lacks it (a malformed
// one) raises the engine's internal SQL error naming Node.
TExpToken& RequiredNode(const std::unique_ptr<TExpToken>& Child, const TExpToken& Node);
TExpToken& RequiredArgument(const TExpToken& Node, std::size_t Index);

}  // namespace brisel
