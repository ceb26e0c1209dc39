// Stores the records of an import answer as label names. All rows of one
// answer are written in one transaction: a value that cannot be stored rolls
// every row of the import back, is shown as "An error was found in data
// record n - ...", and the run reports the failure. A name that exists
// already is not stored but listed, and the import goes on.
//
//   TImportRun run;
//   run.CategoryID = categoryID;
//   if (!StoreImportAnswer(context, answer, importFields, run)) ...;   // nothing stored
//   ShowDuplicates(run.Duplicates);
//
// An import is refused while the database is in a transaction already: its
// commit would end the caller's transaction with the caller's work half
// done. A field of the answer whose db_id the request did not send is
// refused as a bad value. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataContext.h"
#include "app/output/transfer/EICommon.h"

namespace cartavelo {

struct TImportRun {
  std::int32_t CategoryID = 0;          // LabelCategoryID of every new name (0: none)
  std::vector<std::string> Duplicates;  // names that existed already
  std::int32_t Stored = 0;              // rows committed
  std::string Error;                    // why the run failed; empty when it completed
  // Progress, for a window that shows it: the file's record count once it
  // is known, then one step for the request, one for the plug-in's answer
  // and one per stored or listed record.
  std::function<void(std::int32_t count)> OnCount;
  std::function<void()> OnStep;
};

// Parses the answer and stores its records; true when the import completed
// (and was committed), false with run.Error when nothing was stored.
bool StoreImportAnswer(const TDataContext& context, std::string_view answer,
                       const std::vector<TImportFieldClass>& fields, TImportRun& run);

// A value with one pair of enclosing double quotes removed and its doubled
// double quotes made single.
std::string UnquotedValue(std::string_view text);

}  // namespace cartavelo
