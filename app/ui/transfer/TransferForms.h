// The dialog factory's way to the two transfer wizards: each is made on the
// plug-ins of folder, shown modally and released. A plug-in that cannot be
// loaded keeps its wizard from opening; its message is shown as every
// unexpected error is ("Error: " + the message).
//
//   if (formName == "TfrmImport") return OpenImportWizard(*this, Context());
//
// Main thread only.
#pragma once

#include <string>

#include "app/data/DataContext.h"

namespace cartavelo {

class TFormDialogs;

// False: exporting changes nothing that the main window shows.
bool OpenExportWizard(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder);
// True when the wizard closed with OK: label names were imported.
bool OpenImportWizard(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder);

}  // namespace cartavelo
