// The reports over the records, on a small office: transcripts of the box
// contents report (a box with no folders, a destroyed box, comments across a
// page break), the history report with all boxes and with only those with a
// history, the destruction report over a range whose both ends count, the
// location, file folders, label names and folder contents reports, and the
// two-line fitting of long texts.
#include "app/output/reports/Reports.h"

#include <gtest/gtest.h>

#include "app/data/ShownDates.h"
#include "app/data/TStorageBox.h"
#include "app/output/reports/ReportGen.h"
#include "engine/lib/DateTime.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Shared by the fixture and the FitText test. Half the point size per character gives 11 / 72 / 2
// = 0.0764 inch at 11 points, the figure behind the column positions and cut lengths expected
// below.
report::TFixedFontMetrics Metrics;

std::size_t Count(const std::string& text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The transcript from the first line that holds `from` on, up to the line
// that holds `to` (excluded) when given.
std::string Between(const std::string& transcript, std::string_view from, std::string_view to = {}) {
  // The end is sought from the match of the first text onwards, so an earlier occurrence does not
  // cut the piece short. When it is not found, the piece runs to the end of the transcript. Both
  // ends are moved back to the start of their line: from "page 1" to "page 2" gives the whole
  // first page without the second page's command.
  const std::size_t at = transcript.find(from);
  if (at == std::string::npos) return "(missing " + std::string(from) + ")";
  const std::size_t start = transcript.rfind('\n', at) + 1;
  std::size_t end = to.empty() ? std::string::npos : transcript.find(to, at);
  if (end != std::string::npos) end = transcript.rfind('\n', end) + 1;
  return transcript.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The baselines of the text commands, in inches.
std::vector<double> Baselines(const std::string& transcript) {
  std::vector<double> ys;
  std::size_t at = 0;
  // A text command reads: text, x, y, quoted string. The 6 skips the newline and "text ", the next
  // space ends x, and stod reads y up to the space after it. For "text 0.520 1.333" that adds
  // 1.333.
  while ((at = transcript.find("\ntext ", at)) != std::string::npos) {
    at += 6;
    const std::size_t x = transcript.find(' ', at);
    ys.push_back(std::stod(transcript.substr(x + 1)));
  }
  return ys;
}

// Fixture with a small office in the tables: two boxes, both in location 1, and two folders, both
// in the first box. A test adds what it needs, builds a selection, and gets the report from Run as
// a transcript to search or compare.
class RecordReportsTest : public testing_support::FolderTablesTest {
 protected:
  RecordReportsTest() {
    // Dates in the reports print in this format, such as 01/15/2024; the expected texts depend on
    // it.
    State.ProgramDateFormat = "mm/dd/yyyy";
    AddLocation(1, "Basement");
    AddLocation(2, "Attic");
    AddPeriod(1, "2024");
    AddPeriod(2, "2025");
    AddCategory(1, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddDocType(2, "Payroll", 3, "Y", 1);
    AddLabel(1, "Acme");
    AddLabel(2, "Brill");
    AddLabel(3, "Cole");
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (1, 'Customers', 'Y')");
    // Runs after the three labels are added, since it puts into the category just the labels that
    // exist by then. Label names that a test adds later are not touched by it.
    Execute("UPDATE LabelName SET LabelCategoryID = 1");
    // Makes "Brill" inactive, which the label names report has to show as "No".
    Execute("UPDATE LabelName SET ActiveFlag = 'N' WHERE LabelID = 2");
    // two folders, one of them holding two label names; A-2 empty and
    // destroyed.
    Box1 = SaveBox("A-1", "Tax returns", EncodeDate(2024, 1, 15), EncodeDate(2031, 1, 15), 0, "Keep dry");
    // The store-until date, 03/01/2023, and the date of destruction, 04/02/2023, differ on
    // purpose: the tests of the destruction report can tell by which of them a box is chosen.
    Box2 = SaveBox("A-2", "Empty box", EncodeDate(2020, 3, 1), EncodeDate(2023, 3, 1), EncodeDate(2023, 4, 2), "");
    Folder1 = SaveFolder("Invoices 2024", 1, 1, 1, {1, 2}, Box1);
    // With one label name, this folder appears in the box reports as "Cole", not as "Single".
    Folder2 = SaveFolder("Single", 2, 2, 1, {3}, Box1);
  }

  // Saves through the record class and returns the ID that the record holds after Save. A
  // destroyed value of 0 stands for a box not destroyed, which then gets no name for who destroyed
  // it. The location is fixed at 1, so location 2 stays without boxes for the location report.
  std::int32_t SaveBox(std::string_view number, std::string_view desc, brisel::TDateTime created,
                       brisel::TDateTime until, brisel::TDateTime destroyed, std::string_view comments) {
    TStorageBoxRecClass box(Context());
    box.SetBoxNum(number);
    box.SetBoxDesc(desc);
    box.SetLocationID(1);
    box.SetCreateDate(created);
    box.SetShreadDate(until);
    box.SetCreatedBy("ann");
    box.SetDateShreaded(destroyed);
    if (destroyed > 0) box.SetShreadedBy("bob");
    box.SetComments(comments);
    EXPECT_TRUE(box.Save("tester"));
    return box.BoxID;
  }
  // Writes the history row straight into the table, between Append and Post. An in value of 0
  // leaves the check-in date and name unset, which is how a box still out is stored. IDs count up
  // from 1 within a test.
  void AddCheckOut(std::int32_t boxID, brisel::TDateTime out, brisel::TDateTime in, std::string_view comments) {
    brisel::TBriselTable& table = *Module->tblBoxControl;
    table.Append();
    table.FieldByName("ControlID")->SetAsInteger(++LastControlID);
    table.FieldByName("BoxID")->SetAsInteger(boxID);
    table.FieldByName("CheckOutDate")->SetAsDateTime(out);
    table.FieldByName("CheckedOutTo")->SetAsString("Carl");
    table.FieldByName("CheckedOutBy")->SetAsString("ann");
    if (in > 0) {
      table.FieldByName("CheckInDate")->SetAsDateTime(in);
      table.FieldByName("CheckedInBy")->SetAsString("bob");
    }
    table.FieldByName("Comments")->SetAsString(comments);
    table.Post();
  }

  // Produces one report with a generator of its own and returns its transcript. Exceptions are not
  // caught here: the tests for records that are gone rely on ERecNotFoundError reaching them,
  // whether it comes from SetReport or from Generate.
  std::string Run(std::string_view key, TReportSelection& selection, bool newPageEach = false,
                  std::string_view folderGroup = "") {
    TReportGen generator(Metrics);
    generator.SetReportKey(std::string(key));
    generator.HeaderInfo = {"12/14/2026", ""};
    generator.NewPageEach = newPageEach;
    generator.FolderGroup = std::string(folderGroup);
    SetReport(generator, Context(), selection);
    return report::Transcript(generator.Generate().value());
  }
  // Keeps the given order, which the box contents report follows. The row has to be loaded first,
  // because the display name, such as "A-1 (Tax returns)", is made from its fields.
  TReportSelection Boxes(std::initializer_list<std::int32_t> ids) {
    TReportSelection selection;
    for (const std::int32_t id : ids) {
      TStorageBoxRecClass box(Context());
      box.BoxID = id;
      box.LoadRow();
      selection.Add(box.GetDisplayName(), id);
    }
    return selection;
  }

  std::int32_t Box1 = 0, Box2 = 0, Folder1 = 0, Folder2 = 0;
  std::int32_t LastControlID = 0;
};

TEST_F(RecordReportsTest, BoxContentsTranscript) {
  TReportSelection selection = Boxes({Box1, Box2});
  // The four parts of the report are switched on one by one; the tests that follow turn on just
  // those they look at.
  selection.PrintLocation = selection.PrintDates = selection.PrintComments = selection.PrintContents = true;
  const std::string transcript = Run("StorageBoxContents", selection);
  // Compares from the first box's name to the end, so the page header is left out and nothing may
  // follow the last line. The second column's text starts at 1.25 + 13 * 0.0764 + 0.02 = 2.263,
  // the 0.02 being the inset of a text from its column's edge. "Cole" comes before "Invoices 2024"
  // although it was saved later: the list is sorted by the name shown.
  EXPECT_EQ(Between(transcript, "\"A-1 (Tax returns)\""),
            "text 0.520 1.333 \"A-1 (Tax returns)\"\n"
            "font \"Times New Roman\" 11 -\n"
            "text 0.770 1.556 \"Box Location:\"\n"
            "text 1.770 1.556 \"Basement\"\n"
            "text 0.770 1.739 \"Stored On:\"\n"
            "text 1.770 1.739 \"01/15/2024\"\n"
            "text 3.520 1.739 \"Store Until:\"\n"
            "text 4.570 1.739 \"01/15/2031\"\n"
            "text 0.770 1.922 \"Created By:\"\n"
            "text 1.770 1.922 \"ann\"\n"
            "text 0.770 2.106 \"Comments:\"\n"
            "text 1.000 2.289 \"Keep dry\"\n"
            "font \"Times New Roman\" 11 u\n"
            "text 0.770 2.656 \"CONTENTS\"\n"
            "font \"Times New Roman\" 11 -\n"
            // a folder of one label name is shown by it; the second column
            // starts 1.25 + the widest name ("Invoices 2024")
            "text 0.770 2.889 \"Cole\"\n"
            "text 2.263 2.889 \"2025 Payroll\"\n"
            "text 0.770 3.072 \"Invoices 2024\"\n"
            "text 2.263 3.072 \"2024 Invoices (Contains)\"\n"
            "text 1.270 3.256 \"Acme\"\n"
            "text 1.270 3.439 \"Brill\"\n"
            // the empty line after the list and the one between boxes
            "font \"Times New Roman\" 12 b\n"
            "text 0.520 4.000 \"A-2 (Empty box)\"\n"
            "font \"Times New Roman\" 11 -\n"
            "text 0.770 4.222 \"Box Location:\"\n"
            "text 1.770 4.222 \"Basement\"\n"
            "text 0.770 4.406 \"Stored On:\"\n"
            "text 1.770 4.406 \"03/01/2020\"\n"
            "text 3.520 4.406 \"Store Until:\"\n"
            "text 4.570 4.406 \"03/01/2023\"\n"
            "text 0.770 4.589 \"Created By:\"\n"
            "text 1.770 4.589 \"ann\"\n"
            "text 3.520 4.589 \"Destroyed On:\"\n"
            "text 4.570 4.589 \"04/02/2023\"\n"
            "text 3.520 4.772 \"Destroyed By:\"\n"
            "text 4.570 4.772 \"bob\"\n"
            "text 0.770 4.956 \"Comments:\"\n"
            "text 1.000 5.139 \"<None>\"\n"
            // a box with no folders: "CONTENTS" and nothing under it
            "font \"Times New Roman\" 11 u\n"
            "text 0.770 5.506 \"CONTENTS\"\n");
}

TEST_F(RecordReportsTest, BoxContentsInNewPageModeNamesEachBoxInTheSubtitle) {
  TReportSelection selection = Boxes({Box1, Box2});
  selection.PrintContents = true;
  const std::string transcript = Run("StorageBoxContents", selection, true);
  // Two short boxes would fit on one page, so the second page can come from the new-page mode
  // alone.
  EXPECT_EQ(Count(transcript, "page "), 2u);
  EXPECT_NE(Between(transcript, "page 1", "page 2").find("\"A-1 (Tax returns)\""), std::string::npos);
  EXPECT_NE(Between(transcript, "page 2").find("\"A-2 (Empty box)\""), std::string::npos);
  // The subtitle is the only place the box is named.
  EXPECT_EQ(Count(transcript, "(Tax returns)"), 1u);
}

TEST_F(RecordReportsTest, CommentsAcrossAPageBreakContinueUnderTheirHeading) {
  std::string comments;
  // 70 lines of 0.1833 inch need 12.8 inches, more than a page holds, so a break within the
  // comments is certain. The number in each line shows whether one was lost or printed twice at
  // the break.
  for (int i = 0; i < 70; ++i) comments += "Line " + std::to_string(i) + "\n";
  const std::int32_t box = SaveBox("C-1", "Long", EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1), 0, comments);
  TReportSelection selection = Boxes({box});
  selection.PrintComments = selection.PrintContents = true;
  const std::string transcript = Run("StorageBoxContents", selection);
  const std::string page2 = Between(transcript, "page 2");
  EXPECT_NE(page2.find("\"C-1 (Long) - Continued\""), std::string::npos) << page2;
  EXPECT_NE(page2.find("\"Comments - Continued:\""), std::string::npos);
  // Every line printed once, none below the body area.
  for (int i = 0; i < 70; ++i) EXPECT_EQ(Count(transcript, "\"Line " + std::to_string(i) + "\""), 1u) << i;
  // 10.5 inches is the lower end of the body area on a portrait page.
  for (const double y : Baselines(transcript)) EXPECT_LE(y, 10.5);
}

TEST_F(RecordReportsTest, CommentsEndingAtThePageEndLeaveNoEmptyContinuedHeading) {
  // Just enough lines to fill the first page: the last one ends with fewer
  // than two lines left.
  for (int lines = 40; lines < 52; ++lines) {
    // The range from 40 to 51 lines spans the point where the first page is just full, so the test
    // need not know the exact count at which the break falls.
    std::string comments;
    for (int i = 0; i < lines; ++i) comments += "L" + std::to_string(i) + "\n";
    // Drops the last newline, so the comments end with a line of text and not with an empty one
    // that could itself move to the next page.
    comments.pop_back();
    const std::int32_t box =
        SaveBox("D-" + std::to_string(lines), "Fill", EncodeDate(2024, 1, 1), EncodeDate(2025, 1, 1), 0, comments);
    TReportSelection selection = Boxes({box});
    selection.PrintComments = true;
    const std::string transcript = Run("StorageBoxContents", selection);
    const std::size_t headings = Count(transcript, "\"Comments - Continued:\"");
    const std::size_t pages = Count(transcript, "page ");
    // One page needs no such heading and two pages need exactly one. A heading printed after the
    // last line had already gone out would leave a page with nothing under it, which the next
    // check looks for.
    EXPECT_EQ(headings, pages - 1) << lines;
    // With the comments as the one part printed, a quoted text that starts with L after the
    // heading is one of the comment lines.
    if (headings > 0) {
      EXPECT_NE(Between(transcript, "\"Comments - Continued:\"").find("\"L"), std::string::npos) << lines;
    }
  }
}

TEST_F(RecordReportsTest, BoxContentsOfFoldersWithoutNamesAndOfEmptyBoxesBetweenFullOnes) {
  // a folder with no label names, shown by its description, and a
  // second whose description differs only in case (the first stands for
  // both); a folder whose only label name is gone; one of two label names of
  // which one is gone. The empty A-2 sits between.
  AddLabel(4, "Dunn");
  AddLabel(5, "Eve");
  const std::int32_t box3 = SaveBox("A-3", "Mixed", EncodeDate(2024, 6, 1), EncodeDate(2031, 6, 1), 0, "");
  SaveFolder("Loose papers", 1, 1, 1, {}, box3);
  SaveFolder("LOOSE PAPERS", 1, 1, 1, {}, box3);
  SaveFolder("Gone name", 2, 1, 1, {4}, box3);
  SaveFolder("Pair", 1, 2, 1, {5, 4}, box3);
  // Deleted after the folders are saved, so they still refer to label 4. That is what makes "<No
  // Label Name>" appear, both as a folder's own name and inside "Pair".
  Execute("DELETE FROM LabelName WHERE LabelID = 4");
  // Neither in ID order nor by number: the boxes must come out as selected, A-3, A-2, A-1.
  TReportSelection selection = Boxes({box3, Box2, Box1});
  selection.PrintContents = true;
  const std::string transcript = Run("StorageBoxContents", selection);
  // Four folders were saved in A-3 but three are listed, as "LOOSE PAPERS" falls together with
  // "Loose papers". The second column is worked out per box: here the widest name has 15
  // characters, 1.25 + 15 * 0.0764 + 0.02 = 2.416, while A-1 further down is back at 2.263.
  EXPECT_EQ(Between(transcript, "\"A-3 (Mixed)\""),
            "text 0.520 1.333 \"A-3 (Mixed)\"\n"
            "font \"Times New Roman\" 11 u\n"
            "text 0.770 1.556 \"CONTENTS\"\n"
            "font \"Times New Roman\" 11 -\n"
            "text 0.770 1.789 \"<No Label Name>\"\n"
            "text 2.416 1.789 \"2025 Invoices\"\n"
            "text 0.770 1.972 \"Loose papers\"\n"
            "text 2.416 1.972 \"2024 Invoices\"\n"
            "text 0.770 2.156 \"Pair\"\n"
            "text 2.416 2.156 \"2024 Payroll (Contains)\"\n"
            // the gone name sorts first, as an empty one
            "text 1.270 2.339 \"<No Label Name>\"\n"
            "text 1.270 2.522 \"Eve\"\n"
            "font \"Times New Roman\" 12 b\n"
            "text 0.520 3.083 \"A-2 (Empty box)\"\n"
            "font \"Times New Roman\" 11 u\n"
            "text 0.770 3.306 \"CONTENTS\"\n"
            "font \"Times New Roman\" 12 b\n"
            "text 0.520 3.917 \"A-1 (Tax returns)\"\n"
            "font \"Times New Roman\" 11 u\n"
            "text 0.770 4.139 \"CONTENTS\"\n"
            "font \"Times New Roman\" 11 -\n"
            "text 0.770 4.372 \"Cole\"\n"
            "text 2.263 4.372 \"2025 Payroll\"\n"
            "text 0.770 4.556 \"Invoices 2024\"\n"
            "text 2.263 4.556 \"2024 Invoices (Contains)\"\n"
            "text 1.270 4.739 \"Acme\"\n"
            "text 1.270 4.922 \"Brill\"\n");
}

TEST_F(RecordReportsTest, HistoryWithAllBoxesAndWithHistoryOnly) {
  AddCheckOut(Box1, EncodeDate(2024, 2, 1), EncodeDate(2024, 2, 9), "For the audit");
  // Still out and without comments: this row gives the "<None>" and no check-in name.
  AddCheckOut(Box1, EncodeDate(2024, 5, 1), 0, "");
  struct TCase {
    bool All;
    bool ShowsEmptyBox;
  } cases[] = {{true, true}, {false, false}};
  for (const TCase& c : cases) {
    // The box without a history is selected first, so leaving it out has to move A-1 up to the
    // first position, which the last check of the loop tests.
    TReportSelection selection = Boxes({Box2, Box1});
    selection.IncludeAllBoxes = c.All;
    const std::string transcript = Run("StorageBoxHistory", selection);
    EXPECT_EQ(transcript.find("\"A-2 (Empty box)\"") != std::string::npos, c.ShowsEmptyBox) << transcript;
    // The newest check-out first; one still out has no check-in.
    const std::string box1 = Between(transcript, "\"A-1 (Tax returns)\"");
    EXPECT_LT(box1.find("\"05/01/2024\""), box1.find("\"02/01/2024\""));
    EXPECT_NE(box1.find("text 0.770"), std::string::npos);
    EXPECT_NE(box1.find("\"Comments: \""), std::string::npos);
    EXPECT_NE(box1.find("\"<None>\""), std::string::npos);
    EXPECT_NE(box1.find("\"For the audit\""), std::string::npos);
    // "bob" checked in one of the two, so a second occurrence would mean that the box still out
    // shows a check-in. A-1 is last in the selection, so the piece searched holds no other box.
    EXPECT_EQ(Count(box1, "\"bob\""), 1u);
    // Only the boxes with a history: no title, no blank line for the others.
    if (!c.All) {
      EXPECT_NE(transcript.find("text 0.770 1.556 \"A-1 (Tax returns)\""), std::string::npos) << transcript;
    }
  }
}

// The range applies to the store-until date. The second case, 03/02/2023 to 01/14/2031, starts a
// day after one box's date and ends a day before the other's and finds neither, although A-2 was
// destroyed within it on 04/02/2023. The third case is a range of a single day.
TEST_F(RecordReportsTest, DestructionReportTakesBothEndsOfItsRange) {
  // Destroy dates of the boxes: 01/15/2031 and 03/01/2023.
  struct TCase {
    brisel::TDateTime From, To;
    std::vector<std::string> Expected;
  } cases[] = {
      {EncodeDate(2023, 3, 1), EncodeDate(2031, 1, 15), {"Empty box", "Tax returns"}},
      {EncodeDate(2023, 3, 2), EncodeDate(2031, 1, 14), {}},
      {EncodeDate(2031, 1, 15), EncodeDate(2031, 1, 15), {"Tax returns"}},
  };
  for (const TCase& c : cases) {
    TReportSelection selection;
    selection.FromDate = c.From;
    selection.ToDate = c.To;
    // The boxes are looked up separately with the same dates; the dates in the selection supply
    // the "From ... to ..." line.
    selection.Boxes = ListBoxesByDestroyDate(Context(), c.From, c.To);
    selection.PrintContents = true;
    const std::string transcript = Run("StorageBoxDestroy", selection);
    EXPECT_NE(transcript.find("\"From " + ShownDate(State, c.From) + " to " + ShownDate(State, c.To) + "\""),
              std::string::npos);
    // The search goes on from the last match, so the boxes must come in the order of their dates:
    // 2023 before 2031.
    std::size_t at = 0;
    for (const std::string& desc : c.Expected) {
      at = transcript.find("\"" + desc + "\"", at);
      EXPECT_NE(at, std::string::npos) << desc << "\n" << transcript;
    }
    // One "CONTENTS" per box printed, so the empty range must show none.
    EXPECT_EQ(Count(transcript, "\"CONTENTS\""), c.Expected.size());
  }
}

TEST_F(RecordReportsTest, DestructionReportInNewPageModeNamesBoxesInTheSubtitle) {
  TReportSelection selection;
  selection.FromDate = EncodeDate(2000, 1, 1);
  selection.ToDate = EncodeDate(2040, 1, 1);
  selection.Boxes = ListBoxesByDestroyDate(Context(), selection.FromDate, selection.ToDate);
  const std::string transcript = Run("StorageBoxDestroy", selection, true);
  EXPECT_EQ(Count(transcript, "page "), 2u);
  // A-2 takes the first page because its date, 2023, is earlier than the 2031 of A-1, although it
  // was saved second.
  EXPECT_NE(Between(transcript, "page 1", "page 2").find("\"A-2 (Empty box)\""), std::string::npos);
  EXPECT_NE(Between(transcript, "page 2").find("\"A-1 (Tax returns)\""), std::string::npos);
  // The column headings are left out in this mode, where the subtitle names the box.
  EXPECT_EQ(transcript.find("\"Box #\""), std::string::npos);
  // With no boxes the first subtitle is empty.
  TReportSelection none;
  // A selection without boxes still gives one page and must not fail on looking for a first box to
  // name.
  EXPECT_EQ(Count(Run("StorageBoxDestroy", none, true), "page "), 1u);
}

// A long name printed over the location and date columns.
TEST_F(RecordReportsTest, DestructionReportCutsEachTextToItsColumn) {
  // The date in 2032 lies outside those of the fixture's boxes, so the range below finds this box
  // alone and it prints on the first row.
  SaveBox("A-3", std::string(50, 'n'), EncodeDate(2024, 1, 15), EncodeDate(2032, 6, 1), 0, "");
  TReportSelection selection;
  selection.FromDate = EncodeDate(2032, 1, 1);
  selection.ToDate = EncodeDate(2032, 12, 31);
  selection.Boxes = ListBoxesByDestroyDate(Context(), selection.FromDate, selection.ToDate);
  const std::string transcript = Run("StorageBoxDestroy", selection);
  // The name's column is 2.5 inches from 1.5, text 0.02 inch inside either
  // edge: 32 characters of 11 points (0.0764 inch) fit, the 33rd would not.
  EXPECT_NE(transcript.find("text 1.520 1.756 \"" + std::string(32, 'n') + "\""), std::string::npos) << transcript;
  // The next column starts where the name's column ends, 1.5 + 2.5 = 4.0, plus the inset of 0.02.
  EXPECT_NE(transcript.find("text 4.020 1.756 \"Basement\""), std::string::npos) << transcript;
}

TEST_F(RecordReportsTest, LocationReportListsBoxesAndNoneForAnEmptyLocation) {
  TReportSelection selection;
  selection.Add("Basement", 1);
  selection.Add("Attic", 2);
  const std::string transcript = Run("StorageBoxLocation", selection);
  // Both boxes are in the first location, so they must appear before "Attic", and what follows
  // "Attic" must be "<None>".
  const std::string basement = Between(transcript, "\"Basement\"", "\"Attic\"");
  EXPECT_LT(basement.find("\"A-1\""), basement.find("\"A-2\""));
  EXPECT_NE(basement.find("\"Tax returns\""), std::string::npos);
  EXPECT_NE(Between(transcript, "\"Attic\"").find("\"<None>\""), std::string::npos);
}

// The group decides which folders are listed and which headings are needed. Category 1 covers both
// folders, document type 2 just "Cole", and period 1 just "Invoices 2024"; the field grouped by
// has no column of its own.
TEST_F(RecordReportsTest, FileFoldersByGroupAndLabelNames) {
  struct TCase {
    std::string Group;
    std::int32_t ID;
    std::vector<std::string> Expected;
  } cases[] = {
      {"C", 1, {"Folder Period", "Document Type", "Cole", "2025", "Payroll", "Invoices 2024", "2024", "Invoices"}},
      {"T", 2, {"Folder Period", "Document Category", "Cole", "2025", "Finance"}},
      {"P", 1, {"Document Type", "Document Category", "Invoices 2024", "Invoices", "Finance"}},
  };
  for (const TCase& c : cases) {
    TReportSelection selection;
    selection.Add("Group", c.ID);
    const std::string transcript = Run("FileFolders", selection, false, c.Group);
    std::size_t at = transcript.find("Page: 1");
    for (const std::string& text : c.Expected) {
      // After a miss the search starts again from the top, so one missing text does not make the
      // texts after it fail too.
      at = transcript.find("\"" + text + "\"", at == std::string::npos ? 0 : at);
      EXPECT_NE(at, std::string::npos) << c.Group << ": " << text << "\n" << transcript;
    }
  }
  TReportSelection categories;
  categories.Add("Customers", 1);
  const std::string names = Run("LabelNames", categories);
  // The two commands must follow each other directly: right after the name comes the text at
  // 5.220, with no change of font between them.
  EXPECT_NE(names.find("\"Acme\"\ntext 5.220"), std::string::npos) << names;
  EXPECT_NE(Between(names, "\"Brill\"").find("\"No\""), std::string::npos);
}

TEST_F(RecordReportsTest, FolderContentsBreaksPagesInsideALongFolder) {
  std::vector<std::int32_t> labels;
  // IDs from 100 on keep clear of the fixture's labels 1 to 3. 80 names of 0.1833 inch need 14.7
  // inches, so the folder cannot end on its first page.
  for (int i = 0; i < 80; ++i) {
    AddLabel(100 + i, "Name " + std::to_string(i));
    labels.push_back(100 + i);
  }
  const std::int32_t folder = SaveFolder("Many", 1, 1, 1, labels);
  TReportSelection selection;
  selection.Add("Many", folder);
  // A second folder after the long one shows that the report goes on normally once the continued
  // page is done.
  selection.Add("Invoices 2024", Folder1);
  const std::string transcript = Run("FolderContents", selection);
  for (const double y : Baselines(transcript)) EXPECT_LE(y, 10.5);
  for (int i = 0; i < 80; ++i) EXPECT_EQ(Count(transcript, "\"Name " + std::to_string(i) + "\""), 1u) << i;
  EXPECT_NE(Between(transcript, "page 2").find("\"Many - Continued\""), std::string::npos);
  EXPECT_NE(Between(transcript, "\"Invoices 2024\"").find("\"Brill\""), std::string::npos);
}

// No folder has the ID 9999. The report has to end with the error instead of returning a
// transcript without that folder.
TEST_F(RecordReportsTest, AFolderGoneMeanwhileEndsTheReport) {
  TReportSelection selection;
  selection.Add("Gone", 9999);
  EXPECT_THROW(Run("FolderContents", selection), ERecNotFoundError);
}

TEST_F(RecordReportsTest, ABoxGoneMeanwhileEndsTheBoxContentsReport) {
  // Gone first, or second where new-page mode names it in the first page's
  // step to the next.
  for (const bool newPageEach : {false, true}) {
    for (const bool goneFirst : {true, false}) {
      TReportSelection selection = Boxes({Box1});
      if (goneFirst) {
        // Strings and IDs are parallel lists, and Add puts a new entry at the end, so an entry at
        // the front has to go into both by hand.
        selection.Strings.insert(selection.Strings.begin(), "Gone");
        selection.IDs.insert(selection.IDs.begin(), 9999);
      } else {
        selection.Add("Gone", 9999);
      }
      selection.PrintContents = true;
      EXPECT_THROW(Run("StorageBoxContents", selection, newPageEach), ERecNotFoundError) << newPageEach << goneFirst;
    }
  }
}

TEST(FitText, BreaksAtSpacesAndMovesWholeWords) {
  report::TReportWriter writer(Metrics);
  // Has to come before FitText, which measures with the writer's font. 19 characters of 45.83
  // pixels take 871 of the 876 pixels, 20 would take 917.
  writer.SetFont("Times New Roman", 11);  // 0.0764 inch a character
  // A stop of 1.5 inch holds (1.5 - 0.04) * 600 = 876 pixels: 19 characters.
  struct TCase {
    std::string Text, Fitted, Rest;
  } cases[] = {
      {"Fits in the column", "Fits in the column", ""},
      {"Accounts Receivables", "Accounts", "Receivables"},
      {"Nineteen characters", "Nineteen characters", ""},
      {"Supercalifragilisticexpialidocious", "", "Supercalifragilisticexpialidocious"},
      {"Supercalifragilisticexpialidocious and more", "Supercalifragilisticexpialidocious", "and more"},
      {"", "", ""},
  };
  // "Accounts Receivables" has 20 characters and breaks at the space, which belongs to neither
  // part. A word too long by itself moves to the second line whole and leaves the first empty;
  // when more words follow, it stays on the first line uncut and the others move.
  for (const TCase& c : cases) {
    const TFittedText fitted = FitText(writer, c.Text, 1.5);
    EXPECT_EQ(fitted.Text, c.Fitted) << c.Text;
    EXPECT_EQ(fitted.Rest, c.Rest) << c.Text;
  }
}

}  // namespace
}  // namespace cartavelo
