// The save dialog of a report's output, shared by the report windows and
// the preview: it offers the four file kinds, names the file and its format
// through SaveTargetFor (the typed extension, else the chosen type's, added)
// and opens where the last report of this run was saved.
//
//   if (auto target = AskReportSaveFile(ui)) SaveDocument(document, target->Path, target->Format);
//
// Main thread only.
#pragma once

#include <optional>
#include <string>

#include "app/data/UiServices.h"
#include "app/output/reports/ReportGen.h"

namespace cartavelo {

// The save dialog's filter: the four file renderers in registration order.
inline constexpr const char* ReportSaveFilter =
    "Adobe Acrobat (*.pdf)|*.pdf|Rich Text Format (*.rtf)|*.rtf|HTML Files (One per page)|*.html;*.htm|Plain Text "
    "(*.txt)|*.txt";

// How the dialog is titled and where its first opening in a run starts.
struct TReportFileDialog {
  std::string Title = "Save Report As";
  bool StartInDocuments = true;  // else where the platform's dialog was last
};

// The file and format chosen, or nothing when the user cancelled. A name
// that the added extension turns into an existing file is only taken when
// the user agrees to replace that file, as the dialog asks for the name it
// was given.
std::optional<TSaveTarget> AskReportSaveFile(TUiServices& ui, const TReportFileDialog& dialog = {});

}  // namespace cartavelo
