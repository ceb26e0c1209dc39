// The column callbacks through which the expression verifier binds the
// column nodes of a query's expressions: to a source table's column, to a
// canned sub-select's result column, to an aggregate's argument only, or to
// a result column of the query. True means the column is bound; False makes
// the verifier report it as unknown.
//
//   statement.Verifier.SetColumnCallback([&](TExpToken& node) { return BindSourceColumn(query, node); });
//   statement.Verifier.VerifyExpression(tree, false, true);
#pragma once

#include <cstdint>
#include <string_view>

namespace brisel {

class TDataQuery;
class TExpToken;
class TSourceTable;

// The source column the node names, in the node's own query: the node is
// bound to its source table and takes the column's field number and type.
bool BindSourceColumn(TDataQuery& owner, TExpToken& node);
// WHERE, scan and join conditions: as BindSourceColumn, except that the
// column of a canned sub-select in an expression stands for that
// sub-select's result column, whose number and type it takes.
bool BindConditionColumn(TDataQuery& owner, TExpToken& node);
// The first check of HAVING: only the columns inside an aggregate call's
// argument are bound (as BindSourceColumn), however deep in it they stand;
// any other column passes unbound.
bool BindAggregateArgument(TDataQuery& owner, TExpToken& node);
// HAVING after its rewrite: the node stands for a result column of owner.
bool BindResultColumn(TDataQuery& owner, TExpToken& node);

// The source table of query a correlation name names (with no name, the
// first), found as TQuerySources::FindSourceTableByName finds it. Binding
// writes a table's own correlation name into its column nodes, so nearly
// every name asked for is that name byte for byte: those are matched
// without the comparison of case.
TSourceTable* FindNamedSourceTable(const TDataQuery& query, std::string_view tableName);
// TSourceRows::FindSourceTable of a column (allowNoColumn false), with the
// table found by FindNamedSourceTable.
TSourceTable* FindColumnSourceTable(const TDataQuery& query, std::string_view tableName, std::string_view columnName,
                                    std::int32_t& fieldNumber);

}  // namespace brisel
