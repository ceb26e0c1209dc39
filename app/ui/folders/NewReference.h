// A period, document type or category made new from a folder form through
// the reference record form the dialog factory opens.
//
//   TReferenceFormFlags flags;
//   if (const auto made = NewReference<TPeriodRecClass>(Dialogs, Context, flags))
//     AppendAndSelect(*cboPeriod, made->second, made->first);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/data/AppState.h"
#include "app/data/DataContext.h"
#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

// The record is locked while its form is open; its ID and description on
// OK, none otherwise. The flags say what else the form made (a category
// added from a document type's form).
template <class TRecord>
std::optional<std::pair<std::int32_t, std::string>> NewReference(TFormDialogs& dialogs, const TDataContext& context,
                                                                 TReferenceFormFlags& flags) {
  TRecord record(context);
  record.Load();
  record.Lock(context.State.CurrentUser);
  const TModalResult result = dialogs.ReferenceRecord(record, flags);
  record.Unlock(context.State.CurrentUser);
  if (result != mrOk || record.ID <= 0) return std::nullopt;
  return std::make_pair(record.ID, record.Description);
}

}  // namespace cartavelo
