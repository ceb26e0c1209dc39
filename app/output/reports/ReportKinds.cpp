/*
 * Holds the table of report keys and answers lookups in it. The table is built on the first lookup
 * and stays constant, and FindReportKey hands out pointers straight into it. Two small builders
 * fill the rows that differ in little more than key and titles, while the others are written out
 * field by field. IsLabelKey goes through the same lookup, so an unknown key is handled in one
 * place.
 */
#include "app/output/reports/ReportKinds.h"

#include "app/output/reports/ReportsInternal.h"

namespace cartavelo {

namespace {

using enum TReportFamily;

// The lists' fixed columns: 2.5 inches of name and an "Active" column.
TReportKeyInfo NameActiveList(std::string_view key, std::string_view title, std::string_view heading) {
  // The first column covers 2.5 to 5.0 inches and the second 5.05 to 5.55, which leaves a gap of
  // 0.05 inch. Headings pair with stops by position, so both lists need the same order.
  return {
      .Key = key, .Title = title, .Family = List, .Stops = {{2.5, 2.5}, {5.05, 0.5}}, .Headings = {heading, "Active"}};
}

// The row keeps the address of the routines, not a copy, so they must live as long as the table.
// Key and title are views as well: pass string literals, not temporary strings.
TReportKeyInfo RecordReport(std::string_view key, std::string_view title, const TRecordRoutines& routines,
                            bool firstItemSubtitle = true) {
  return {.Key = key, .Title = title, .Family = Record, .FirstItemSubtitle = firstItemSubtitle, .Record = &routines};
}

const std::vector<TReportKeyInfo>& ReportKeys() {
  // A function-local static is initialised once, on first use. Nothing may add or remove rows
  // afterwards, since a reallocation would leave the pointers given out by FindReportKey dangling.
  // Designated initialisers must follow the order in which TReportKeyInfo declares its fields.
  // Fields left out take the defaults from there, for example a BodyBottom of 10.5, which the
  // landscape SearchList lowers to 8.
  static const std::vector<TReportKeyInfo> keys = {
      {.Key = "FolderLabels", .Family = Labels},
      {.Key = "BoxLabels", .Family = Labels},
      NameActiveList("BoxLocationList", "Box Location List", "Box Location"),
      NameActiveList("LabelNameCategoryList", "Label Name Category List", "Label Name Category"),
      {.Key = "LabelNameList",
       .Title = "Label Name List",
       .Family = List,
       .Stops = {{1.5, 2.5}, {4.05, 2}, {6.1, 0.5}},
       .Headings = {"Label Name", "Category", "Active"}},
      NameActiveList("DocCategoryList", "Document Category List", "Document Category"),
      {.Key = "DocTypeList",
       .Title = "Document Type List",
       .Family = List,
       .Stops = {{1, 2.5}, {3.55, 2.25}, {5.85, 1}, {6.9, 0.5}},
       .Headings = {"Document Type", "Category", "Retention", "Active"}},
      {.Key = "PeriodList",
       .Title = "Folder Period List",
       .Family = List,
       .Stops = {{2.75, 2}, {4.8, 0.5}},
       .Headings = {"Period", "Active"}},
      {.Key = "FolderList",
       .Title = "Folder List",
       .Family = List,
       .Stops = {{0.5, 2.5}, {3.05, 1}, {4.1, 2}, {6.15, 2}},
       .Headings = {"Folder Name", "Period", "Document Type", "Category"}},
      {.Key = "SearchList",
       .Title = "Search Results List",
       .Family = List,
       .Landscape = true,
       .HeaderColumns = true,
       .ColumnsWidth = 10,
       .BodyBottom = 8,
       .PickFilter = false},
      // The duplicates of a label-name import: the first cell of every row.
      {.Key = "RejectList",
       .Title = "Label Name Import Duplication List",
       .Family = List,
       .Stops = {{1.25, 5}},
       .Headings = {"Duplicate Label Name"},
       .PickFilter = false},
      {.Key = "StorageBoxList",
       .Title = "Storage Box List",
       .Family = List,
       .HeaderColumns = true,
       .ColumnsWidth = 7.5},
      {.Key = "UserList",
       .Title = "Cartavelo User List",
       .Family = List,
       .Stops = {{2.75, 2}, {4.8, 0.5}},
       .Headings = {"User ID", "User Type"}},
      RecordReport("StorageBoxContents", "Box Contents Report", BoxContentsReport),
      // The destruction report's boxes are not selected items: its routines
      // take the first box's name.
      RecordReport("StorageBoxDestroy", "Box Destruction Report", BoxDestroyReport, false),
      RecordReport("StorageBoxLocation", "Box Location Report", BoxLocationReport),
      {.Key = "FileFolders",
       .Title = "File Folders Report - By Folder Period",
       .Family = Record,
       .GroupTitles = {{"C", "File Folders Report - By Document Category"},
                       {"T", "File Folders Report - By Document Type"}},
       .FirstItemSubtitle = true,
       .Record = &FileFoldersReport},
      RecordReport("FolderContents", "File Folder Contents Report", FolderContentsReport, false),
      RecordReport("LabelNames", "Label Names Report", LabelNamesReport),
      RecordReport("StorageBoxHistory", "Box Check Out/In History Report", BoxHistoryReport),
  };
  return keys;
}

}  // namespace

// Searches from the top and stops at the first match, so a second row with the same key would
// never be found.
const TReportKeyInfo* FindReportKey(std::string_view key) {
  for (const TReportKeyInfo& info : ReportKeys())
    if (info.Key == key) return &info;
  return nullptr;
}

// A key of no row is not a label key: the null test comes first and gives false.
bool IsLabelKey(std::string_view key) {
  const TReportKeyInfo* info = FindReportKey(key);
  return info && info->Family == TReportFamily::Labels;
}

}  // namespace cartavelo
