#include "app/output/transfer/ImportAnswer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/TLabelName.h"
#include "app/output/transfer/ImportData.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "tests/app/data/RecTestSupport.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using testing_support::TRecordTablesTest;

// The answer a plug-in gives for these label-name values (db_id 1 is the
// label name's position in table LabelName).
std::string Answer(const std::vector<std::string>& names, const std::string& id = "1") {
  std::string answer = "<?xml version=\"1.0\"?>\r\n<transfer transfertype=\"Import\">\r\n  <data_records>\r\n";
  for (const std::string& name : names) {
    answer += "    <data_record>\r\n";
    answer += name.empty() ? "      <field db_id=\"" + id + "\"/>\r\n"
                           : "      <field db_id=\"" + id + "\">" + name + "</field>\r\n";
    answer += "    </data_record>\r\n";
  }
  return answer + "  </data_records>\r\n</transfer>\r\n";
}

class ImportAnswerTest : public TRecordTablesTest {
 protected:
  ImportAnswerTest() {
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    AddLabel(1, "Acme");
  }
  ~ImportAnswerTest() override { ReleaseWorkstationSlot(*Module); }

  void AddLabel(std::int32_t id, const std::string& name) {
    TBriselTable& labels = *Module->tblLabelName;
    labels.Append();
    labels.FieldByName("LabelID")->SetAsInteger(id);
    labels.FieldByName("LabelName")->SetAsString(name);
    labels.FieldByName("LabelCategoryID")->SetAsInteger(0);
    labels.FieldByName("ActiveFlag")->SetAsString("Y");
    labels.Post();
  }

  // Name -> category of every row.
  std::map<std::string, std::int32_t> Labels() {
    std::map<std::string, std::int32_t> rows;
    TBriselTable& labels = *Module->tblLabelName;
    labels.Refresh();
    for (labels.First(); !labels.Eof(); labels.Next())
      rows[labels.FieldByName("LabelName")->AsString()] = labels.FieldByName("LabelCategoryID")->AsInteger();
    return rows;
  }

  bool Store(const std::string& answer, TImportRun& run) {
    const std::vector<TImportFieldClass> fields = {{"Label Name", "LabelName", 1, 50, 1}};
    return StoreImportAnswer(Context(), answer, fields, run);
  }
};

TEST_F(ImportAnswerTest, StoresNewNamesAndListsTheOnesInUse) {
  TImportRun run;
  run.CategoryID = 7;
  ASSERT_TRUE(
      Store(Answer({"Baker &amp; Sons", "ACME", "\"Quoted \"\"Name\"\"\"", "Baker &amp; sons", " Spaced"}), run))
      << run.Error;
  EXPECT_EQ(run.Error, "");
  EXPECT_EQ(run.Stored, 3);
  EXPECT_EQ(run.Duplicates, (std::vector<std::string>{"ACME", "Baker & sons"}));
  EXPECT_EQ(Labels(), (std::map<std::string, std::int32_t>{
                          {"Acme", 0}, {"Baker & Sons", 7}, {"Quoted \"Name\"", 7}, {" Spaced", 7}}));
  EXPECT_FALSE(Module->CartaveloDB->InTransaction());
  EXPECT_TRUE(Ui.Messages.empty());

  TImportRun none;
  EXPECT_TRUE(Store("<transfer transfertype=\"Import\"/>", none));
  EXPECT_EQ(none.Stored, 0);
}

// The stored names take consecutive IDs from the next one on (a name in use
// takes none), and the next label saved after the import follows the last
// of them; an import that fails leaves the next ID where it was.
TEST_F(ImportAnswerTest, StoredNamesTakeConsecutiveIDsAndTheNextLabelFollows) {
  TImportRun failed;
  EXPECT_FALSE(Store(Answer({"First", std::string(51, 'x')}), failed));
  TImportRun run;
  ASSERT_TRUE(Store(Answer({"Baker", "ACME", "Carter", "Dunn"}), run)) << run.Error;
  TImportRun again;
  ASSERT_TRUE(Store(Answer({"Evans"}), again)) << again.Error;
  TLabelNameRecClass label(Context());
  label.SetLabelName("Fisher");
  ASSERT_TRUE(label.Save("tester"));
  std::map<std::string, std::int32_t> ids;
  TBriselTable& labels = *Module->tblLabelName;
  labels.Refresh();
  for (labels.First(); !labels.Eof(); labels.Next())
    ids[labels.FieldByName("LabelName")->AsString()] = labels.FieldByName("LabelID")->AsInteger();
  EXPECT_EQ(ids, (std::map<std::string, std::int32_t>{
                     {"Acme", 1}, {"Baker", 2}, {"Carter", 3}, {"Dunn", 4}, {"Evans", 5}, {"Fisher", 6}}));
}

// Whatever stops an import, none of its rows stays and the run says why.
TEST_F(ImportAnswerTest, AnyFailureLeavesNoRow) {
  struct TCase {
    std::string Answer;
    std::string Error;
  };
  const std::string tooLong(51, 'x');
  std::string accents;  // twenty characters of two bytes each
  for (int i = 0; i < 20; ++i) accents += "\xC3\xA9";
  const TCase cases[] = {
      {Answer({"First", "Second", tooLong, "Fourth"}), "An error was found in data record 3 - The value " + tooLong +
                                                           " is too long: Label Name holds at most 50 bytes."},
      {Answer({"First", "Second"}, "5"),
       "An error was found in data record 1 - The field 5 was not part of the import request."},
      {Answer({"First", "Second"}).substr(0, 200), "The import answer is not complete: "},
      // A message shows a value cut to a readable length, however long the
      // line of the file was.
      {Answer({std::string(10 << 20, 'y')}), "An error was found in data record 1 - The value " + std::string(60, 'y') +
                                                 "... is too long: Label Name holds at most 50 bytes."},
      {Answer({accents + std::string(70, 'y')}), "An error was found in data record 1 - The value " + accents +
                                                     std::string(40, 'y') +
                                                     "... is too long: Label Name holds at most 50 bytes: 30 of the "
                                                     "90 characters of this value."},
      // Bytes that are not UTF-8 text, as an answer may carry them, are
      // never stored.
      {Answer({"First", "Caf<?byte E9?>"}),
       "An error was found in data record 2 - The value of Label Name is not UTF-8 text or holds a NUL character."},
      {Answer({"Al<?byte 00?>pha"}),
       "An error was found in data record 1 - The value of Label Name is not UTF-8 text or holds a NUL character."},
      // A broken answer is placed by its record and field, not by a line of
      // the document.
      {Answer({"First", "Sec\x01ond"}),
       "The import answer is not complete: not well-formed (invalid token) in data record 2, field Label Name."},
  };
  for (const TCase& c : cases) {
    Ui.Messages.clear();
    TImportRun run;
    EXPECT_FALSE(Store(c.Answer, run));
    EXPECT_EQ(run.Error.substr(0, c.Error.size()), c.Error);
    EXPECT_EQ(run.Stored, 0);
    EXPECT_EQ(Labels(), (std::map<std::string, std::int32_t>{{"Acme", 0}})) << c.Error;
    EXPECT_FALSE(Module->CartaveloDB->InTransaction());
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Inventory information Import");
    EXPECT_EQ(Ui.Messages[0].Text, run.Error);
  }
}

// A column's size counts the bytes of its UTF-8: a value that fits them is
// stored whole whatever its characters, one that does not is refused with
// how much fits, in bytes and in its own characters, and never cut.
TEST_F(ImportAnswerTest, LengthsAreBytesAndTheRefusalSaysHowManyCharactersFit) {
  const auto times = [](int count, const std::string& text) {
    std::string all;
    for (int i = 0; i < count; ++i) all += text;
    return all;
  };
  const std::string acute = "\xC3\xA9", nihon = "\xE6\x97\xA5", grin = "\xF0\x9F\x98\x80";
  const struct {
    std::string Value;
    std::string Why;  // empty: stored whole
  } cases[] = {
      {std::string(50, 'a'), ""},
      {std::string(60, 'a'), "Label Name holds at most 50 bytes"},
      {times(25, acute), ""},
      {times(50, acute), "Label Name holds at most 50 bytes: 25 of the 50 characters of this value"},
      {times(16, nihon) + "ab", ""},
      {times(17, nihon), "Label Name holds at most 50 bytes: 16 of the 17 characters of this value"},
      {times(12, grin) + "ab", ""},
      {times(13, grin), "Label Name holds at most 50 bytes: 12 of the 13 characters of this value"},
      {std::string(49, 'a') + acute, "Label Name holds at most 50 bytes: 49 of the 50 characters of this value"},
      {"e\xCC\x81" + times(24, acute), "Label Name holds at most 50 bytes: 25 of the 26 characters of this value"},
  };
  for (const auto& c : cases) {
    Ui.Messages.clear();
    TImportRun run;
    const bool stored = Store(Answer({c.Value}), run);
    if (c.Why.empty()) {
      ASSERT_TRUE(stored) << run.Error;
      EXPECT_EQ(Labels().count(c.Value), 1u) << c.Value;
      continue;
    }
    EXPECT_FALSE(stored);
    EXPECT_EQ(run.Error, "An error was found in data record 1 - The value " + c.Value + " is too long: " + c.Why + ".");
  }
}

// Each import checks its names against the column as the table has it
// then: another copy of the program gave the column another size between
// two imports, while this one had the table closed. A narrower column
// refuses a name that the import's fields (listed before the change) let
// through, and that refusal on row 50,000 undoes the whole import, as any
// failure does, its IDs with it; a wider one, with the fields listed anew,
// takes names the old size refused, under IDs that the next label follows.
TEST_F(ImportAnswerTest, AColumnResizedByAnotherProgramBetweenTwoImportsRulesTheSecond) {
  const struct {
    int Size;
    bool FieldsListedAnew;
    int Rows;
    std::string Error;  // empty: every row stored
  } cases[] = {
      {40, false, 50'000,
       "An error was found in data record 50000 - The Label Name record was not saved: Label Name holds at most 40 "
       "bytes."},
      {60, true, 5'000, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    const std::vector<TImportFieldClass> listedBefore = LoadImportFields(Context());
    TImportRun first;
    ASSERT_TRUE(StoreImportAnswer(Context(), Answer({"First " + std::to_string(c.Size)}), listedBefore, first))
        << first.Error;
    const std::size_t rowsBefore = Labels().size();

    OpenTables(*Module, amClosed);
    ASSERT_EQ(
        testing_support::RunInOtherProgram(DataFolder, "alter table LabelName redefine column LabelName varchar(" +
                                                           std::to_string(c.Size) + ") description 'Label Name'"),
        0);
    OpenTables(*Module, amShared);

    // Every name but the last fits both sizes; the last is one byte longer
    // than the new size or exactly as long.
    std::vector<std::string> names;
    for (int row = 1; row < c.Rows; ++row) names.push_back(std::to_string(c.Size) + " Name " + std::to_string(row));
    names.push_back(std::string(c.Error.empty() ? c.Size : c.Size + 1, 'x'));
    TImportRun run;
    const bool stored = StoreImportAnswer(Context(), Answer(names),
                                          c.FieldsListedAnew ? LoadImportFields(Context()) : listedBefore, run);
    EXPECT_EQ(run.Error, c.Error);
    const std::map<std::string, std::int32_t> rows = Labels();
    if (c.Error.empty()) {
      EXPECT_TRUE(stored);
      EXPECT_EQ(run.Stored, c.Rows);
      EXPECT_EQ(rows.size(), rowsBefore + names.size());
      EXPECT_EQ(rows.count(names.back()), 1u);
    } else {
      EXPECT_FALSE(stored);
      EXPECT_EQ(run.Stored, 0);
      EXPECT_EQ(rows.size(), rowsBefore);
    }
    TLabelNameRecClass next(Context());
    next.SetLabelName("Next " + std::to_string(c.Size));
    ASSERT_TRUE(next.Save("tester"));
    EXPECT_EQ(next.LabelID, static_cast<std::int32_t>(rows.size()) + 1) << "the next ID follows the last row";
  }
}

// Each answer as the plug-ins write it, whose records the reader leaves to
// the scanner, and the same answer with a comment before its records, which
// the reader reads whole: both store the same rows under the same IDs, list
// the same names in use and refuse the same records with the same message.
TEST_F(ImportAnswerTest, ScannedRecordsAreStoredAsTheReaderStoresThem) {
  struct TOutcome {
    bool Completed = false;
    std::int32_t Stored = 0;
    std::vector<std::string> Duplicates;
    std::string Error;
    std::vector<std::string> Rows;  // each new row: its ID after the first new one, name and category
  };
  // Imports the answer under category 3, then takes its rows out again.
  const auto import = [&](const std::string& answer) {
    Ui.Messages.clear();
    TOutcome outcome;
    TImportRun run;
    run.CategoryID = 3;
    outcome.Completed = Store(answer, run);
    outcome.Stored = run.Stored;
    outcome.Duplicates = run.Duplicates;
    outcome.Error = run.Error;
    TBriselTable& labels = *Module->tblLabelName;
    labels.Refresh();
    std::int32_t first = 0;
    for (labels.First(); !labels.Eof();) {
      const std::int32_t id = labels.FieldByName("LabelID")->AsInteger();
      if (id == 1) {
        labels.Next();
        continue;
      }
      if (first == 0) first = id;
      outcome.Rows.push_back(std::to_string(id - first) + ":" + labels.FieldByName("LabelName")->AsString() + ":" +
                             std::to_string(labels.FieldByName("LabelCategoryID")->AsInteger()));
      labels.Delete();
    }
    return outcome;
  };
  const std::string grin = "\xF0\x9F\x98\x80";
  const std::vector<std::vector<std::string>> answers = {
      {"Baker &amp; Sons", "ACME", "\"Quoted \"\"Name\"\"\"", "\"\"", " ", "", "Zed", "ZED", "Tab\there",
       "Line&#13;\nEnd", "&lt;b&gt; &apos;x&apos;", std::string(50, 'a'), grin + "\xC3\xA9", " Spaced ", "Caf\xC3\xA9"},
      {"First", std::string(51, 'x'), "Third"},
      {"First", grin + std::string(47, 'y')},
      {"First", "Caf<?byte E9?>"},
      {"Al<?byte 00?>pha"},
      {"First", "Sec\x01ond"},
      {"First", "Sec\xC3ond"},
      {"First", "A &unknown; B"},
      {"First", "Cut\rLine"},
  };
  for (const std::vector<std::string>& names : answers) {
    const std::string scanned = Answer(names);
    std::string read = scanned;
    read.insert(read.find("<data_records>"), "<!-- read by the reader -->");
    const TOutcome fast = import(scanned);
    const TOutcome plain = import(read);
    EXPECT_EQ(fast.Completed, plain.Completed) << names[1 % names.size()];
    EXPECT_EQ(fast.Stored, plain.Stored) << names[1 % names.size()];
    EXPECT_EQ(fast.Duplicates, plain.Duplicates) << names[1 % names.size()];
    EXPECT_EQ(fast.Error, plain.Error) << names[1 % names.size()];
    EXPECT_EQ(fast.Rows, plain.Rows) << names[1 % names.size()];
  }
  // The first answer stores what a user would expect of it: a quoted empty
  // name is stored as the empty name, which a blank or empty field then is
  // too.
  const TOutcome first = import(Answer(answers[0]));
  EXPECT_TRUE(first.Completed) << first.Error;
  EXPECT_EQ(first.Duplicates, (std::vector<std::string>{"ACME", "", "", "ZED"}));
  EXPECT_EQ(first.Rows.front(), "0:Baker & Sons:3");
  EXPECT_EQ(first.Rows.size(), 11u);
}

// The import's commit would end a caller's transaction half done.
TEST_F(ImportAnswerTest, RefusedInsideACallersTransaction) {
  Module->CartaveloDB->StartTransaction();
  AddLabel(2, "Caller's own");
  TImportRun run;
  EXPECT_FALSE(Store(Answer({"Imported"}), run));
  EXPECT_EQ(run.Error, "The label names cannot be imported while another change to the database is in progress.");
  EXPECT_TRUE(Module->CartaveloDB->InTransaction());
  Module->CartaveloDB->Rollback();
  EXPECT_EQ(Labels(), (std::map<std::string, std::int32_t>{{"Acme", 0}}));
}

}  // namespace
}  // namespace cartavelo
