// The folder and label name reports: file folders by document category,
// type or period, label names by category, and folder contents.
#include <QString>
#include <algorithm>
#include <cmath>

#include "app/data/TFolder.h"
#include "app/data/TLabelName.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/ReportLayout.h"
#include "app/output/reports/ReportsInternal.h"

namespace cartavelo {

using report::TReportWriter;

namespace {

// The report canvas's pixels to the inch when the writer has no device.
constexpr double FitPixelsPerInch = 600;

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last character, so
// that a cut made there does not split it. For "aé", three bytes, it goes from 2 to 1 and returns
// 1; an empty text gives 0.
std::size_t LastCodePointStart(std::string_view text) {
  std::size_t i = text.size();
  while (i > 0) {
    --i;
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) break;
  }
  return i;
}

// Strips blanks, not tabs or line breaks; a text of nothing but blanks gives an empty string.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

// With fewer than three lines left the title goes to a new page, so that it does not stand alone
// at the foot of the old one.
void PrintGroupTitle(TReportWriter& w, std::string_view text) {
  if (w.LinesLeft() < 3) w.NewPage();
  SetReportFontSize(w, 12);
  w.SetBold(true);
  w.SetUnderline(true);
  TabTo(w, 1, text);
  w.SetUnderline(false);
  SpacerLine(w);
}

// Makes no check for the page end, because its callers use it right after NewPage.
void PrintGroupContinued(TReportWriter& w, std::string_view text) {
  SetReportFontSize(w, 12);
  w.SetBold(true);
  w.SetUnderline(true);
  TabTo(w, 1, std::string(text) + " - Continued");
  w.SetUnderline(false);
  SpacerLine(w);
}

// Expects Selection.Strings to run parallel to the IDs that the bodies loop over. After the last
// group it does nothing, so the report does not end in an empty page.
void StepBetweenGroups(TReportWriter& w, const TReportRun& run, std::size_t item) {
  if (item + 1 >= run.Selection.Strings.size()) return;
  if (run.Generator.NewPageEach) {
    // Must change before NewPage, because the page header reads SubTitle. The first group's
    // subtitle can come from TReportGen::BeforePrint.
    run.Generator.SubTitle = run.Selection.Strings[item + 1];
    w.NewPage();
  } else {
    w.NewLine();
  }
}

// --- file folders

std::vector<TReportStop> FileFolderStops(const std::string& group) {
  // Stop 1 is for the group title and stops 2 to 4 for a row's cells, so both lists need four
  // entries. The period column gets 1.5 inches here, where the type column below gets 1.95.
  if (group == "C" || group == "T") return {{0.5, 2}, {0.75, 3.25}, {4.1, 1.5}, {5.7, 2}};
  return {{0.5, 2}, {0.75, 3.25}, {4.1, 1.95}, {6.1, 1.95}};
}

// The last two headings depend on FolderGroup; PrintFileFolderGroup picks its cells by the same
// tests, so a new group code has to be handled in both.
void PrintFileFoldersHeader(TReportWriter& w, const TReportRun& run) {
  PrintReportFrame(w, run.Generator.NewPageEach, run.Generator.SubTitle);
  const std::string& group = run.Generator.FolderGroup;
  SetStops(w, FileFolderStops(group));
  w.SetBold(true);
  w.SetUnderline(true);
  TabTo(w, 2, "Folder Name");
  if (group == "C") {
    TabTo(w, 3, "Folder Period");
    TabTo(w, 4, "Document Type");
  } else if (group == "T") {
    TabTo(w, 3, "Folder Period");
    TabTo(w, 4, "Document Category");
  } else {
    TabTo(w, 3, "Document Type");
    TabTo(w, 4, "Document Category");
  }
  SpacerLine(w);
}

void PrintFileFolderGroup(TReportWriter& w, const TReportRun& run, const std::vector<TFolderDetailClass>& folders,
                          const std::string& groupText) {
  const std::string& group = run.Generator.FolderGroup;
  const std::vector<TReportStop> stops = FileFolderStops(group);
  for (const TFolderDetailClass& folder : folders) {
    // Two lines, because a row with a text too wide for its column takes a second one.
    if (w.LinesLeft() < 2) {
      w.NewPage();
      // With a page for each group, the subtitle already names the group.
      if (!run.Generator.NewPageEach) PrintGroupContinued(w, groupText);
    }
    // This order is the one for "C"; the two tests below replace cells for the other groups.
    std::string values[3] = {folder.Name, folder.PeriodDesc, folder.TypeDesc};
    if (group == "T") values[2] = folder.CategoryDesc;
    if (group != "C" && group != "T") {
      values[1] = folder.TypeDesc;
      values[2] = folder.CategoryDesc;
    }
    TFittedText fitted[3];
    bool anyRest = false;
    for (int column = 0; column < 3; ++column) {
      // Cell 0 belongs to the second stop, which is index 1 in stops but number 2 for TabTo, hence
      // the two different offsets.
      fitted[column] = FitText(w, CutReportText(values[column]), stops[static_cast<std::size_t>(column) + 1].Width);
      TabTo(w, column + 2, fitted[column].Text);
      anyRest = anyRest || !fitted[column].Rest.empty();
    }
    if (anyRest) {
      w.Print(" ");
      w.NewLine();
      // The rests are not fitted again, so a row stays within the two lines checked for above. A
      // column without a rest still gets its tab and indent.
      for (int column = 0; column < 3; ++column) TabTo(w, column + 2, "  " + fitted[column].Rest);
    }
    w.NewLine();
  }
}

// The rows' folders in name order, case aside, rows of one name as they
// came; each name is made a QString once, not at each comparison.
std::vector<TFolderDetailClass> FoldersByName(const std::vector<TFolderListRow>& rows) {
  std::vector<std::pair<QString, std::size_t>> names;
  names.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) names.emplace_back(QString::fromStdString(rows[i].Detail.Name), i);
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) < 0; });
  std::vector<TFolderDetailClass> folders;
  folders.reserve(rows.size());
  for (const auto& name : names) folders.push_back(rows[name.second].Detail);
  return folders;
}

void PrintFileFoldersBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  const std::string& group = run.Generator.FolderGroup;
  for (std::size_t i = 0; i < s.IDs.size(); ++i) {
    if (!run.Generator.NewPageEach) PrintGroupTitle(w, s.Strings[i]);
    const std::int32_t id = s.IDs[i];
    // The selected id goes into one of three arguments, chosen by the group code, and the other
    // two are 0: fifth for "C", third for "T", second otherwise.
    const std::vector<TFolderListRow> rows = FillFolderList(run.Context, group == "C" || group == "T" ? 0 : id,
                                                            group == "T" ? id : 0, false, group == "C" ? id : 0);
    PrintFileFolderGroup(w, run, FoldersByName(rows), s.Strings[i]);
    StepBetweenGroups(w, run, i);
  }
}

// --- label names

void PrintLabelNamesHeader(TReportWriter& w, const TReportRun& run) {
  // Stop 1 has no heading because the group titles print there; the rows use stops 2 and 3.
  PrintHeadedColumns(w, run.Generator.NewPageEach, run.Generator.SubTitle, {{0.75, 0.25}, {1.1, 4}, {5.2, 1}},
                     {{2, "Label Name"}, {3, "Active"}});
}

void PrintLabelNamesBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  for (std::size_t i = 0; i < s.IDs.size(); ++i) {
    if (!run.Generator.NewPageEach) PrintGroupTitle(w, s.Strings[i]);
    for (const TListRow& label : FillLabelNameList(run.Context, false, false, s.IDs[i])) {
      if (w.LinesLeft() < 2) {
        w.NewPage();
        if (!run.Generator.NewPageEach) PrintGroupContinued(w, s.Strings[i]);
      }
      // The 4 repeats the width of the header's second stop, so the two must change together.
      const TFittedText fitted = FitText(w, label.Text, 4);
      TabTo(w, 2, fitted.Text);
      // Printed before any rest of the name, so that it stands on the row's first line.
      TabTo(w, 3, label.Active ? "Yes" : "No");
      if (!fitted.Rest.empty()) {
        w.Print(" ");
        w.NewLine();
        TabTo(w, 2, "  " + fitted.Rest);
      }
      w.NewLine();
    }
    StepBetweenGroups(w, run, i);
  }
}

// --- folder contents

void PrintFolderContentsHeader(TReportWriter& w, const TReportRun& run) {
  // Stops 1 and 2 overlap on purpose of layout: the folder's name prints at 0.5 and its label
  // names on lines of their own at 0.75, so stop 2 needs no heading.
  PrintHeadedColumns(w, run.Generator.NewPageEach, run.Generator.SubTitle,
                     {{0.5, 3.25}, {0.75, 3.25}, {3.8, 1}, {4.85, 2}},
                     {{1, "Folder Name"}, {3, "Period"}, {4, "Document Type"}});
}

void PrintFolderContentsBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  const bool newPage = run.Generator.NewPageEach;
  // One record serves the whole loop; FolderID has to be set before each Load.
  TFolderRecClass folder(run.Context);
  for (std::size_t i = 0; i < s.IDs.size(); ++i) {
    folder.FolderID = s.IDs[i];
    folder.Load();
    if (!newPage) {
      if (w.LinesLeft() < 3) w.NewPage();
      PrintGroupTitle(w, s.Strings[i]);
    }
    // Every line checks for the page end, so that a folder with more label
    // names than a page holds goes on over the next page.
    auto breakIfFull = [&] {
      if (w.LinesLeft() >= 1) return;
      w.NewPage();
      if (!newPage) PrintGroupContinued(w, s.Strings[i]);
    };
    breakIfFull();
    TabTo(w, 1, folder.GetDisplayName());
    // The descriptions are passed as callables, so whether one is fetched is left to run.Names.
    TabTo(w, 3, run.Names.Period(folder.PeriodID, [&] { return folder.GetPeriodDesc(); }));
    TabTo(w, 4, run.Names.DocType(folder.DocTypeID, [&] { return folder.GetDocTypeDesc(); }));
    w.NewLine();
    // A folder with one label name or none prints just its own line.
    if (folder.Contents.GetCount() > 1) {
      for (std::int32_t label = 0; label < folder.Contents.GetCount(); ++label) {
        breakIfFull();
        const TFolderContentRecClass& content = *folder.Contents.GetItem(label);
        TabTo(w, 2, run.Names.Label(content.LabelID, [&] { return content.GetLabelName(); }));
        w.NewLine();
      }
    }
  }
}

}  // namespace

// Moves characters from the end of the text to rest until the text fits, then goes on to the
// nearest blank so that no word is split. If "Incoming M" is what fits of "Incoming Mail", then
// "l", "i", "a" move first, then "M" and the blank, giving "Incoming" and "Mail".
TFittedText FitText(const TReportWriter& writer, std::string_view text, double stopWidth) {
  // Takes 0.02 inch off each side of the column: a stop 2 inches wide leaves 1.96 inches, about
  // 1176 pixels.
  const double columnPixels = std::trunc((stopWidth - 2 * 0.02) * FitPixelsPerInch);
  auto tooWide = [&](std::string_view t) { return writer.TextWidth(t) * FitPixelsPerInch > columnPixels; };
  std::string fitted(text), rest;
  // Starting as a blank keeps the second loop from running when the text fits at once.
  std::string moved = " ";
  auto moveLast = [&] {
    if (fitted.empty()) {
      // An empty moved ends the second loop when no blank was met before the text ran out.
      moved.clear();
      return;
    }
    const std::size_t at = LastCodePointStart(fitted);
    moved = fitted.substr(at);
    rest = moved + rest;
    fitted.erase(at);
  };
  while (!fitted.empty() && tooWide(fitted)) moveLast();
  while (moved != " " && !moved.empty()) moveLast();
  // Not even the first word fitted. If a blank follows it, the word is put back whole, wider than
  // the column; a single long word leaves fitted empty and goes entirely to rest.
  if (fitted.empty()) {
    const std::size_t space = rest.find(' ');
    if (space != std::string::npos) {
      fitted = rest.substr(0, space);
      rest.erase(0, space + 1);
    }
  }
  if (!rest.empty()) rest = Trimmed(rest);
  return {fitted, rest};
}

// In each pair the header sets the stops that the body tabs to by number, so a changed stop list
// affects both routines.
const TRecordRoutines FileFoldersReport = {PrintFileFoldersHeader, PrintFileFoldersBody};
const TRecordRoutines LabelNamesReport = {PrintLabelNamesHeader, PrintLabelNamesBody};
const TRecordRoutines FolderContentsReport = {PrintFolderContentsHeader, PrintFolderContentsBody};

}  // namespace cartavelo
