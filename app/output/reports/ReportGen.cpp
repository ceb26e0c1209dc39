#include "app/output/reports/ReportGen.h"

#include <array>
#include <stdexcept>

#include "app/output/labels/PrintLabel.h"
#include "platform/report/TextRenderers.h"
#include "platform/report/qt/QtReport.h"

namespace cartavelo {

namespace {

constexpr std::array<TReportKeyInfo, 20> ReportKeys = {{
    {"FolderLabels", "", false},
    {"BoxLabels", "", false},
    {"BoxLocationList", "Box Location List", false},
    {"LabelNameCategoryList", "Label Name Category List", false},
    {"LabelNameList", "Label Name List", false},
    {"DocCategoryList", "Document Category List", false},
    {"DocTypeList", "Document Type List", false},
    {"PeriodList", "Folder Period List", false},
    {"FolderList", "Folder List", false},
    {"SearchList", "Search Results List", true},
    {"RejectList", "Label Name Import Duplication List", false},
    {"StorageBoxList", "Storage Box List", false},
    {"UserList", "Cartavelo User List", false},
    {"StorageBoxContents", "Box Contents Report", false},
    {"StorageBoxDestroy", "Box Destruction Report", false},
    {"StorageBoxLocation", "Box Location Report", false},
    {"FileFolders", "File Folders Report - By Folder Period", false},
    {"FolderContents", "File Folder Contents Report", false},
    {"LabelNames", "Label Names Report", false},
    {"StorageBoxHistory", "Box Check Out/In History Report", false},
}};

// The keys whose first subtitle in new-page mode is the first selected item.
constexpr std::array<std::string_view, 5> FirstItemSubtitleKeys = {"StorageBoxContents", "StorageBoxLocation",
                                                                   "FileFolders", "LabelNames", "StorageBoxHistory"};

}  // namespace

const TReportKeyInfo* FindReportKey(std::string_view key) {
  for (const TReportKeyInfo& info : ReportKeys)
    if (info.Key == key) return &info;
  return nullptr;
}

bool IsLabelKey(std::string_view key) { return key == "FolderLabels" || key == "BoxLabels"; }

TSaveFormat SaveFormatFromText(std::string_view text) {
  if (text == "PDF") return TSaveFormat::Pdf;
  if (text == "RTF") return TSaveFormat::Rtf;
  if (text == "TXT") return TSaveFormat::Text;
  return TSaveFormat::Html;
}

void SaveDocument(const report::TReportDocument& document, const std::string& path, TSaveFormat format) {
  switch (format) {
    case TSaveFormat::Pdf: report::SavePdf(document, path); return;
    case TSaveFormat::Rtf: report::SaveRtf(document, path); return;
    case TSaveFormat::Html: report::SaveHtml(document, path); return;
    case TSaveFormat::Text: report::SaveText(document, path); return;
  }
}

TPaperChoice PaperForLayout(const TAVLabelPageLayout& layout) {
  const double width = layout.PageWidth, height = layout.PageHeight;
  // The comparisons are exact, in the layout's own unit.
  if (width == 8.5 && height == 11) return {-1, 8.5, 11};
  if (width == 8.5 && height == 14) return {5, 8.5, 14};
  if (width == 210 && height == 297) return {9, 210 / 25.4, 297 / 25.4};
  TLabelMeasurements m = LabelMeasurementsInInches(layout);
  return {0, m.PageWidth, m.PageHeight};
}

void TReportGen::SetReportKey(std::string key) {
  Key = std::move(key);
  if (IsLabelKey(Key)) LeftMargin = RightMargin = TopMargin = BottomMargin = 0;
  if (Key == "SearchList") Orientation = report::TOrientation::Landscape;
}

std::string TReportGen::Title() const {
  if (Key == "FileFolders") {
    if (FolderGroup == "C") return "File Folders Report - By Document Category";
    if (FolderGroup == "T") return "File Folders Report - By Document Type";
  }
  const TReportKeyInfo* info = FindReportKey(Key);
  return info ? std::string(info->Title) : std::string();
}

std::string TReportGen::DocumentTitle() const { return IsLabelKey(Key) ? "Cartavelo Report" : Title(); }

void TReportGen::BeforePrint() {
  if (IsLabelKey(Key)) {
    if (!LabelLayout || !LabelStart || !LabelFonts || !Labels)
      throw std::logic_error("label sheets need a layout, a start, fonts and labels");
    Paper = PaperForLayout(*LabelLayout);
  }
  if (NewPageEach) {
    for (std::string_view key : FirstItemSubtitleKeys)
      if (Key == key) SubTitle = ReportStrings && !ReportStrings->empty() ? ReportStrings->front() : std::string();
  }
  if (BeforePrintRoutine) BeforePrintRoutine();
}

namespace {

// Unwinds the writer when the user cancels in the status window.
struct TGenerationCancelled {};

}  // namespace

std::optional<report::TReportDocument> TReportGen::Generate(
    TReportWindows* windows, std::optional<TSaveFormat> savingAs,
    std::function<void(report::TReportWriter&, report::TReportPage&)> pageDone) {
  BeforePrint();
  report::TReportWriter writer(Metrics);
  writer.SetPaperSize(Paper.Width, Paper.Height);
  writer.SetOrientation(Orientation);
  writer.SetMargins(LeftMargin, RightMargin, TopMargin, BottomMargin);
  const TReportKeyInfo* info = FindReportKey(Key);
  writer.SetTitle(DocumentTitle());
  const bool reportHeader = info && !IsLabelKey(Key);
  writer.OnPageDone = std::move(pageDone);
  writer.OnPrintHeader = [this, info, reportHeader, windows](report::TReportWriter& w) {
    if (windows && !windows->ShowStatus(w.CurrentPage())) throw TGenerationCancelled();
    if (!reportHeader) return;
    PrintReportPageHeader(w, Title(), info->Landscape, HeaderInfo);
    if (HeaderRoutine) HeaderRoutine(w);
  };
  try {
    writer.BeginDoc();
    if (IsLabelKey(Key)) {
      PrintLabelSheets(writer, *Labels, *LabelLayout, *LabelStart, *LabelFonts);
    } else if (info && BodyRoutine) {
      BodyRoutine(writer);
    }
  } catch (const TGenerationCancelled&) {
    if (windows) windows->EndStatus(std::nullopt);
    return std::nullopt;
  } catch (...) {
    if (windows) windows->EndStatus(std::nullopt);
    throw;
  }
  report::TReportDocument document = writer.EndDoc();
  if (windows) windows->EndStatus(savingAs);
  return document;
}

report::TPrintResult TReportGen::Print(TReportWindows& windows, report::TPrintSettings settings) {
  // Printing directly, the page count is not known before the setup.
  if (!windows.ShowSetup(settings, 0)) return {report::TPrintOutcome::SetupCancelled, {}};
  std::optional<report::TReportDocument> document = Generate(&windows);
  if (!document) return {report::TPrintOutcome::RunCancelled, {}};
  report::TPrintResult result = report::PrintDocument(*document, settings);
  if (result.Outcome == report::TPrintOutcome::Failed) windows.PrintFailed(document->Title, result.Reason);
  return result;
}

bool TReportGen::Preview(TReportWindows& windows) {
  std::optional<report::TReportDocument> document = Generate(&windows);
  if (document) windows.ShowPreview(*document);
  return document.has_value();
}

bool TReportGen::SaveAs(TReportWindows& windows, const std::string& path, std::string_view format) {
  const TSaveFormat saveFormat = SaveFormatFromText(format);
  if (saveFormat != TSaveFormat::Pdf) {
    std::optional<report::TReportDocument> document = Generate(&windows, saveFormat);
    if (document) SaveDocument(*document, path, saveFormat);
    return document.has_value();
  }
  // Nothing reads a PDF's pages again: each goes into the file as it is
  // finished, and a long report holds one page at a time.
  std::optional<report::TPdfPageWriter> pdf;
  const bool generated = Generate(&windows, saveFormat, [&](report::TReportWriter& writer, report::TReportPage& page) {
                           if (!pdf) pdf.emplace(writer.Shape(), path);
                           pdf->Add(page);
                         }).has_value();
  if (generated) pdf->Finish();
  return generated;
}

}  // namespace cartavelo
