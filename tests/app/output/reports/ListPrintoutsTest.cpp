// The list printouts: transcripts of a fixed-column list, of the header
// lists whose columns follow the window's header, and of the duplicate
// list; the pick filter, page breaks with the headings again, cells cut to
// their header column and fixed columns that never cut.
#include "app/output/reports/ListPrintouts.h"

#include <gtest/gtest.h>

#include "app/output/reports/ReportGen.h"

namespace cartavelo {
namespace {

// The one object the tests share: a fixed character width makes positions computable by hand. A
// character takes half the point size, a bold one a tenth more. The 17 characters of "Box Location
// List" in 14 point bold are 17 * 0.1069 = 1.818 inch wide, and centred on 8.5 inches they start
// at 4.25 - 0.909 = 3.341.
report::TFixedFontMetrics Metrics;

// Builds a new generator for each call, so nothing carries over from one printout to the next. The
// header date is fixed, which keeps the transcripts the same on any day.
std::string Print(std::string_view key, const TListPrintout& printout) {
  TReportGen generator(Metrics);
  generator.SetReportKey(std::string(key));
  generator.HeaderInfo = {"12/14/2026", ""};
  SetListPrintout(generator, printout);
  return report::Transcript(generator.Generate().value());
}

// The transcript from the first line that holds `from` on.
std::string From(const std::string& transcript, std::string_view from) {
  // A missing text comes back as a marker instead of an empty string, so a failed comparison names
  // what was sought. When the match lies on the first line, rfind gives npos and the + 1 wraps it
  // to 0, the start of the transcript.
  const std::size_t at = transcript.find(from);
  if (at == std::string::npos) return "(missing " + std::string(from) + ")";
  return transcript.substr(transcript.rfind('\n', at) + 1);
}

// Steps on by one character after a match, so overlapping matches count too. The search is
// case-sensitive: "page " finds the transcript's page commands but not the printed "Page: 1".
std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(ListPrintouts, FixedColumnListTranscripts) {
  TListPrintout locations;
  // The third cell of each row has no column in this list and must not show up in the transcript.
  // Picked runs parallel to Rows by index, so {true, false, true} leaves out "Attic".
  locations.Rows = {{"Basement & Annex", "Yes", "1"}, {"Attic", "No", "2"}, {"Vault", "Yes", "3"}};
  locations.Picked = {true, false, true};
  struct TCase {
    std::string Key;
    bool PickedOnly;
    const char* Expected;
  } cases[] = {
      {"BoxLocationList", false,
       "font \"Times New Roman\" 14 b\n"
       "text 3.341 1.056 \"Box Location List\"\n"
       "font \"Times New Roman\" 11 bu\n"
       "text 2.520 1.256 \"Box Location\"\n"
       "text 5.070 1.256 \"Active\"\n"
       "font \"Times New Roman\" 14 -\n"
       "text 5.550 1.256 \" \"\n"
       "font \"Times New Roman\" 11 -\n"
       "text 2.520 1.489 \"Basement & Annex\"\n"
       "text 5.070 1.489 \"Yes\"\n"
       "text 2.520 1.672 \"Attic\"\n"
       "text 5.070 1.672 \"No\"\n"
       "text 2.520 1.856 \"Vault\"\n"
       "text 5.070 1.856 \"Yes\"\n"},
      // In pick mode only the picked rows print.
      {"BoxLocationList", true,
       "font \"Times New Roman\" 14 b\n"
       "text 3.341 1.056 \"Box Location List\"\n"
       "font \"Times New Roman\" 11 bu\n"
       "text 2.520 1.256 \"Box Location\"\n"
       "text 5.070 1.256 \"Active\"\n"
       "font \"Times New Roman\" 14 -\n"
       "text 5.550 1.256 \" \"\n"
       "font \"Times New Roman\" 11 -\n"
       "text 2.520 1.489 \"Basement & Annex\"\n"
       "text 5.070 1.489 \"Yes\"\n"
       "text 2.520 1.672 \"Vault\"\n"
       "text 5.070 1.672 \"Yes\"\n"},
  };
  for (const TCase& c : cases) {
    locations.PickedOnly = c.PickedOnly;
    // The comparison starts at the title's font line, which leaves the page header out, and runs
    // to the end of the transcript, so an extra text after the last row fails it too.
    EXPECT_EQ(From(Print(c.Key, locations), "font \"Times New Roman\" 14 b"), c.Expected) << c.PickedOnly;
  }
}

// One row per list key. Apart from RejectList, each row carries one cell more than the list has
// columns; that last cell is missing from Expected, and the count at the end proves that it does
// not print.
TEST(ListPrintouts, EveryListPrintsItsHeadingsAndColumns) {
  struct TCase {
    std::string Key;
    std::vector<std::string> Row;
    std::vector<std::string> Expected;  // texts in order after the title
  } cases[] = {
      {"LabelNameCategoryList", {"Customers", "Yes", "4"}, {"Label Name Category", "Active", "Customers", "Yes"}},
      {"LabelNameList",
       {"Smith & Sons", "Customers", "No", "9"},
       {"Label Name", "Category", "Active", "Smith & Sons", "Customers", "No"}},
      {"DocCategoryList", {"Finance", "Yes", "1"}, {"Document Category", "Active", "Finance", "Yes"}},
      {"PeriodList", {"2025", "Yes", "1"}, {"Period", "Active", "2025", "Yes"}},
      {"DocTypeList",
       {"Invoices", "Finance", "7 Years", "Yes", "3"},
       {"Document Type", "Category", "Retention", "Active", "Invoices", "Finance", "7 Years", "Yes"}},
      {"FolderList",
       {"Payroll", "2025", "Time Sheets", "Personnel", "N", "12"},
       {"Folder Name", "Period", "Document Type", "Category", "Payroll", "2025", "Time Sheets", "Personnel"}},
      {"UserList", {"ann", "Update", "2"}, {"User ID", "User Type", "ann", "Update"}},
      {"RejectList", {"Smith & Sons"}, {"Duplicate Label Name", "Smith & Sons"}},
  };
  for (const TCase& c : cases) {
    TListPrintout printout;
    printout.Rows = {c.Row};
    const std::string transcript = Print(c.Key, printout);
    // The search moves forward from the page number, so the texts must come in the given order.
    // Once one is missing, at stays npos and the ones after it fail as well.
    std::size_t at = transcript.find("Page: 1");
    for (const std::string& text : c.Expected) {
      at = transcript.find("\"" + text + "\"", at);
      EXPECT_NE(at, std::string::npos) << c.Key << ": " << text;
    }
    // Nothing but the heading line's spacer and the row's cells follow.
    EXPECT_EQ(Count(transcript, "text "), 3 + c.Expected.size() + 1) << c.Key << "\n" << transcript;
  }
}

// The printout of an empty grid serves as the expected value for a grid whose single row is not
// picked: both must give the same transcript, headings included.
TEST(ListPrintouts, AnEmptyGridOrNothingPickedPrintsTheHeadingsOnly) {
  TListPrintout printout;
  const std::string empty = Print("PeriodList", printout);
  printout.Rows = {{"2025", "Yes", "1"}};
  printout.Picked = {false};
  printout.PickedOnly = true;
  EXPECT_EQ(Print("PeriodList", printout), empty);
  EXPECT_NE(empty.find("\"Active\""), std::string::npos);
  EXPECT_EQ(empty.find("\"2025\""), std::string::npos);
  // Outside pick mode the unpicked row prints.
  printout.PickedOnly = false;
  EXPECT_NE(Print("PeriodList", printout).find("\"2025\""), std::string::npos);
}

TEST(ListPrintouts, PagesBreakWithTwoLinesLeftAndRepeatTheHeadings) {
  TListPrintout printout;
  // 100 rows make pages of 48, 48 and 4.
  for (int i = 0; i < 100; ++i) printout.Rows.push_back({"Period " + std::to_string(i), "Yes"});
  const std::string transcript = Print("PeriodList", printout);
  // Body lines of 11/72*1.2 inch from 1.489 to 10.5: 48 rows on a page.
  EXPECT_EQ(Count(transcript, "page "), 3u);
  // The quotes belong to the search, so the heading counts but cells such as "Period 48" do not.
  EXPECT_EQ(Count(transcript, "\"Period\""), 3u);
  const std::string page2 = From(transcript, "page 2");
  EXPECT_NE(page2.find("text 2.770 1.489 \"Period 48\""), std::string::npos) << page2;
  // Row 47 is the last on page 1: 1.489 + 47 * 0.1833 = 10.106. Row 48 would have its baseline at
  // 10.289, still above 10.5, but with fewer than two lines left it moves on.
  EXPECT_NE(transcript.find("text 2.770 10.106 \"Period 47\""), std::string::npos);
}

TEST(ListPrintouts, HeaderListsTakeTheirColumnsFromTheHeader) {
  // One section 200 pixels wide in a 400-pixel header.
  std::vector<TReportStop> search = HeaderStops({{"Folder", 200}}, 400, 10);
  // The last argument is the width in inches that the whole header stands for, so the same section
  // comes to 10 * 200 / 400 = 5 or 7.5 * 200 / 400 = 3.75.
  std::vector<TReportStop> boxes = HeaderStops({{"Box #", 200}}, 400, 7.5);
  ASSERT_EQ(search.size(), 1u);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(search[0].Position, 0.5);
  EXPECT_EQ(search[0].Width, 5);
  EXPECT_EQ(boxes[0].Width, 3.75);
  // The next stop starts 0.05 after the one before.
  std::vector<TReportStop> two = HeaderStops({{"A", 100}, {"B", 300}}, 400, 10);
  // The first stop starts at 0.5 and is 10 * 100 / 400 = 2.5 wide, so the second starts at 0.5 +
  // 2.5 + 0.05 = 3.05. The comparison is in float because such sums need not be exact in double.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FLOAT_EQ(static_cast<float>(two[1].Position), 3.05f);
  EXPECT_FLOAT_EQ(static_cast<float>(two[1].Width), 7.5f);
  // A header of width 0 gives no stops, as there is nothing to scale the sections by.
  EXPECT_TRUE(HeaderStops({{"A", 100}}, 0, 10).empty());
}

TEST(ListPrintouts, HeaderListCellsAreCutToTheirColumnAndFixedColumnsOverlap) {
  const std::string longText(60, 'x');  // 60 characters of 0.0764 inch
  TListPrintout printout;
  printout.Rows = {{longText, "Yes", "Z", "W"}};
  // The two sections fill just half of the header. Widths scale by HeaderWidth, not by the sum of
  // the sections, and the row's third and fourth cells have no section to print in.
  printout.Sections = {{"Name", 100}, {"Active", 100}};
  printout.HeaderWidth = 400;
  // 7.5 * 100 / 400 = 1.875 inch: 24 characters fit.
  const std::string boxes = Print("StorageBoxList", printout);
  EXPECT_NE(boxes.find("\"" + std::string(24, 'x') + "\""), std::string::npos) << boxes;
  EXPECT_NE(boxes.find("\"Name\""), std::string::npos);
  EXPECT_EQ(boxes.find("\"Z\""), std::string::npos) << "only the header's columns print";
  // 10 * 100 / 400 = 2.5 inch: 32 characters; the page lies landscape.
  const std::string search = Print("SearchList", printout);
  EXPECT_NE(search.find("\"" + std::string(32, 'x') + "\""), std::string::npos) << search;
  // 9.945 inches lies beyond the right edge of a portrait letter page, so this position is
  // possible in landscape only.
  EXPECT_NE(search.find("text 9.945 0.622 \"Page: 1\""), std::string::npos);
  // A fixed column prints the whole text.
  EXPECT_NE(Print("BoxLocationList", printout).find("\"" + longText + "\""), std::string::npos);
}

// The same printout goes to both lists, so the report key alone decides whether PickedOnly has an
// effect.
TEST(ListPrintouts, TheSearchListIgnoresPicksAndTheBoxListHonoursThem) {
  TListPrintout printout;
  printout.Rows = {{"Picked"}, {"Unpicked"}};
  printout.Picked = {true, false};
  printout.PickedOnly = true;
  printout.Sections = {{"Name", 100}};
  printout.HeaderWidth = 100;
  EXPECT_NE(Print("SearchList", printout).find("\"Unpicked\""), std::string::npos);
  const std::string boxes = Print("StorageBoxList", printout);
  EXPECT_NE(boxes.find("\"Picked\""), std::string::npos);
  EXPECT_EQ(boxes.find("\"Unpicked\""), std::string::npos);
}

TEST(ListPrintouts, SearchListPagesEndAtEightInches) {
  TListPrintout printout;
  for (int i = 0; i < 60; ++i) printout.Rows.push_back({"Row " + std::to_string(i)});
  printout.Sections = {{"Name", 100}};
  printout.HeaderWidth = 100;
  const std::string transcript = Print("SearchList", printout);
  // From 1.489 to 8: 35 rows on the first page.
  EXPECT_NE(From(transcript, "page 2").find("\"Row 35\""), std::string::npos);
  // Row 34 must still be on page 1. Row 35 would have its baseline at 1.489 + 35 * 0.1833 = 7.906,
  // above the 8 inch limit but with too little room left. This check means something only together
  // with the one before it, since a missing page 2 would satisfy it as well.
  EXPECT_EQ(From(transcript, "page 2").find("\"Row 34\""), std::string::npos);
}

}  // namespace
}  // namespace cartavelo
