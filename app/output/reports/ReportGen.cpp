/*
 * Produces report documents and sends them to a printer, a preview or a file. The key set first
 * selects the report's kind, which supplies its title, orientation and family. Printing,
 * previewing and saving all pass through Generate, which prepares the settings, runs the page
 * header callback and the body, and returns a document, or nothing if the user cancels. Routines,
 * label data and group settings have to be in place before that, because they are read during the
 * run.
 */
#include "app/output/reports/ReportGen.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/output/labels/PrintLabel.h"
#include "platform/report/TextRenderers.h"
#include "platform/report/qt/QtReport.h"

namespace cartavelo {

// The match is exact and in capitals; any other text, an empty one included, gives HTML.
TSaveFormat SaveFormatFromText(std::string_view text) {
  if (text == "PDF") return TSaveFormat::Pdf;
  if (text == "RTF") return TSaveFormat::Rtf;
  if (text == "TXT") return TSaveFormat::Text;
  return TSaveFormat::Html;
}

std::string_view SaveFormatText(TSaveFormat format) {
  switch (format) {
    case TSaveFormat::Pdf: return "PDF";
    case TSaveFormat::Rtf: return "RTF";
    case TSaveFormat::Html: return "HTML";
    case TSaveFormat::Text: return "TXT";
  }
  return "PDF";
}

// Keeps a known extension the user typed, in any case, over the chosen filter, and otherwise adds
// the filter's own. With filter 2, "list.PDF" stays a PDF, while "list.v2" becomes "list.v2.rtf".
TSaveTarget SaveTargetFor(std::string_view typed, std::int32_t filterIndex) {
  struct TKind {
    std::string_view Extension;
    TSaveFormat Format;
  };
  // The save filter's kinds in its order; ".htm" is HTML's second pattern.
  static constexpr TKind Kinds[] = {{"pdf", TSaveFormat::Pdf},
                                    {"rtf", TSaveFormat::Rtf},
                                    {"html", TSaveFormat::Html},
                                    {"txt", TSaveFormat::Text},
                                    {"htm", TSaveFormat::Html}};
  // Looks at the last part of the path alone, so a dot in a folder's name is not taken for an
  // extension.
  const std::size_t slash = typed.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  // Blanks and dots at the end of a name are no part of it as the user
  // meant it: "l." is "l", "m.pdf " is "m.pdf". A name of nothing else
  // stays as typed.
  std::string_view meant = typed;
  while (meant.size() > start && (meant.back() == ' ' || meant.back() == '.')) meant.remove_suffix(1);
  if (meant.size() == start) meant = typed;
  const std::string_view name = meant.substr(start);
  const std::size_t dot = name.rfind('.');
  // A dot at the very start belongs to the name: ".pdf" with filter 1 becomes ".pdf.pdf".
  if (dot != std::string_view::npos && dot > 0) {
    const std::string_view extension = name.substr(dot + 1);
    for (const TKind& kind : Kinds) {
      // Only the typed side is lowered, so the extensions in Kinds must be lower case.
      const bool same = extension.size() == kind.Extension.size() &&
                        std::equal(extension.begin(), extension.end(), kind.Extension.begin(),
                                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
      if (same) return {std::string(meant), kind.Format};
    }
  }
  // The filter index counts from 1; a value outside 1 to 4 falls back to PDF. The fifth kind is
  // reached by a typed extension alone.
  const TKind& chosen = Kinds[filterIndex >= 1 && filterIndex <= 4 ? filterIndex - 1 : 0];
  return {std::string(meant) + "." + std::string(chosen.Extension), chosen.Format};
}

void SaveDocument(const report::TReportDocument& document, const std::string& path, TSaveFormat format) {
  switch (format) {
    case TSaveFormat::Pdf: report::SavePdf(document, path); return;
    case TSaveFormat::Rtf: report::SaveRtf(document, path); return;
    case TSaveFormat::Html: report::SaveHtml(document, path); return;
    case TSaveFormat::Text: report::SaveText(document, path); return;
  }
}

// Width and height are compared in that order, so an 11 by 8.5 layout matches none of the fixed
// sizes and takes the converted measurements at the end.
TPaperChoice PaperForLayout(const TAVLabelPageLayout& layout) {
  const double width = layout.PageWidth, height = layout.PageHeight;
  // The comparisons are exact, in the layout's own unit.
  if (width == 8.5 && height == 11) return {-1, 8.5, 11};
  if (width == 8.5 && height == 14) return {5, 8.5, 14};
  // Converts millimetres to inches, about 8.27 by 11.69.
  if (width == 210 && height == 297) return {9, 210 / 25.4, 297 / 25.4};
  TLabelMeasurements m = LabelMeasurementsInInches(layout);
  return {0, m.PageWidth, m.PageHeight};
}

void TReportGen::SetReportKey(std::string key) {
  Key = std::move(key);
  // Looks up the member, as the parameter has been moved from. An unknown key leaves Kind null,
  // which gives an empty title and a run without header or body.
  Kind = FindReportKey(Key);
  if (!Kind) return;
  if (Kind->Family == TReportFamily::Labels) LeftMargin = RightMargin = TopMargin = BottomMargin = 0;
  if (Kind->Landscape) Orientation = report::TOrientation::Landscape;
}

// A title for the current FolderGroup takes precedence over the kind's general one.
std::string TReportGen::Title() const {
  if (!Kind) return {};
  for (const auto& [group, title] : Kind->GroupTitles)
    if (FolderGroup == group) return std::string(title);
  return std::string(Kind->Title);
}

bool TReportGen::PrintsLabels() const { return Kind && Kind->Family == TReportFamily::Labels; }

std::string TReportGen::DocumentTitle() const { return PrintsLabels() ? "Cartavelo Report" : Title(); }

void TReportGen::BeforePrint() {
  if (PrintsLabels()) {
    // Generate dereferences all four without a further test, so a missing one has to stop the run
    // here.
    if (!LabelLayout || !LabelStart || !LabelFonts || !Labels)
      throw std::logic_error("label sheets need a layout, a start, fonts and labels");
    Paper = PaperForLayout(*LabelLayout);
  }
  // Supplies the subtitle for the first page; report bodies that give each group its page set the
  // later ones.
  if (NewPageEach && Kind && Kind->FirstItemSubtitle)
    SubTitle = ReportStrings && !ReportStrings->empty() ? ReportStrings->front() : std::string();
  // Runs last, and before Generate reads paper, orientation and margins, so the routine can still
  // change them.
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
  writer.SetTitle(DocumentTitle());
  const bool reportHeader = Kind && !PrintsLabels();
  writer.OnPageDone = std::move(pageDone);
  writer.OnPrintHeader = [this, reportHeader, windows](report::TReportWriter& w) {
    // Throwing from the page header lets a cancel end the run from inside a body routine, without
    // the bodies having to test for it. Label sheets come through here too, before the return
    // below.
    if (windows && !windows->ShowStatus(w.CurrentPage())) throw TGenerationCancelled();
    if (!reportHeader) return;
    PrintReportPageHeader(w, Title(), Kind->Landscape, HeaderInfo);
    if (HeaderRoutine) HeaderRoutine(w);
  };
  try {
    // Inside the try block, so that a cancel raised while the document is being started is caught
    // as well.
    writer.BeginDoc();
    if (PrintsLabels()) {
      PrintLabelSheets(writer, *Labels, *LabelLayout, *LabelStart, *LabelFonts);
    } else if (Kind && BodyRoutine) {
      BodyRoutine(writer);
    }
  } catch (const TGenerationCancelled&) {
    // The status is ended on cancel, failure and success alike; only success passes on the format
    // being saved.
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
  report::TPrintResult result = windows.PrintDocument(*document, settings);
  // The failure is shown to the user and also returned to the caller.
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
    // The document is complete before saving starts, so a cancelled run does not get as far as
    // writing here.
    if (document) SaveDocument(*document, path, saveFormat);
    return document.has_value();
  }
  // Nothing reads a PDF's pages again: each goes into the file as it is
  // finished, and a long report holds one page at a time.
  std::optional<report::TPdfPageWriter> pdf;
  const bool generated = Generate(&windows, saveFormat, [&](report::TReportWriter& writer, report::TReportPage& page) {
                           // The writer is created with the first finished page, when the report
                           // writer's paper settings have been made and its shape can be read.
                           if (!pdf) pdf.emplace(writer.Shape(), path);
                           pdf->Add(page);
                         }).has_value();
  // A cancelled run skips Finish and returns false.
  if (generated) pdf->Finish();
  return generated;
}

}  // namespace cartavelo
