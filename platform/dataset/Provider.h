// The platform's provider interface as a dataset offers it. A provider reads
// a dataset, hands its records on, and applies the changes it gets back (a
// delta dataset whose fields hold old and new values) through the dataset's
// PS operations (TDataSet, DataSet.h): it asks which table and key fields
// updates go to, lets the dataset apply an update itself (PSUpdateRecord)
// or runs SQL texts it writes (PSExecuteStatement), brackets the updates in
// a transaction, and reports a failed update as an EUpdateError.
//
//   std::unique_ptr<TIndexDefs> unique = GetIndexDefs(table.IndexDefs(), TIndexOption::ixUnique);
//   std::string table = GetTableNameFromSQL("SELECT * FROM Box WHERE BoxID > 3");   // "Box"
//   std::unique_ptr<TIndexDef> order = GetIndexForOrderBy("... ORDER BY Name DESC", query);
//
// The SQL helpers read the text as the engine's tokenizer does (names plain,
// in double quotes or in square brackets, string literals in single quotes,
// "--" and "/* */" comments) and never raise for a text they cannot place:
// they answer none. Nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "engine/lib/EngineError.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/FieldDefs.h"
#include "platform/dataset/Variant.h"

namespace brisel {

// The error a provider reports for an update that failed.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(const std::string& message, std::string context, std::int32_t errorCode, std::int32_t previousError,
               std::exception_ptr originalException)
      : EDatabaseError(message),
        Context(std::move(context)),
        ErrorCode(errorCode),
        PreviousError(previousError),
        OriginalException(std::move(originalException)) {}

  std::string Context;
  // The native code of the failure (an engine error's code); 0 when it has
  // none.
  std::int32_t ErrorCode;
  // The error code of the update error reported before this one.
  std::int32_t PreviousError;
  // The exception that stopped the update.
  std::exception_ptr OriginalException;
};

// One attribute a dataset adds to the data a provider hands on.
struct TPacketAttribute {
  std::string Name;
  Variant Value;
  bool IncludeInDelta = false;
};

// A copy of indexDefs with the definitions whose options have at least one
// of indexTypes (so a definition without options is never taken), in their
// order. The copy belongs to no dataset.
std::unique_ptr<TIndexDefs> GetIndexDefs(const TIndexDefs& indexDefs, TIndexOptions indexTypes);

// The table a SELECT reads when it reads exactly one (with or without an
// alias); empty for any other statement, a join, a list of tables, a
// sub-select in FROM or a set operation (UNION, INTERSECT, EXCEPT).
std::string GetTableNameFromSQL(std::string_view sql);

// The order the outermost ORDER BY of sql gives, as a definition without a
// name: Fields and DescFields list the columns (a number n stands for
// dataSet's n-th field; a qualified name counts by its last part), and a
// NOCASE after the list makes it ixCaseInsensitive. None without ORDER BY,
// or when an item is not a plain column.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::string_view sql, TDataSet& dataSet);

}  // namespace brisel
