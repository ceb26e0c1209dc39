// The WHERE and join analysis. Until it is complete a query is read as one
// table without conditions.
#include "engine/sql/DataQuery.h"

namespace brisel {

void TDataQuery::ChainSourceTables() {}
void TDataQuery::AttachJoinExpressions(bool /*allowUntyped*/) {}
void TDataQuery::ResolveRightJoins() {}
void TDataQuery::VerifyWhereConditions(bool /*allowUntyped*/) {}
void TDataQuery::ExtractJoinConditions() {}
void TDataQuery::VerifyHaving(bool /*resultColumns*/) {}
void TDataQuery::RewriteHaving() {}
void TDataQuery::SortSourceTables() {}
void TDataQuery::NumberSourceTables() {}
void TDataQuery::CheckJoinTargets() {}
void TDataQuery::VerifyScanCondition(bool /*allowUntyped*/) {}
void TDataQuery::VerifyJoinConditions(bool /*allowUntyped*/) {}
void TDataQuery::FinishJoins() {}
void TDataQuery::WriteWherePlanHeader() {}
void TDataQuery::ApplyWhereConditions(bool /*firstPass*/) {}
void TDataQuery::OptimizeJoinOrder() {}

}  // namespace brisel
