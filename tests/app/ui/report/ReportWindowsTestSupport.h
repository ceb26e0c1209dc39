// What the report windows' tests share: services that record messages
// instead of showing them, and small documents.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/data/UiServices.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo::testing_support {

class TRecordingUiServices : public TUiServices {
 public:
  TModalResult ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind, std::uint16_t,
                                 std::int32_t) override {
    Messages.push_back(std::string(heading) + ": " + std::string(text));
    return mrOk;
  }
  void SetBusyCursor(bool) override {}
  // Answers every file dialog with FileAnswer, or as a user who cancels
  // when there is none; keeps the requests.
  bool ExecuteFileDialog(TFileDialogRequest& request) override {
    FileDialogs.push_back(request);
    if (!FileAnswer) return false;
    request.FileName = *FileAnswer;
    return true;
  }
  std::vector<std::string> Messages;
  std::optional<std::string> FileAnswer;
  std::vector<TFileDialogRequest> FileDialogs;
};

inline report::TReportDocument Pages(int count) {
  report::TFixedFontMetrics metrics;
  report::TReportWriter writer(metrics);
  writer.SetMargins(0.5, 0.5, 0.5, 0.5);
  writer.BeginDoc();
  for (int page = 1; page <= count; ++page) {
    if (page > 1) writer.NewPage();
    writer.SetFont("Times New Roman", 24);
    writer.PrintLn("Page " + std::to_string(page));
  }
  return writer.EndDoc();
}

}  // namespace cartavelo::testing_support
