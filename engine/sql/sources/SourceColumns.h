// The column values of a query's current source rows, as the evaluator asks
// for them: each column node is bound to the source table it names (by the
// verifier's column callback), and that table reads the value from its
// record buffer. A node without a binding is NULL.
//
//   TEvaluationContext context = query.SourceValues();
//   if (EvaluateCondition(*query.Plan.ScanCondition, context)) ...
//
// Stateless, so safe for concurrent use; the tables it reads are not.
#pragma once

#include "engine/expr/ExpressionHost.h"

namespace brisel {

// The one binding that hands each column node to its own source table.
TExpressionBinding& FetchSourceColumn();

}  // namespace brisel
