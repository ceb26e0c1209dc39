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

// Evaluates the function node `node`: its arguments first (only those the
// function needs), then its value.
void EvaluateBuiltinFunction(TExpToken& node, const TEvaluationContext& context);

// The operand or argument child of node; a tree that lacks it (a malformed
// one) raises the engine's internal SQL error naming node.
TExpToken& RequiredNode(const std::unique_ptr<TExpToken>& child, const TExpToken& node);
TExpToken& RequiredArgument(const TExpToken& node, std::size_t index);

}  // namespace brisel
