// The report generator and the page header: the key table, the header's
// transcript in both orientations, the page set-up a key makes, and the
// destinations (setup before printing, never before a preview, Save As by
// format).
#include "app/output/reports/ReportGen.h"

#include "app/data/AppState.h"
#include "engine/lib/DateTime.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <stdexcept>

#include "app/output/reports/ListPrintouts.h"
#include "app/output/reports/Reports.h"
#include "platform/report/print/QtPrint.h"
#include "platform/report/qt/QtReport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace cartavelo {
namespace {

using brisel::testing_support::PdfText;
using brisel::testing_support::ReadFileText;
using brisel::testing_support::TTempFolder;

// Shared by the writers and generators below. The fixed character widths let positions be worked
// out by hand, so the transcripts can be compared to the third decimal. One test needs real fonts
// and makes its own metrics.
report::TFixedFontMetrics Metrics;

// The middle texts are centred on the paper width. "Quillan Records" is 15 characters of 0.1375,
// 2.0625 inches, so it starts at 4.25 - 1.031 = 3.219 on an 8.5 inch page and at 5.5 - 1.031 =
// 4.469 on an 11 inch one. "Page: 1" is 7 characters of 0.0764, 0.535 inch, and ends 0.02 short of
// the right edge: 8.0 - 0.02 - 0.535 = 7.445.
TEST(ReportPageHeader, PortraitAndLandscapeTranscripts) {
  // 11-point text is 0.0764 inch a character, bold 18-point 0.1375, bold
  // 14-point 0.1069; tab text keeps 0.02 inch off the stop's edges.
  struct TCase {
    bool Landscape;
    const char* Expected;
  } cases[] = {
      {false,
       "page 1\n"
       "font \"Times New Roman\" 11 -\n"
       "text 0.520 0.622 \"Date: 12/14/2026\"\n"
       "font \"Times New Roman\" 18 b\n"
       "text 3.219 0.622 \"Quillan Records\"\n"
       "font \"Times New Roman\" 11 -\n"
       "text 7.445 0.622 \"Page: 1\"\n"
       "font \"Times New Roman\" 14 b\n"
       "text 3.341 1.056 \"Box Location List\"\n"},
      {true,
       "page 1\n"
       "font \"Times New Roman\" 11 -\n"
       "text 0.520 0.622 \"Date: 12/14/2026\"\n"
       "font \"Times New Roman\" 18 b\n"
       "text 4.469 0.622 \"Quillan Records\"\n"
       "font \"Times New Roman\" 11 -\n"
       "text 9.945 0.622 \"Page: 1\"\n"
       "font \"Times New Roman\" 14 b\n"
       "text 4.591 1.056 \"Box Location List\"\n"},
  };
  for (const TCase& c : cases) {
    report::TReportWriter writer(Metrics);
    writer.SetOrientation(c.Landscape ? report::TOrientation::Landscape : report::TOrientation::Portrait);
    // The hook has to be in place before BeginDoc, because the first page's header is written as
    // that page opens. It captures the case by reference, which holds since the writer does not
    // outlive the loop pass.
    writer.OnPrintHeader = [&](report::TReportWriter& w) {
      PrintReportPageHeader(w, "Box Location List", c.Landscape, {"12/14/2026", "Quillan Records"});
    };
    writer.BeginDoc();
    EXPECT_EQ(report::Transcript(writer.EndDoc()), c.Expected);
  }
}

// The header hook runs again when NewPage opens the second page, and it reads the page number from
// the writer. For an empty organisation even the 18-point bold font change is left out, so the
// search is for the font command and not for an empty text.
TEST(ReportPageHeader, EveryPageNumbersItselfAndAnEmptyOrganisationLeavesTheMiddleEmpty) {
  report::TReportWriter writer(Metrics);
  writer.OnPrintHeader = [](report::TReportWriter& w) { PrintReportPageHeader(w, "T", false, {"d", ""}); };
  writer.BeginDoc();
  writer.NewPage();
  std::string transcript = report::Transcript(writer.EndDoc());
  EXPECT_NE(transcript.find("\"Page: 2\""), std::string::npos);
  EXPECT_EQ(transcript.find("font \"Times New Roman\" 18 b"), std::string::npos);
}

TEST(ReportPageHeader, DateIsWrittenInTheProgramsDateFormat) {
  TApplicationState state;
  struct TCase {
    const char* Format;
    // Day 14 cannot be a month, so a format that swapped day and month would show up in the
    // expected text.
    const char* Expected;
  } cases[] = {{"mm/dd/yyyy", "12/14/2026"}, {"dd/mm/yyyy", "14/12/2026"}, {"yyyy/mm/dd", "2026/12/14"}};
  for (const TCase& c : cases) {
    state.ProgramDateFormat = c.Format;
    TPageHeaderInfo info = PageHeaderInfo(state, brisel::EncodeDate(2026, 12, 14), "Quillan Records");
    EXPECT_EQ(info.DateText, c.Expected) << c.Format;
    EXPECT_EQ(info.Organisation, "Quillan Records");
  }
}

// The file is named as the user meant it: an offered extension typed gives
// the format, else the chosen type's extension is added; blanks and dots at
// the end of the name are no part of it.
TEST(ReportGen, SaveAsNamesTheFileAsTheUserMeantIt) {
  const struct {
    std::string Typed;
    // Counts from 1: here 1 gives PDF, 2 RTF and 4 text. A number outside the list, such as 9,
    // falls back to PDF. It counts only when the typed name has no offered extension, so
    // "page.htm" with 4 stays HTML.
    std::int32_t FilterIndex;
    std::string Path;
    TSaveFormat Format;
  } cases[] = {
      {"/r/report", 2, "/r/report.rtf", TSaveFormat::Rtf},  {"/r/v1.2", 1, "/r/v1.2.pdf", TSaveFormat::Pdf},
      {"/r/List.TXT", 1, "/r/List.TXT", TSaveFormat::Text}, {"/r/page.htm", 4, "/r/page.htm", TSaveFormat::Html},
      {"/r.d/name", 9, "/r.d/name.pdf", TSaveFormat::Pdf},  {"/r/l.", 1, "/r/l.pdf", TSaveFormat::Pdf},
      {"/r/m.pdf ", 1, "/r/m.pdf", TSaveFormat::Pdf},       {"/r/notes. .", 4, "/r/notes.txt", TSaveFormat::Text},
      {"/r/a.rtf.", 1, "/r/a.rtf", TSaveFormat::Rtf},       {"/r/...", 1, "/r/....pdf", TSaveFormat::Pdf},
  };
  // Trailing blanks and dots go before the extension is looked at: "a.rtf." becomes "a.rtf" and is
  // RTF although filter 1 is chosen. In "v1.2" the ".2" is no offered extension, so ".pdf" is
  // added after it, and the dot in the folder "r.d" is not taken for one. A name of dots alone is
  // kept whole, so "..." becomes "....pdf".
  for (const auto& c : cases) {
    const TSaveTarget target = SaveTargetFor(c.Typed, c.FilterIndex);
    EXPECT_EQ(target.Path, c.Path) << "'" << c.Typed << "'";
    EXPECT_EQ(target.Format, c.Format) << "'" << c.Typed << "'";
  }
}

TEST(ReportGen, KeysSetTitlesOrientationAndMargins) {
  struct TCase {
    std::string Key, FolderGroup, Title;
    bool Landscape;
    // Inches, checked on the left and bottom sides. Labels use the sheet to its edge and have 0; a
    // key that is not found still gets 0.5, portrait and an empty title.
    double Margin;
  } cases[] = {
      {"FolderLabels", "", "", false, 0},
      {"BoxLabels", "", "", false, 0},
      {"SearchList", "", "Search Results List", true, 0.5},
      {"StorageBoxList", "", "Storage Box List", false, 0.5},
      {"UserList", "", "Cartavelo User List", false, 0.5},
      {"StorageBoxHistory", "", "Box Check Out/In History Report", false, 0.5},
      {"FileFolders", "C", "File Folders Report - By Document Category", false, 0.5},
      {"FileFolders", "T", "File Folders Report - By Document Type", false, 0.5},
      {"FileFolders", "P", "File Folders Report - By Folder Period", false, 0.5},
      {"searchlist", "", "", false, 0.5},  // keys compare with case
  };
  for (const TCase& c : cases) {
    TReportGen generator(Metrics);
    generator.SetReportKey(c.Key);
    // Set after the key on purpose: the title of "FileFolders" depends on the group, so Title()
    // has to work it out when asked and not when the key is set.
    generator.FolderGroup = c.FolderGroup;
    EXPECT_EQ(generator.Title(), c.Title) << c.Key;
    EXPECT_EQ(generator.Orientation == report::TOrientation::Landscape, c.Landscape) << c.Key;
    EXPECT_EQ(generator.LeftMargin, c.Margin) << c.Key;
    EXPECT_EQ(generator.BottomMargin, c.Margin) << c.Key;
  }
}

// Every key the windows hand the generator has one row, and the row has what
// its family prints with: the unit that sets the routines serves it, and no
// other unit claims it.
TEST(ReportGen, EveryKeysRowHasWhatItsFamilyPrintsWith) {
  struct TCase {
    const char* Key;
    TReportFamily Family;
  };
  const TCase cases[] = {
      {"FolderLabels", TReportFamily::Labels},
      {"BoxLabels", TReportFamily::Labels},
      {"BoxLocationList", TReportFamily::List},
      {"LabelNameCategoryList", TReportFamily::List},
      {"LabelNameList", TReportFamily::List},
      {"DocCategoryList", TReportFamily::List},
      {"DocTypeList", TReportFamily::List},
      {"PeriodList", TReportFamily::List},
      {"FolderList", TReportFamily::List},
      {"SearchList", TReportFamily::List},
      {"RejectList", TReportFamily::List},
      {"StorageBoxList", TReportFamily::List},
      {"UserList", TReportFamily::List},
      {"StorageBoxContents", TReportFamily::Record},
      {"StorageBoxDestroy", TReportFamily::Record},
      {"StorageBoxLocation", TReportFamily::Record},
      {"FileFolders", TReportFamily::Record},
      {"FolderContents", TReportFamily::Record},
      {"LabelNames", TReportFamily::Record},
      {"StorageBoxHistory", TReportFamily::Record},
  };
  for (const TCase& c : cases) {
    const TReportKeyInfo* kind = FindReportKey(c.Key);
    // Asserted, not just expected, because the lines below read through the pointer. The same
    // holds for the Record pointer further down.
    ASSERT_NE(kind, nullptr) << c.Key;
    EXPECT_EQ(kind->Family, c.Family) << c.Key;
    // The three checks together show that exactly one family claims the key: for "UserList" the
    // list check must be true and the other two false.
    EXPECT_EQ(IsLabelKey(c.Key), c.Family == TReportFamily::Labels) << c.Key;
    EXPECT_EQ(IsListPrintoutKey(c.Key), c.Family == TReportFamily::List) << c.Key;
    EXPECT_EQ(IsRecordReportKey(c.Key), c.Family == TReportFamily::Record) << c.Key;
    // Label rows have no title; the rows of both other families must have one.
    EXPECT_EQ(kind->Title.empty(), c.Family == TReportFamily::Labels) << c.Key;
    if (c.Family == TReportFamily::Record) {
      ASSERT_NE(kind->Record, nullptr) << c.Key;
      // A record report needs both routines, one for the top of each page and one for the body, so
      // a row with only one of them fails here.
      EXPECT_TRUE(kind->Record->Header && kind->Record->Body) << c.Key;
    } else {
      EXPECT_EQ(kind->Record, nullptr) << c.Key;
    }
    if (c.Family == TReportFamily::List) {
      // Each tab stop needs its heading, so the two lists must be equally long. A list has either
      // stops or HeaderColumns, never both and never neither; with HeaderColumns the stops and
      // headings are both empty.
      EXPECT_EQ(kind->Stops.size(), kind->Headings.size()) << c.Key;
      EXPECT_EQ(kind->Stops.empty(), kind->HeaderColumns) << c.Key;
    }
  }
}

TEST(ReportGen, ReportPagesCarryTheHeaderThenTheReportsOwnRoutines) {
  TReportGen generator(Metrics);
  generator.SetReportKey("StorageBoxContents");
  generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
  std::vector<std::string> boxes = {"Box 1 (Tax)", "Box 2 (Payroll)"};
  // The generator is handed a pointer, so the strings must live until Generate has run.
  generator.ReportStrings = &boxes;
  generator.NewPageEach = true;
  std::vector<std::string> calls;
  generator.HeaderRoutine = [&](report::TReportWriter& w) {
    calls.push_back("header " + std::to_string(w.CurrentPage()));
  };
  generator.BodyRoutine = [&](report::TReportWriter& w) {
    calls.push_back("body");
    // Opening a page from inside the body makes the header routine run again before NewPage
    // returns, which is why "header 2" comes after "body" in the expected calls.
    w.NewPage();
  };
  report::TReportDocument document = generator.Generate().value();
  // The body runs once for the whole report, not once for each string, even with two boxes and
  // NewPageEach set. The subtitle left after the run is the first string.
  EXPECT_EQ(calls, (std::vector<std::string>{"header 1", "body", "header 2"}));
  EXPECT_EQ(generator.SubTitle, "Box 1 (Tax)");
  ASSERT_EQ(document.Pages.size(), 2u);
  EXPECT_NE(report::Transcript(document).find("\"Box Contents Report\""), std::string::npos);

  // A key of no row: a page with no header and no body.
  TReportGen unknown(Metrics);
  unknown.SetReportKey("NoSuchKey");
  unknown.BodyRoutine = [&](report::TReportWriter&) { calls.push_back("unknown body"); };
  EXPECT_TRUE(unknown.Generate().value().Pages.at(0).Commands.empty());
  // Still the three calls of the first generator: the body given to the unknown key was not run.
  EXPECT_EQ(calls.size(), 3u);
}

// Plays the user's part: answers the setup and status windows from its fields and logs what it was
// asked, so a test can check the order of windows. Printing is not faked but passed on to
// report::PrintDocument, so output files are really written.
class TScriptedWindows : public TReportWindows {
 public:
  bool ShowSetup(report::TPrintSettings& settings, std::int32_t pageCount) override {
    Calls.push_back("setup " + std::to_string(pageCount));
    // The range is filled in whatever the answer, so a refused setup must be recognised by the
    // return value and not by the settings.
    settings.Range = Range;
    return Answer;
  }
  void ShowPreview(const report::TReportDocument& document) override {
    Calls.push_back("preview " + std::to_string(document.Pages.size()));
  }
  report::TPrintResult PrintDocument(const report::TReportDocument& document,
                                     const report::TPrintSettings& settings) override {
    return report::PrintDocument(document, settings);
  }
  bool ShowStatus(std::int32_t page) override {
    Statuses.push_back(page);
    // False asks for the run to stop. Pages count from 1, so the default CancelAtPage of 0 matches
    // no page and the run goes through.
    return page != CancelAtPage;
  }
  void EndStatus(std::optional<TSaveFormat> savingAs) override { Ends.push_back(savingAs); }
  void PrintFailed(const std::string& documentTitle, const std::string& reason) override {
    Calls.push_back("failed " + documentTitle + ": " + reason);
  }
  std::vector<std::string> Calls;
  std::vector<std::int32_t> Statuses;
  // One entry for each status window closed: the format after a finished save, nullopt after a
  // print, a preview, or a save that was cancelled or failed.
  std::vector<std::optional<TSaveFormat>> Ends;
  std::int32_t CancelAtPage = 0;
  bool Answer = true;
  report::TPageRange Range;
};

// The Qt GUI application the printers and PDF writers need, on the
// offscreen platform unless the run names another.
class TOffscreenGui {
  static bool ChoosePlatform() {
    // A platform already named in the environment is kept, so a run can still be made against a
    // real display.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
  }
  // Members are made in this order: the platform is chosen first.
  bool PlatformChosen = ChoosePlatform();
  // QGuiApplication takes argc by reference and keeps using argv, so both must outlive it. Being
  // declared before Application, they are destroyed after it. Name is a writable array because
  // argv is a char**; its 15 characters and the closing null just fill the 16 bytes.
  int Argc = 1;
  char Name[16] = "test_app_output";
  char* Argv[2] = {Name, nullptr};
  QGuiApplication Application{Argc, Argv};
};

TEST(ReportGen, PrintShowsTheSetupFirstAndPreviewNever) {
  // Made first so that it is destroyed last, after everything that may use Qt. Qt allows one
  // application object at a time, so each test makes its own and lets it go at the end.
  TOffscreenGui gui;

  TTempFolder folder;
  TReportGen generator(Metrics);
  generator.SetReportKey("FolderList");
  generator.BodyRoutine = [](report::TReportWriter& w) {
    w.NewPage();
    w.NewPage();
  };
  TScriptedWindows windows;
  report::TPrintSettings settings;
  settings.OutputFile = folder / "printed.pdf";

  windows.Answer = false;
  EXPECT_EQ(generator.Print(windows, settings).Outcome, report::TPrintOutcome::SetupCancelled);
  EXPECT_FALSE(brisel::testing_support::PathExists(settings.OutputFile));

  windows.Answer = true;
  // The range narrows what is printed, not what is laid out: the status window still counts pages
  // 1, 2 and 3 for this print.
  windows.Range = {2, 3, ""};
  EXPECT_EQ(generator.Print(windows, settings).Outcome, report::TPrintOutcome::Printed);
  std::string pdf = ReadFileText(settings.OutputFile);
  // rfind from position 0 can match only at the very start, so this is a "begins with" test.
  EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);

  EXPECT_TRUE(generator.Preview(windows));
  EXPECT_EQ(windows.Calls, (std::vector<std::string>{"setup 0", "setup 0", "preview 3"}));
  // Two runs of three pages, the accepted print and the preview. The refused setup adds nothing,
  // as it ends the job before any page is laid out.
  EXPECT_EQ(windows.Statuses, (std::vector<std::int32_t>{1, 2, 3, 1, 2, 3}));
}

TEST(ReportGen, APrinterThatFailsIsToldApartFromACancelAndSaysWhy) {
  TOffscreenGui gui;

  TTempFolder folder;
  TReportGen generator(Metrics);
  generator.SetReportKey("FolderList");
  generator.BodyRoutine = [](report::TReportWriter& w) { w.PrintLn("one page"); };
  TScriptedWindows windows;
  report::TPrintSettings settings;
  // The parent folder does not exist, so the output file cannot be created even though the setup
  // was accepted.
  settings.OutputFile = folder / "no such folder/printed.pdf";
  const report::TPrintResult result = generator.Print(windows, settings);
  EXPECT_EQ(result.Outcome, report::TPrintOutcome::Failed);
  EXPECT_NE(result.Reason.find(settings.OutputFile), std::string::npos) << result.Reason;
  // The failure is reported to the windows once, with the report's title and the same reason the
  // result carries.
  EXPECT_EQ(windows.Calls, (std::vector<std::string>{"setup 0", "failed Folder List: " + result.Reason}));
}

TEST(ReportGen, CancelInTheStatusWindowEndsTheJobAndKeepsNothing) {
  TOffscreenGui gui;

  TTempFolder folder;
  TReportGen generator(Metrics);
  generator.SetReportKey("FolderList");
  generator.BodyRoutine = [](report::TReportWriter& w) {
    // Four more pages make five, so the cancel at page 3 falls in the middle of the run.
    for (int i = 0; i < 4; ++i) w.NewPage();
  };
  TScriptedWindows windows;
  windows.CancelAtPage = 3;
  report::TPrintSettings settings;
  settings.OutputFile = folder / "printed.pdf";
  EXPECT_EQ(generator.Print(windows, settings).Outcome, report::TPrintOutcome::RunCancelled);
  EXPECT_FALSE(generator.Preview(windows));
  EXPECT_FALSE(generator.SaveAs(windows, folder / "saved.pdf", "PDF"));
  // After the setup nothing else is shown: a cancelled print is not reported as failed, and a
  // cancelled preview never opens.
  EXPECT_EQ(windows.Calls, std::vector<std::string>{"setup 0"});
  EXPECT_FALSE(brisel::testing_support::PathExists(settings.OutputFile));
  EXPECT_FALSE(brisel::testing_support::PathExists(folder / "saved.pdf"));
  EXPECT_EQ(windows.Statuses, (std::vector<std::int32_t>{1, 2, 3, 1, 2, 3, 1, 2, 3}));
  // The status window is closed after each of the three cancelled runs. The cancelled save gives
  // nullopt too, although it was asked for PDF.
  EXPECT_EQ(windows.Ends, (std::vector<std::optional<TSaveFormat>>{std::nullopt, std::nullopt, std::nullopt}));

  windows.CancelAtPage = 0;
  EXPECT_TRUE(generator.SaveAs(windows, folder / "saved.txt", "TXT"));
  EXPECT_EQ(windows.Ends.back(), TSaveFormat::Text);
}

TEST(ReportGen, SaveAsPicksTheRendererByFormat) {
  TOffscreenGui gui;

  TTempFolder folder;
  struct TCase {
    const char* Format;
    TSaveFormat Expected;
    const char* Starts;
  } cases[] = {
      {"PDF", TSaveFormat::Pdf, "%PDF"},
      {"RTF", TSaveFormat::Rtf, "{\\rtf1"},
      {"TXT", TSaveFormat::Text, "\n"},
      {"HTML", TSaveFormat::Html, "<!DOCTYPE html>"},
      {"XLS", TSaveFormat::Html, "<!DOCTYPE html>"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SaveFormatFromText(c.Format), c.Expected) << c.Format;
    TReportGen generator(Metrics);
    generator.SetReportKey("UserList");
    // The format argument picks the renderer, not the path: "out.XLS" is written as HTML.
    const std::string path = folder / (std::string("out.") + c.Format);
    TScriptedWindows windows;
    EXPECT_TRUE(generator.SaveAs(windows, path, c.Format));
    EXPECT_EQ(windows.Ends, std::vector<std::optional<TSaveFormat>>{c.Expected});
    EXPECT_EQ(ReadFileText(path).rfind(c.Starts, 0), 0u) << c.Format;
  }
}

// A PDF is written a page at a time as the report is laid out: the file has
// every page, in order, with the text of a PDF of the whole laid-out
// document; a run cancelled part way leaves what the path held and no
// unfinished file beside it.
TEST(ReportGen, PdfSaveAsWritesEveryPageAsItIsLaidOut) {
  TOffscreenGui gui;

  TTempFolder folder;
  // Real font measurements, which need the application object above to exist first.
  report::TQtFontMetrics metrics;
  TReportGen generator(metrics);
  generator.SetReportKey("FolderList");
  generator.HeaderInfo = {"12/14/2026", "Quillan Records"};
  generator.BodyRoutine = [](report::TReportWriter& w) {
    for (int i = 1; i <= 2500; ++i) {
      if (w.LinesLeft() < 1) w.NewPage();
      w.PrintLn("Folder " + std::to_string(i));
    }
  };
  const std::string streamed = folder / "streamed.pdf", whole = folder / "whole.pdf";
  TScriptedWindows windows;
  ASSERT_TRUE(generator.SaveAs(windows, streamed, "PDF"));
  // Runs the same generator a second time, this time keeping the whole document, to get something
  // to compare the page-by-page file with.
  const std::optional<report::TReportDocument> document = generator.Generate();
  ASSERT_TRUE(document.has_value());
  ASSERT_GT(document->Pages.size(), 20u);
  report::SavePdf(*document, whole);

  const std::string text = PdfText(streamed);
  // The extracted text has one form feed for each page, so counting them counts the pages in the
  // file.
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\f')), document->Pages.size());
  // Compared whole, not printed: seventy pages would bury the failure.
  EXPECT_TRUE(text == PdfText(whole)) << "the streamed PDF reads differently from the whole document's";
  EXPECT_NE(text.find("Folder 2500"), std::string::npos);
  EXPECT_NE(text.find("Page: " + std::to_string(document->Pages.size())), std::string::npos);

  // Known contents in place of the finished PDF, so that any write to the path by the cancelled
  // run would show. Cancelling at page 7 means earlier pages have already been laid out.
  brisel::testing_support::WriteFileText(streamed, "kept");
  windows.CancelAtPage = 7;
  EXPECT_FALSE(generator.SaveAs(windows, streamed, "PDF"));
  EXPECT_EQ(ReadFileText(streamed), "kept");
  EXPECT_FALSE(brisel::testing_support::PathExists(streamed + ".part"));

  // A folder that is not there fails the run as soon as the first page is
  // done, and the status window still goes.
  windows.CancelAtPage = 0;
  windows.Ends.clear();
  // Unlike Print, which returns a failed result, SaveAs lets the error out as an exception, so
  // callers have to catch it. Ends was cleared just before, so its one entry belongs to this run.
  EXPECT_THROW(generator.SaveAs(windows, folder / "missing/report.pdf", "PDF"), std::runtime_error);
  EXPECT_EQ(windows.Ends, std::vector<std::optional<TSaveFormat>>{std::nullopt});
}

}  // namespace
}  // namespace cartavelo
