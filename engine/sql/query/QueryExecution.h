// What prepare, the WHERE analysis and execution learn about a query and
// keep between runs, apart from what parsing found. The opened tables, the
// result cursor and the definition records join this part with prepare.
// Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/expr/ExpToken.h"

namespace brisel {

struct TQueryExecution {
  bool Executed = false;  // a SELECT that has produced its result is not parsed again
  double ExecutionTime = 0;
  std::int32_t RowsAffected = 0;
  // Result layout and plan.
  bool LiveResult = false;
  bool ResultIsSourceCursor = false;
  bool HasComputedBlob = false;
  bool HasNonAggregateColumns = false;
  bool HasAggregateColumns = false;
  bool UpdatesBlob = false;
  bool DefinitionChanged = false;
  bool OrderByIndexed = false;
  std::uint8_t OrderByIndexNumber = 0;
  bool OrderByComputed = false;
  std::uint8_t AggregateOnly = 0;
  std::uint8_t SingleAggregateByIndex = 0;
  std::uint8_t SingleAggregateIndexNumber = 0;
  // The WHERE analysis.
  bool HasScanCondition = false;
  bool HasRowCondition = false;
  std::unique_ptr<TExpToken> ScanCondition;
  std::unique_ptr<TExpToken> RowCondition;
  // Two limits the execution keeps; -1 until it sets them.
  std::int32_t FirstLimit = -1;
  std::int32_t SecondLimit = -1;
};

}  // namespace brisel
