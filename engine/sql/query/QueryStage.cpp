/*
 * Binds a stage's references to the parts of its query; this needs the complete query type, which
 * the header only forward-declares.
 */
#include "engine/sql/query/QueryStage.h"

#include "engine/sql/DataQuery.h"

namespace brisel {

TQueryStage::TQueryStage(TDataQuery& query)
    : Query(query),
      Statement(query.Statement),
      Select(query.Select),
      Sources(query.Sources),
      Plan(query.Plan),
      Run(query.Run) {}

}  // namespace brisel
