// The printouts that forms ask for: a list window hands its rows and header,
// and the list goes to the printer (the setup dialog first), the preview or
// a file; one folder's or box's record prints on the printer; the folder
// label window opens on folders another form chose.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/ui/forms/FormDialogs.h"

namespace cartavelo {

// A list window's printout under its report key to the destination (the
// printer when none is given).
void OutputListReport(TFormDialogs& dialogs, std::string_view reportKey, const TListPrintout& printout,
                      const TReportDestination& destination = {});
// One record's printout on the printer, titled by its text.
void PrintRecordReport(TFormDialogs& dialogs, std::string_view reportKey, std::string_view text, std::int32_t id);
// The folder label printing window on the folders, its filter seeded.
void OpenFolderLabelsOn(TFormDialogs& dialogs, const std::vector<TFolderLabelEntry>& folders,
                        const TFolderFilterIDs& filter);

}  // namespace cartavelo
