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
#include <memory>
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

// False, with the message shown and in run.Error, when an import may not
// start now: the database is in a transaction already.
bool ImportMayStart(const TDataContext& context, TImportRun& run);

// Stores the records of an answer that arrives in pieces, each record as its
// end arrives, so that no answer is ever held whole. A failure is shown once
// and kept in run.Error; what was stored is undone unless Finish completes.
//
//   if (!ImportMayStart(context, run)) return false;
//   TImportAnswerReader reader(context, fields, run);
//   while (...) if (!reader.Feed(piece)) break;
//   bool completed = reader.Finish();
class TImportAnswerReader {
 public:
  TImportAnswerReader(const TDataContext& context, const std::vector<TImportFieldClass>& fields, TImportRun& run);
  ~TImportAnswerReader();
  TImportAnswerReader(const TImportAnswerReader&) = delete;
  TImportAnswerReader& operator=(const TImportAnswerReader&) = delete;

  // False once the answer broke or a record could not be stored.
  bool Feed(std::string_view bytes);
  // The answer's end: true when the import completed and was committed,
  // false with run.Error when nothing was stored.
  bool Finish();

 private:
  struct TState;
  const TDataContext& Context;
  TImportRun& Run;
  std::unique_ptr<TState> State;
};

// Parses the answer and stores its records; true when the import completed
// (and was committed), false with run.Error when nothing was stored.
bool StoreImportAnswer(const TDataContext& context, std::string_view answer,
                       const std::vector<TImportFieldClass>& fields, TImportRun& run);

// A value with one pair of enclosing double quotes removed and its doubled
// double quotes made single.
std::string UnquotedValue(std::string_view text);

}  // namespace cartavelo
