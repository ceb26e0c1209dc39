// The report generator: one print job of labels, a list or a report. The
// caller sets the report key and what the key needs, then prints, previews
// or saves; the generator lays the pages out (page header, the report's own
// header and body, or label sheets) and hands the document to the printer,
// the preview window or a file renderer. It owns no window: the setup
// dialog and the preview come through TReportWindows, which the program's
// user interface implements.
//
//   TReportGen generator(metrics);
//   generator.SetReportKey("FolderLabels");
//   generator.LabelLayout = &layout; generator.LabelStart = &start;
//   generator.LabelFonts = &fonts;   generator.Labels = &labels;
//   generator.Preview(windows);
//
// Everything it is given is borrowed. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/output/labels/LabelCommon.h"
#include "app/output/reports/ReportKinds.h"
#include "app/output/reports/ReportPageHeader.h"
#include "platform/report/FontMetrics.h"
#include "platform/report/PrintChoice.h"
#include "platform/report/ReportTypes.h"
#include "platform/report/ReportWriter.h"

namespace cartavelo {

// The file formats of Save As, by the names the report windows pass.
enum class TSaveFormat : std::uint8_t { Pdf, Rtf, Html, Text };
// "PDF", "RTF" and "TXT" name their format; any other text is HTML.
TSaveFormat SaveFormatFromText(std::string_view text);
void SaveDocument(const report::TReportDocument& document, const std::string& path, TSaveFormat format);
// "PDF", "RTF", "HTML" or "TXT": the name SaveFormatFromText reads back.
std::string_view SaveFormatText(TSaveFormat format);

// The file a Save As writes and its format, from the name the user typed
// and the position of the type chosen in the save dialog (1 PDF, 2 RTF,
// 3 HTML, 4 text; another position is PDF). An extension that names one of
// the offered kinds (".pdf", ".rtf", ".html", ".htm", ".txt", in any case)
// gives the format and the name stays as typed; otherwise the chosen type
// gives it and its extension is added ("report" as RTF is "report.rtf",
// "v1.2" as PDF "v1.2.pdf"): a saved file always opens as what it is.
// Blanks and dots that end the name go ("l." is "l.pdf", "m.pdf " is
// "m.pdf").
struct TSaveTarget {
  std::string Path;
  TSaveFormat Format = TSaveFormat::Pdf;
};
TSaveTarget SaveTargetFor(std::string_view typed, std::int32_t filterIndex);

// The paper a label layout asks for. Code -1 keeps the printer's paper
// (the writer's letter size), 5 is Legal, 9 A4, 0 a custom size.
struct TPaperChoice {
  std::int32_t Code = -1;
  double Width = 8.5;  // inches
  double Height = 11;
};
TPaperChoice PaperForLayout(const TAVLabelPageLayout& layout);

class TReportWindows {
 public:
  virtual ~TReportWindows() = default;
  // The setup dialog before printing, on its page-range page; false when the
  // user cancelled.
  virtual bool ShowSetup(report::TPrintSettings& settings, std::int32_t pageCount) = 0;
  // The document on the printer the setup settled on: the windows own the
  // printer, so that what only makes files needs no printing library.
  virtual report::TPrintResult PrintDocument(const report::TReportDocument& document,
                                             const report::TPrintSettings& settings) = 0;
  // The preview of the generated report, modal.
  virtual void ShowPreview(const report::TReportDocument& document) = 0;
  // The status window while pages are generated: called as each page
  // starts; false when the user cancelled, which ends the job and discards
  // what was generated.
  virtual bool ShowStatus(std::int32_t page) { return page > 0; }
  // Generation is over: the status window goes; a file about to be written
  // in a format shows the wait window until the job ends.
  virtual void EndStatus(std::optional<TSaveFormat> savingAs) { (void)savingAs; }
  // The printer failed the job of the document titled so; the reason is
  // the user's to read.
  virtual void PrintFailed(const std::string& documentTitle, const std::string& reason) {
    (void)documentTitle;
    (void)reason;
  }
};

class TReportGen {
 public:
  explicit TReportGen(const report::TFontMetrics& metrics) : Metrics(metrics) {}

  // Label keys take zero margins, a key whose row says so a landscape page.
  void SetReportKey(std::string key);
  const std::string& ReportKey() const { return Key; }

  // What the keys need (borrowed).
  bool NewPageEach = false;
  std::string FolderGroup;  // "C", "T" or another: the file folders report's grouping
  const TAVLabelPageLayout* LabelLayout = nullptr;
  const TAVLabelPosClass* LabelStart = nullptr;
  const TAVLabelFontClass* LabelFonts = nullptr;
  const std::vector<TAVLabelTextClass>* Labels = nullptr;
  const std::vector<std::string>* ReportStrings = nullptr;
  std::string SubTitle;
  TPageHeaderInfo HeaderInfo;
  // The report's own header and body routines, which its code sets for its key.
  std::function<void(report::TReportWriter&)> HeaderRoutine;
  std::function<void(report::TReportWriter&)> BodyRoutine;
  // Runs once before the first page, after the first subtitle was taken
  // from ReportStrings; a report whose items are not strings sets its own.
  std::function<void()> BeforePrintRoutine;

  // The page as the key left it; the caller may change it before a run.
  double LeftMargin = 0.5, RightMargin = 0.5, TopMargin = 0.5, BottomMargin = 0.5;
  report::TOrientation Orientation = report::TOrientation::Portrait;
  // Set by a run for label keys from the layout's page size.
  TPaperChoice Paper;

  // The page title of the key ("" for label keys and keys of no row).
  std::string Title() const;
  // Lays out every page once; with windows, under their status window.
  // Nothing when the user cancelled in the status window. With pageDone,
  // each page goes there as it is finished and is not kept (the document
  // comes back with no pages).
  std::optional<report::TReportDocument> Generate(
      TReportWindows* windows = nullptr, std::optional<TSaveFormat> savingAs = std::nullopt,
      std::function<void(report::TReportWriter&, report::TReportPage&)> pageDone = {});

  // The setup dialog first; then the document on the printer it settled on.
  // Tells a cancelled setup, a cancelled generation and a failed printer
  // (with its reason) apart; a failure is also told to the windows.
  report::TPrintResult Print(TReportWindows& windows, report::TPrintSettings settings);
  // The preview, never the setup; false when the generation was cancelled.
  bool Preview(TReportWindows& windows);
  // False when the generation was cancelled; a file that cannot be written
  // raises std::runtime_error.
  bool SaveAs(TReportWindows& windows, const std::string& path, std::string_view format);

 private:
  void BeforePrint();
  bool PrintsLabels() const;
  // The document's own title, which names it to a printer and in messages:
  // the page title, "Cartavelo Report" for labels.
  std::string DocumentTitle() const;
  const report::TFontMetrics& Metrics;
  std::string Key;
  // The key's row; none for a key of no row.
  const TReportKeyInfo* Kind = nullptr;
};

}  // namespace cartavelo
