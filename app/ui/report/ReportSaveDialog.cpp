#include "app/ui/report/ReportSaveDialog.h"

#include <filesystem>

namespace cartavelo {

namespace {

// The folder of the last report saved in this run; empty before the first.
std::string& LastFolder() {
  static std::string folder;
  return folder;
}

}  // namespace

std::optional<TSaveTarget> AskReportSaveFile(TUiServices& ui, const TReportFileDialog& dialog) {
  TFileDialogRequest request;
  request.Open = false;
  request.Title = dialog.Title;
  // No default extension for the dialog: it would add "pdf" whatever type
  // is chosen. SaveTargetFor adds the chosen type's own, "pdf" for the
  // first.
  request.Filter = ReportSaveFilter;
  request.FilterIndex = 1;
  request.HideReadOnly = true;
  request.OverwritePrompt = true;
  if (!LastFolder().empty()) {
    request.InitialFolder = LastFolder();
  } else if (dialog.StartInDocuments) {
    request.InitialFolder = ui.DocumentsFolder();
  }
  if (!ui.ExecuteFileDialog(request)) return std::nullopt;
  TSaveTarget target = SaveTargetFor(request.FileName, request.FilterIndex);
  std::error_code error;
  if (target.Path != request.FileName && std::filesystem::exists(target.Path, error) &&
      ui.ShowMessageDialog(request.Title, target.Path + " already exists.\rDo you want to replace it?", mkWarning,
                           mbYes | mbNo, 0) != mrYes)
    return std::nullopt;
  LastFolder() = std::filesystem::path(target.Path).parent_path().string();
  return target;
}

}  // namespace cartavelo
