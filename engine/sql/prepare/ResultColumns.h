// Naming the result columns of a SELECT, and the rewrite of expressions over
// aggregates, which the prepare stage uses as it turns the parsed select list
// into the result's layout, and the table definition of a computed column.
//
//   MakeResultColumnName(query, "Amount", "", field, TAggregateKind::Sum);   // "Sum Of Amount"
//   MakeNumberedColumnName("Name", 1);                                       // "Name_1"
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/StatementKinds.h"

namespace brisel {

class TDataQuery;
class TExpToken;
class TResultField;
struct TFieldDefinition;

// Result column names hold at most this many bytes.
inline constexpr std::size_t MaxResultNameLength = 60;

// The name of field among query's result columns: alias (its last 60
// bytes) when given, else one made from columnName and the aggregate kind
// ("Sum Of Amount", "Average Of Expr" without a column). A name that an
// earlier column already has, or that is RecordID or RecordHash (letter case
// aside), gets "_1", "_2" ... until it is unique among the columns before
// field.
std::string MakeResultColumnName(const TDataQuery& query, std::string_view columnName, std::string_view alias,
                                 const TResultField& field, TAggregateKind aggregateKind);
// base + "_" + number, keeping the end of base when the whole would be
// longer than a result column name may be.
std::string MakeNumberedColumnName(std::string_view base, std::int32_t number);
// Every aggregate call in the tree under node becomes a reference to the
// hidden result column that computes it, so that the expression is
// evaluated over a finished result row. The hidden column keeps a copy of
// the call for itself.
void ReplaceAggregateCalls(TDataQuery& query, TExpToken& node);
// The type, size and scale of a computed result column as a field of a
// table (a String's size without its terminating byte).
void SetComputedFieldType(const TResultField& column, TFieldDefinition& field);

}  // namespace brisel
