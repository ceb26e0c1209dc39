#include "app/output/transfer/ImportData.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/TLabelName.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

using brisel::TBriselTable;
using brisel::testing_support::WriteFileText;
using testing_support::TRecordTablesTest;

class ImportDataTest : public TRecordTablesTest {
 protected:
  ImportDataTest() {
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    TBriselTable& labels = *Module->tblLabelName;
    labels.Append();
    labels.FieldByName("LabelID")->SetAsInteger(1);
    labels.FieldByName("LabelName")->SetAsString("Acme, Inc.");
    labels.FieldByName("ActiveFlag")->SetAsString("Y");
    labels.Post();
    ScanEIPlugins(TRANSFER_PLUGIN_FOLDER, Plugins, "I");
  }
  ~ImportDataTest() override { ReleaseWorkstationSlot(*Module); }

  std::set<std::string> Names() {
    std::set<std::string> names;
    TBriselTable& labels = *Module->tblLabelName;
    labels.Refresh();
    for (labels.First(); !labels.Eof(); labels.Next()) names.insert(labels.FieldByName("LabelName")->AsString());
    return names;
  }

  TEIPluginListClass Plugins;
};

TEST_F(ImportDataTest, TheLabelNameFieldIsTheOneFilled) {
  const std::vector<TImportFieldClass> fields = LoadImportFields(Context());
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].Description, "Label Name");
  EXPECT_EQ(fields[0].FieldIndex, 1);
  EXPECT_EQ(fields[0].Size, 50);
}

// A CSV file with a title line: the new names are stored, the ones in use
// listed; a file with a bad value stores nothing and says so.
TEST_F(ImportDataTest, CsvFileIntoLabelNames) {
  ASSERT_EQ(Plugins.Count(), 2);
  TEIPluginRecClass& csv = Plugins.Get(0);
  const std::vector<TImportFieldClass> fields = LoadImportFields(Context());
  const std::string file = Scratch.Path + "names.csv";
  WriteFileText(file, "Code,Name\r\n1,\"Baker, Sons\"\r\n2,acme, inc.\n3,\"Acme, Inc.\"\r\n4,Delta\r\n");
  TImportRun run;
  ASSERT_TRUE(RunImport(Context(), csv, fields, {file, "", "", true}, 2, run)) << run.Error;
  EXPECT_EQ(run.Stored, 3);
  // "acme" with a comma unquoted is two fields: its second is "acme".
  EXPECT_EQ(Names(), (std::set<std::string>{"Acme, Inc.", "Baker, Sons", "acme", "Delta"}));
  EXPECT_EQ(run.Duplicates, (std::vector<std::string>{"Acme, Inc."}));
  EXPECT_TRUE(Ui.Messages.empty());

  WriteFileText(file, "Name\r\nEcho\r\n" + std::string(60, 'x') + "\r\nFoxtrot\r\n");
  TImportRun bad;
  EXPECT_FALSE(RunImport(Context(), csv, fields, {file, "", "", true}, 1, bad));
  EXPECT_EQ(bad.Error.rfind("An error was found in data record 2 - ", 0), 0u) << bad.Error;
  EXPECT_EQ(Names(), (std::set<std::string>{"Acme, Inc.", "Baker, Sons", "acme", "Delta"}));

  Ui.Messages.clear();
  TImportRun missing;
  EXPECT_FALSE(RunImport(Context(), csv, fields, {Scratch.Path + "none.csv", "", "", false}, 1, missing));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Data import error");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The following error occurred while counting the records to be imported: \r\r"
            "Cannot open Import file " +
                Scratch.Path +
                "none.csv.\r\nNo such file or directory."
                "\r\rThe data was not successfully imported.");
}

// Records are stored while the plug-in still writes its answer: a bad value
// far into a long file undoes every row stored before it, and the failure
// is shown once, not again as the plug-in's own.
TEST_F(ImportDataTest, ABadValueFarIntoAStreamedAnswerUndoesEveryRowAndIsShownOnce) {
  std::string text = "Name\r\n";
  for (int i = 0; i < 3000; ++i) text += "Name " + std::to_string(i) + "\r\n";
  text += std::string(60, 'x') + "\r\nLast\r\n";
  const std::string file = Scratch.Path + "long.csv";
  WriteFileText(file, text);
  const std::set<std::string> before = Names();
  TImportRun run;
  EXPECT_FALSE(RunImport(Context(), Plugins.Get(0), LoadImportFields(Context()), {file, "", "", true}, 1, run));
  EXPECT_EQ(run.Stored, 0);
  EXPECT_EQ(run.Error.rfind("An error was found in data record 3001 - ", 0), 0u) << run.Error;
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Text, run.Error);
  EXPECT_EQ(Names(), before);
}

// An import stores what was counted, as it was counted: lines appended in
// another encoding while it runs are neither stored nor change how the
// counted ones read; a file in UTF-16 without its mark is stored as the
// names it holds; a record that is not UTF-8 text stores nothing and is
// named.
TEST_F(ImportDataTest, AnImportStoresWhatItCountedAsUtf8Text) {
  TEIPluginRecClass& csv = Plugins.Get(0);
  const std::vector<TImportFieldClass> fields = LoadImportFields(Context());
  const std::string file = Scratch.Path + "growing.csv";
  std::string text;
  for (int i = 0; i < 300; ++i) text += "Caf\xC3\xA9 " + std::to_string(i) + "\r\n";
  WriteFileText(file, text);
  TImportRun run;
  run.OnCount = [&](std::int32_t count) {
    EXPECT_EQ(count, 300);
    std::string latin1;
    for (int i = 0; i < 10; ++i) latin1 += "Gr\xFC\xDF " + std::to_string(i) + "\r\n";
    WriteFileText(file, text + latin1);
  };
  ASSERT_TRUE(RunImport(Context(), csv, fields, {file, "", "", false}, 1, run)) << run.Error;
  EXPECT_EQ(run.Stored, 300);
  std::set<std::string> expected = {"Acme, Inc."};
  for (int i = 0; i < 300; ++i) expected.insert("Caf\xC3\xA9 " + std::to_string(i));
  EXPECT_EQ(Names(), expected);

  std::string utf16;
  for (const char c : std::string("Alpha\r\nBeta\r\nGamma\r\nDelta\r\nEcho\r\n")) utf16 += std::string{c, '\0'};
  WriteFileText(file, utf16);
  TImportRun wide;
  ASSERT_TRUE(RunImport(Context(), csv, fields, {file, "", "", false}, 1, wide)) << wide.Error;
  EXPECT_EQ(wide.Stored, 5);
  EXPECT_TRUE(wide.Duplicates.empty());
  for (const char* name : {"Alpha", "Beta", "Gamma", "Delta", "Echo"}) expected.insert(name);
  EXPECT_EQ(Names(), expected);

  WriteFileText(file,
                "\xEF\xBB\xBF"
                "Foxtrot\r\nCaf\xE9 after BOM\r\n");
  TImportRun refused;
  EXPECT_FALSE(RunImport(Context(), csv, fields, {file, "", "", false}, 1, refused));
  EXPECT_NE(refused.Error.find("Record 2 (line 2) holds bytes that are not UTF-8 text"), std::string::npos)
      << refused.Error;
  EXPECT_EQ(Names(), expected);
}

}  // namespace
}  // namespace cartavelo
