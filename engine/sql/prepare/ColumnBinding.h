// The column callbacks through which the expression verifier binds the
// column nodes of a query's expressions: to a source table's column, to a
// canned sub-select's result column, to an aggregate's argument only, or to
// a result column of the query. True means the column is bound; False makes
// the verifier report it as unknown.
#pragma once

namespace brisel {

class TDataQuery;
class TExpToken;

// The source column the node names, in the node's own query: the node is
// bound to its source table and takes the column's field number and type.
bool BindSourceColumn(TDataQuery& owner, TExpToken& node);
// As BindSourceColumn for WHERE, scan and join conditions.
bool BindConditionColumn(TDataQuery& owner, TExpToken& node);

}  // namespace brisel
