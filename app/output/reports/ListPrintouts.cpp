#include "app/output/reports/ListPrintouts.h"

#include <array>

#include "app/output/reports/ReportGen.h"

namespace cartavelo {

using report::TReportWriter;

namespace {

struct TFixedList {
  std::string_view Key;
  std::vector<TReportStop> Stops;
  std::vector<std::string_view> Headings;
};

const std::vector<TFixedList>& FixedLists() {
  static const std::vector<TFixedList> lists = {
      {"BoxLocationList", {{2.5, 2.5}, {5.05, 0.5}}, {"Box Location", "Active"}},
      {"LabelNameCategoryList", {{2.5, 2.5}, {5.05, 0.5}}, {"Label Name Category", "Active"}},
      {"LabelNameList", {{1.5, 2.5}, {4.05, 2}, {6.1, 0.5}}, {"Label Name", "Category", "Active"}},
      {"DocCategoryList", {{2.5, 2.5}, {5.05, 0.5}}, {"Document Category", "Active"}},
      {"PeriodList", {{2.75, 2}, {4.8, 0.5}}, {"Period", "Active"}},
      {"DocTypeList",
       {{1, 2.5}, {3.55, 2.25}, {5.85, 1}, {6.9, 0.5}},
       {"Document Type", "Category", "Retention", "Active"}},
      {"FolderList",
       {{0.5, 2.5}, {3.05, 1}, {4.1, 2}, {6.15, 2}},
       {"Folder Name", "Period", "Document Type", "Category"}},
      {"UserList", {{2.75, 2}, {4.8, 0.5}}, {"User ID", "User Type"}},
      {"RejectList", {{1.25, 5}}, {"Duplicate Label Name"}},
  };
  return lists;
}

const TFixedList* FindFixedList(std::string_view key) {
  for (const TFixedList& list : FixedLists())
    if (list.Key == key) return &list;
  return nullptr;
}

// The list header: the body area from 1.1, the stops and their headings in
// bold underline, and a 14-point spacer line.
void PrintListHeader(TReportWriter& writer, const std::vector<TReportStop>& stops,
                     const std::vector<std::string>& headings, double bottom) {
  SetReportFontSize(writer, 14);
  writer.SetBold(true);
  StartBody(writer, 1.1, bottom);
  SetReportFontSize(writer, 11);
  SetStops(writer, stops);
  writer.SetBold(true);
  writer.SetUnderline(true);
  for (const std::string& heading : headings) writer.PrintTab(heading);
  SetReportFontSize(writer, 14);
  writer.Print(" ");
  writer.NewLine();
  SetReportFontSize(writer, 11);
}

bool RowPrints(const TListPrintout& printout, std::size_t row, bool pickFilter) {
  if (!pickFilter || !printout.PickedOnly) return true;
  return row < printout.Picked.size() && printout.Picked[row];
}

std::string Cell(const std::vector<std::string>& row, std::size_t column) {
  return column < row.size() ? CutReportText(row[column]) : std::string();
}

void PrintFixedBody(TReportWriter& writer, const TListPrintout& printout, const TFixedList& list) {
  const bool reject = list.Key == "RejectList";
  for (std::size_t row = 0; row < printout.Rows.size(); ++row) {
    if (!reject && !RowPrints(printout, row, true)) continue;
    if (writer.LinesLeft() < 2) writer.NewPage();
    for (std::size_t column = 0; column < list.Stops.size(); ++column)
      writer.PrintTab(Cell(printout.Rows[row], column));
    writer.NewLine();
  }
}

void PrintSectionBody(TReportWriter& writer, const TListPrintout& printout, const std::vector<TReportStop>& stops,
                      bool pickFilter) {
  for (std::size_t row = 0; row < printout.Rows.size(); ++row) {
    if (!RowPrints(printout, row, pickFilter)) continue;
    if (writer.LinesLeft() < 2) writer.NewPage();
    for (std::size_t column = 0; column < stops.size(); ++column)
      writer.PrintTab(writer.TruncateText(Cell(printout.Rows[row], column), stops[column].Width));
    writer.NewLine();
  }
}

}  // namespace

bool IsListPrintoutKey(std::string_view key) {
  return FindFixedList(key) != nullptr || key == "SearchList" || key == "StorageBoxList";
}

std::vector<TReportStop> HeaderStops(const std::vector<TListPrintout::TSection>& sections, std::int32_t headerWidth,
                                     double totalWidth) {
  std::vector<TReportStop> stops;
  if (headerWidth <= 0) return stops;
  float start = 0.5f;
  for (const TListPrintout::TSection& section : sections) {
    const float width =
        static_cast<float>(section.Width) / static_cast<float>(headerWidth) * static_cast<float>(totalWidth);
    stops.push_back({start, width});
    start = start + width + 0.05f;
  }
  return stops;
}

void SetListPrintout(TReportGen& generator, const TListPrintout& printout) {
  const std::string& key = generator.ReportKey();
  if (const TFixedList* list = FindFixedList(key)) {
    std::vector<std::string> headings(list->Headings.begin(), list->Headings.end());
    generator.HeaderRoutine = [list, headings](TReportWriter& w) {
      PrintListHeader(w, list->Stops, headings, ReportBodyBottom);
    };
    generator.BodyRoutine = [list, &printout](TReportWriter& w) { PrintFixedBody(w, printout, *list); };
    return;
  }
  if (key != "SearchList" && key != "StorageBoxList") return;
  const bool search = key == "SearchList";
  const std::vector<TReportStop> stops = HeaderStops(printout.Sections, printout.HeaderWidth, search ? 10 : 7.5);
  std::vector<std::string> headings;
  for (std::size_t i = 0; i < stops.size(); ++i) headings.push_back(printout.Sections[i].Text);
  const double bottom = search ? 8 : ReportBodyBottom;
  generator.HeaderRoutine = [stops, headings, bottom](TReportWriter& w) {
    PrintListHeader(w, stops, headings, bottom);
  };
  generator.BodyRoutine = [stops, search, &printout](TReportWriter& w) {
    PrintSectionBody(w, printout, stops, !search);
  };
}

}  // namespace cartavelo
