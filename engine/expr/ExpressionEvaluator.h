// EvaluateExpression computes a verified expression tree in place: every
// node reached holds its current value, NULL flag and type in its own fields
// afterwards, and the root holds the result. The cursor evaluates its filter
// trees once per candidate record, the SQL engine its expressions once per
// row, and constant folding evaluates sub-trees without columns once.
//
// Column values come from the caller through the binding in the context
// (ExpressionHost.h); operators (OperatorEval.h), the built-in functions
// (BuiltinEval.h), CASE, sub-select tests, text search and custom functions
// are computed here. A filter over rows of any source reads:
//
//   TEvaluationContext Context{.Columns = &Source};
//   for (each row) {
//     Context.RecordContext = row;
//     if (EvaluateCondition(*Filter, Context)) ...
//   }
//
// The evaluator keeps no state of its own: a tree is evaluated by one thread
// at a time, different trees in parallel. Fixed-size results are written
// into the nodes' buffers without allocating.
#pragma once

#include "engine/lib/LocaleText.h"

namespace brisel {

class TExpToken;
class TExpressionBinding;
class TCustomFunctionCatalog;

struct TEvaluationContext {
  // Passed to the column-value call unchanged: the cursor's record buffer,
  // or nothing.
  const void* RecordContext = nullptr;
  // Supplies column values; may be null only for trees without columns.
  TExpressionBinding* Columns = nullptr;
  // String comparison, LIKE and case conversion.
  TLocaleId Locale = DefaultLocale;
  // The declared custom functions and their handler; without one every
  // custom function is NULL.
  const TCustomFunctionCatalog* CustomFunctions = nullptr;
};

// Evaluates the tree under token. Errors of the column-value call, of a
// sub-select run and of floating-point functions without a guard (SQRT of a
// negative number, POWER overflowing) propagate; the tree then holds partial
// values that the next evaluation overwrites.
void EvaluateExpression(TExpToken& token, const TEvaluationContext& context);

inline void EvaluateExpression(TExpToken& token, const void* recordContext, TExpressionBinding* columns,
                               TLocaleId locale) {
  EvaluateExpression(token, TEvaluationContext{.RecordContext = recordContext, .Columns = columns, .Locale = locale});
}

// Evaluates a condition and answers whether it holds: TRUE, not NULL.
bool EvaluateCondition(TExpToken& token, const TEvaluationContext& context);

// The EXTRACT functions (ExtractYear to ExtractMSecond, target.Code): the part of the Date,
// Time or Timestamp in source as an Integer in target; NULL for a NULL
// source or a date outside the calendar.
void ExtractDatePart(const TExpToken& source, TExpToken& target);

// A custom function (TExpCode::CustomFunction): looks its declaration up on first use,
// evaluates the arguments, passes them to the catalog's handler in a
// parameter record and takes the result; NULL when there is no declaration
// or handler, and when the handler fails.
void CallCustomFunction(TExpToken& token, const TEvaluationContext& context);

}  // namespace brisel
