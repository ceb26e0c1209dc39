// Whole-table transfers of the table component (text export and import,
// streams) on its open cursor or on one opened for the purpose, and the
// relays through which the cursor's reports reach the dataset's events.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/components/BriselTable.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/formats/DataFile.h"
#include "tests/engine/components/DataSetTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;
using enum TDataSetState;

using TRow = std::tuple<std::int32_t, std::int32_t, std::string>;

// Fixture for the tests below: an open table People with four rows, standing on the first record,
// plus as many further components as a test asks for. Tables owns them all; People and the
// references the helpers return are borrowed from it and end with TearDown. The second name holds
// a comma, so a comma-delimited export has to keep the delimiter inside a value apart from the one
// between fields.
class TransferTest : public TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    People = &NewTable("People");
    People->Open();
    const char* names[] = {"Fay", "Eve, the second", "Dan", "Carla"};
    for (std::int32_t id = 1; id <= 4; ++id) AddPerson(*People, id, id * 10, names[id - 1]);
    People->First();
  }
  void TearDown() override {
    // The components are destroyed before the base fixture takes down what they were opened on.
    // People dangles from here on.
    Tables.clear();
    TDataSetTest::TearDown();
  }

  // A table component on a new, empty table with People's structure.
  TBriselTable& NewCopy() {
    // Counting up gives Copy1, Copy2 and so on, so a test that loops over cases gets a new, empty
    // table in each pass instead of rows left by the one before.
    const std::string name = "Copy" + std::to_string(++CopyCount);
    TDataTable& copy = Database->DataDirectory()->CreateTable(name, false, DataSetPeopleParams());
    // CreateTable's own table is closed again; the component returned starts out closed and the
    // test decides whether to open it before the transfer.
    Database->DataDirectory()->CloseTable(copy, {});
    return NewTable(name);
  }

  // The component is returned closed. Its reference stays valid when Tables grows, because the
  // vector moves the unique_ptr and not the component itself.
  TBriselTable& NewTable(std::string_view name) {
    Tables.push_back(std::make_unique<TBriselTable>());
    Tables.back()->SetDatabaseName("PeopleDb");
    Tables.back()->SetTableName(name);
    return *Tables.back();
  }

  // The rows of a table in record order; a closed table is opened for it
  // and closed again.
  static std::vector<TRow> Rows(TBriselTable& table) {
    // Remembered because the same helper serves open and closed tables and has to leave each as it
    // was. An open table does lose its position: the loop leaves it at the end.
    const bool wasOpen = table.Active();
    table.Open();
    std::vector<TRow> rows;
    for (table.First(); !table.Eof(); table.Next()) {
      rows.emplace_back(table.FieldByName("ID")->AsInteger(), table.FieldByName("Grp")->AsInteger(),
                        table.FieldByName("Name")->AsString());
    }
    if (!wasOpen) table.Close();
    return rows;
  }

  // The folder also holds the files of the database's tables, so names chosen here must not
  // collide with People or the copies.
  std::string FilePath(std::string_view name) const { return Folder.Path + "/" + std::string(name); }

  TBriselTable* People = nullptr;
  int CopyCount = 0;
  std::vector<std::unique_ptr<TBriselTable>> Tables;
};

TEST_F(TransferTest, ExportAndImportReproduceTheTable) {
  struct TCase {
    const char* Name;
    bool Headers;
    const char* FieldList;
    char Delimiter;
    // False closes People before the export, so that ExportTable has to work without the
    // component's open cursor; ImportIntoOpen does the same for the receiving side.
    bool ExportFromOpen;
    bool ImportIntoOpen;
  } cases[] = {
      {"header line, all fields", true, "", ',', true, false},
      {"no header line, a field list", false, "ID;Grp;Name", ';', false, true},
      {"no header line, all fields", false, "", '\t', false, false},
  };
  // Read once before the loop: exporting must not change People, so the same rows are expected of
  // each copy.
  const std::vector<TRow> expected = Rows(*People);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The distance of c from the start of the array is its index, giving people-0.txt to
    // people-2.txt. The loop variable must stay a reference for this to hold.
    const std::string file = FilePath(std::string("people-") + std::to_string(&c - cases) + ".txt");
    if (!c.ExportFromOpen) People->Close();
    People->ExportTable(file, c.Delimiter, c.Headers, c.FieldList, "yyyy-mm-dd", "hh:nn:ss", '.');
    ASSERT_TRUE(std::filesystem::exists(file));
    // The export has to leave the component open or closed as it found it, and the maintenance
    // flag must be down again afterwards.
    EXPECT_EQ(People->Active(), c.ExportFromOpen);
    EXPECT_FALSE(People->DatabaseFlag(TBriselDBDataSet::MaintenanceFlag));

    TBriselTable& copy = NewCopy();
    if (c.ImportIntoOpen) copy.Open();
    // The import gets the same delimiter, header setting and field list as the export. With a
    // different header setting, the field names would be taken for a record or the first record
    // for field names.
    copy.ImportTable(file, c.Delimiter, c.Headers, c.FieldList, "yyyy-mm-dd", "hh:nn:ss", '.');
    EXPECT_FALSE(copy.DatabaseFlag(TBriselDBDataSet::MaintenanceFlag));
    // The open table shows the new records at once.
    if (c.ImportIntoOpen) {
      EXPECT_EQ(copy.RecordCount(), 4);
    }
    // This covers the order of the records and the name with the comma, not just the count. A copy
    // that is still closed is opened and closed by Rows.
    EXPECT_EQ(Rows(copy), expected);
    copy.Close();
    // The next case expects an open People and closes it itself if it wants to.
    People->Open();
  }
}

// An imported text that reads as NaN or an infinity is no float value: the
// import stops at its line with the conversion error; the lines before it
// stay imported.
TEST_F(TransferTest, AnImportStoresNoNaNOrInfinityInAFloatField) {
  // The messages quote the text in upper case, so "nan" in the file is expected back as 'NAN'; the
  // mixed spellings check that the refusal does not depend on case.
  const std::pair<std::string, std::string> cases[] = {
      {"nan", "'NAN' is not a valid floating point value"},
      {"-INF", "'-INF' is not a valid floating point value"},
      {"inf", "'INF' is not a valid floating point value"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const std::string file = FilePath("scores-" + text + ".txt");
    {
      // The block destroys the stream, which flushes and closes the file before the import reads
      // it.
      std::ofstream out(file);
      // The bad value stands between two good lines: 7 must arrive, 8 is refused, and 9 must not
      // be reached.
      out << "ID,Score\r\n7,1.5\r\n8," << text << "\r\n9,2.5\r\n";
    }
    TBriselTable& copy = NewCopy();
    // Stays empty if nothing is thrown, so the comparison below also fails when the import wrongly
    // succeeds.
    std::string message;
    try {
      copy.ImportTable(file, ',', true, "", "yyyy-mm-dd", "hh:nn:ss", '.');
    } catch (const std::exception& error) {
      message = error.what();
    }
    EXPECT_EQ(message, expected);
    copy.Open();
    std::vector<std::pair<std::int32_t, double>> rows;
    for (copy.First(); !copy.Eof(); copy.Next()) {
      rows.emplace_back(copy.FieldByName("ID")->AsInteger(), copy.FieldByName("Score")->AsFloat());
    }
    // 1.5 has an exact binary form, so comparing the doubles for equality is sound here.
    EXPECT_EQ(rows, (std::vector<std::pair<std::int32_t, double>>{{7, 1.5}}));
    copy.Close();
  }
}

TEST_F(TransferTest, ExportingAnUnknownFieldWritesNoFile) {
  // The open pass has to come first: the second one closes People, and nothing in the loop opens
  // it again.
  for (bool open : {true, false}) {
    SCOPED_TRACE(open ? "open" : "closed");
    if (!open) People->Close();
    const std::string file = FilePath(open ? "open.txt" : "closed.txt");
    // Zero stands for no engine error, so an export that succeeds fails the check of the code
    // below.
    std::uint16_t code = 0;
    try {
      // The list starts with a field that exists, so a file created before the whole list was
      // checked would be left behind and found.
      People->ExportTable(file, ',', true, "ID;Colour", "yyyy-mm-dd", "hh:nn:ss", '.');
    } catch (const EBriselEngineError& error) {
      code = error.ErrorCode;
    }
    EXPECT_EQ(code, 9985);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(People->DatabaseFlag(TBriselDBDataSet::MaintenanceFlag));
    // A closed table must have let go of its database again after the failed export, while the
    // open one must still hold it.
    EXPECT_EQ(People->Database() != nullptr, open);
  }
}

TEST_F(TransferTest, StreamsCarryTheWholeTable) {
  struct TCase {
    const char* Name;
    bool SaveFromOpen;
    bool LoadIntoOpen;
  } cases[] = {
      {"open to closed", true, false},
      {"closed to open", false, true},
  };
  const std::vector<TRow> expected = Rows(*People);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.SaveFromOpen) People->Close();
    // A new stream for each case, so that the load can only find what this save wrote.
    TMemoryStream stream;
    // Whatever the stream held before is replaced.
    stream.WriteBuffer("old bytes", 9);
    People->SaveToStream(stream);
    // Just a sign that something was written; whether the old nine bytes are really gone shows
    // when the copy loads the stream.
    EXPECT_GT(stream.Size(), 9);
    TBriselTable& copy = NewCopy();
    if (c.LoadIntoOpen) copy.Open();
    // Loading starts at the stream's beginning wherever it stands.
    stream.SetPosition(stream.Size());
    copy.LoadFromStream(stream);
    EXPECT_FALSE(copy.DatabaseFlag(TBriselDBDataSet::MaintenanceFlag));
    if (c.LoadIntoOpen) {
      EXPECT_EQ(copy.RecordCount(), 4);
    }
    EXPECT_EQ(Rows(copy), expected);
    copy.Close();
    People->Open();
  }
}

TEST_F(TransferTest, AnInvalidStreamIsRefusedAndTheFlagCleared) {
  TMemoryStream stream;
  // The 25 characters are written without the closing zero. They stand in for a stream that holds
  // data, but no table.
  stream.WriteBuffer("not a table stream at all", 25);
  std::uint16_t code = 0;
  try {
    People->LoadFromStream(stream);
  } catch (const EBriselEngineError& error) {
    code = error.ErrorCode;
  }
  EXPECT_EQ(code, 11312);
  EXPECT_FALSE(People->DatabaseFlag(TBriselDBDataSet::MaintenanceFlag));
  // The table was open before the attempt and must still be browsing after it, not closed or stuck
  // in some other state.
  EXPECT_EQ(People->State(), dsBrowse);
}

// Records appended in a run are stored byte for byte as Append, the field
// assignments and Post store them, in a transaction and out of one, with
// the pages splitting: a key violation refuses its record alone and the
// run goes on.
TEST_F(TransferTest, AppendedRecordsAreStoredAsPostedOnes) {
  for (const bool inTransaction : {true, false}) {
    SCOPED_TRACE(inTransaction ? "in a transaction" : "without a transaction");
    // Each record of its own commit is synced: fewer of them. The tenth
    // last repeats the unique ID of row 17; names in no order, some with a
    // character of two bytes, the fifth last cut at the field's size.
    const std::int32_t rowCount = inTransaction ? 300 : 60;
    // Row 290 of 300, or row 50 of 60, gets the ID 17. Row 17 is stored long before that, so
    // exactly one record is refused in each run.
    const auto id = [&](std::int32_t row) { return row == rowCount - 10 ? 17 : row; };
    // The multiplication scatters the names: rows 1, 2 and 3 give "Name 919", "Name 838" and "Name
    // 757" with the accented character. Any index on the name thus gets its keys out of order.
    const auto name = [&](std::int32_t row) {
      return row == rowCount - 5 ? std::string(30, 'x')
                                 : "Name " + std::to_string(row * 7919 % 1000) + (row % 3 == 0 ? " \xc3\xa9" : "");
    };
    TBriselTable& posted = NewCopy();
    TBriselTable& appended = NewCopy();
    posted.Open();
    appended.Open();
    // Calls store for rows 1 to rowCount and returns how many were refused. Both ways of storing
    // go through it, so their transactions begin and end at the same points, which the byte
    // comparison relies on. An exception other than an engine error leaves the loop and fails the
    // test.
    const auto run = [&](const std::function<void(std::int32_t)>& store) {
      std::int32_t refused = 0;
      if (inTransaction) Database->StartTransaction();
      for (std::int32_t row = 1; row <= rowCount; ++row) {
        try {
          store(row);
        } catch (const EBriselEngineError& error) {
          EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
          ++refused;
        }
      }
      // The commit follows a refused record too: one key violation must not spoil the transaction
      // for the other rows.
      if (inTransaction) Database->Commit();
      return refused;
    };
    EXPECT_EQ(run([&](std::int32_t row) {
                try {
                  // A failed Post leaves the record in editing. Cancel discards it before the
                  // exception goes on to run, which counts it; otherwise the next AddPerson would
                  // start with the old record pending.
                  AddPerson(posted, id(row), row % 5, name(row));
                } catch (...) {
                  posted.Cancel();
                  throw;
                }
              }),
              1);
    {
      // Its own block ends the appender before the table is read and closed below.
      TBriselTable::TRecordAppender rows(appended);
      EXPECT_EQ(run([&](std::int32_t row) {
                  rows.SetInteger("ID", id(row));
                  rows.SetInteger("Grp", row % 5);
                  rows.SetString("Name", name(row));
                  // There is no Cancel on this side: after a refused Post the appender has to be
                  // ready for the next row's values by itself.
                  rows.Post();
                }),
                1);
    }
    // Compared as rows first, because a difference here is far easier to read than one between
    // file images.
    EXPECT_EQ(Rows(appended), Rows(posted));
    const std::string postedName = posted.TableName();
    const std::string appendedName = appended.TableName();
    // The comparison reads the files from disk, so both tables are closed first.
    posted.Close();
    appended.Close();
    int compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
      const std::string file = entry.path().filename().string();
      // The dot is part of the prefix so that Copy1 does not also match the files of a Copy10.
      if (!file.starts_with(postedName + ".")) continue;
      const auto bytes = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
      };
      // The extension is carried over: Copy1.dat is compared with Copy2.dat. If the twin does not
      // exist, its image reads as empty and the comparison fails unless the posted file is empty
      // too.
      const std::string twin = appendedName + file.substr(postedName.size());
      std::string posting = bytes(entry.path().string());
      std::string appending = bytes(FilePath(twin));
      // The data file's header says when each table was written last.
      if (file.ends_with(".dat")) {
        // The stamp is overwritten with zeros in both images, so that two tables written at
        // different moments can match. The size check keeps the replacement inside a short image.
        for (std::string* image : {&posting, &appending})
          if (image->size() >= DataHeaderOffsets::LastUpdated + sizeof(double))
            image->replace(DataHeaderOffsets::LastUpdated, sizeof(double), sizeof(double), '\0');
      }
      // EXPECT_TRUE on the comparison instead of EXPECT_EQ: a failure names the two files and does
      // not print their binary content.
      EXPECT_TRUE(posting == appending) << file << " and " << twin << " differ";
      ++compared;
    }
    // Guards against a loop that matched nothing and so passed without comparing; a table here has
    // its data file and at least one more.
    EXPECT_GE(compared, 2);
  }
}

TEST_F(TransferTest, StreamProgressReachesTheEventsWithTheTableAsSender) {
  std::vector<std::pair<TObject*, std::uint16_t>> saved;
  std::vector<std::pair<TObject*, std::uint16_t>> loaded;
  People->OnSaveToStreamProgress = [&](TObject* sender, std::uint16_t percent) { saved.emplace_back(sender, percent); };
  TMemoryStream stream;
  People->SaveToStream(stream);
  // An assertion that ends the test, since back() on an empty vector is undefined.
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.back(), (std::pair<TObject*, std::uint16_t>{People, 100}));
  TBriselTable& copy = NewCopy();
  // The copy is loaded while closed, and the sender must still be the component and not anything
  // opened for the load.
  copy.OnLoadFromStreamProgress = [&](TObject* sender, std::uint16_t percent) { loaded.emplace_back(sender, percent); };
  copy.LoadFromStream(stream);
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded.back(), (std::pair<TObject*, std::uint16_t>{&copy, 100}));
}

TEST_F(TransferTest, RelaysCallTheirEventsWithTheDatasetAsSender) {
  TBriselTable& table = *People;
  std::vector<std::string> calls;
  // Makes a handler that notes its name, whether the sender was the table, and the percentage. The
  // name is captured by value because the parameter is gone by the time the handler runs.
  auto progress = [&](const char* name) {
    return [&calls, &table, name](TObject* sender, std::uint16_t percent) {
      calls.push_back(std::string(name) + (sender == &table ? " from the table " : " from elsewhere ") +
                      std::to_string(percent));
    };
  };
  struct TCase {
    // A pointer to the event member lets one loop both ask for the relay and set the event it
    // serves.
    TProgressEvent TBriselDataSet::*Event;
    const char* Name;
  } progressCases[] = {
      {&TBriselDataSet::OnImportProgress, "import"},       {&TBriselDataSet::OnExportProgress, "export"},
      {&TBriselDataSet::OnIndexProgress, "index"},         {&TBriselDataSet::OnOptimizeProgress, "optimize"},
      {&TBriselDataSet::OnAlterProgress, "alter"},         {&TBriselDataSet::OnCopyProgress, "copy"},
      {&TBriselDataSet::OnLoadFromStreamProgress, "load"},
  };
  for (const TCase& c : progressCases) {
    // The relay is taken before the event has a handler. The call with 10 must pass quietly, and
    // the one with 42 must reach the handler set in between, so a relay has to look the event up
    // at each call and not copy it when made.
    TCursorProgressHandler relay = table.ProgressRelay(c.Event);
    relay(10);  // nobody listens yet
    table.*c.Event = progress(c.Name);
    relay(42);
  }
  EXPECT_EQ(calls,
            (std::vector<std::string>{"import from the table 42", "export from the table 42", "index from the table 42",
                                      "optimize from the table 42", "alter from the table 42", "copy from the table 42",
                                      "load from the table 42"}));

  calls.clear();
  for (auto event :
       {&TBriselDataSet::OnVerifyProgress, &TBriselDataSet::OnRepairProgress, &TBriselDataSet::OnUpgradeProgress}) {
    TCursorStepProgressHandler relay = table.SteppedProgressRelay(event);
    // Without a handler the stepped relay answers true. It does so with one as well, although the
    // handler itself returns nothing.
    EXPECT_TRUE(relay("unheard", 5));
    table.*event = [&](TObject* sender, std::string_view step, std::uint16_t percent) {
      calls.push_back(std::string(step) + (sender == &table ? " " : " elsewhere ") + std::to_string(percent));
    };
    EXPECT_TRUE(relay("Checking indexes", 70));
  }
  // One entry per event, and none for the call made before the handler was set.
  EXPECT_EQ(calls, std::vector<std::string>(3, "Checking indexes 70"));

  calls.clear();
  for (auto event : {&TBriselDataSet::OnVerifyLog, &TBriselDataSet::OnRepairLog, &TBriselDataSet::OnUpgradeLog}) {
    TCursorLogHandler relay = table.LogRelay(event);
    relay("unheard");
    // The line is noted bare when the sender is the table, so a wrong sender shows up as an added
    // word.
    table.*event = [&](TObject* sender, std::string_view line) {
      calls.push_back(std::string(line) + (sender == &table ? "" : " elsewhere"));
    };
    relay("Record 3 repaired");
  }
  EXPECT_EQ(calls, std::vector<std::string>(3, "Record 3 repaired"));
}

TEST_F(TransferTest, TheDataLostRelayPassesTheCauseAndTheAnswers) {
  struct TCase {
    std::int32_t Cause;
    TDataLossCause Expected;
    bool ContinueOn;
    bool StopAsking;
  } cases[] = {
      {0, TDataLossCause::dlUnknown, true, false},          {1, TDataLossCause::dlKeyViolation, false, false},
      {2, TDataLossCause::dlValidityCheckFail, true, true}, {3, TDataLossCause::dlFieldDeletion, false, true},
      {4, TDataLossCause::dlFieldConversion, true, false},
  };
  // One relay serves all the cases, while the event behind it is replaced in each pass.
  TCursorDataLostHandler relay = People->DataLostRelay();
  bool stopAsking = false;
  bool continueOn = true;
  // With nobody listening, both answers must keep the values the caller put in.
  relay(1, "unheard", stopAsking, continueOn);
  EXPECT_FALSE(stopAsking);
  EXPECT_TRUE(continueOn);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Cause);
    TObject* sender = nullptr;
    TDataLossCause cause{};
    std::string context;
    // The event takes its two answers in the opposite order to the relay: continuing first, then
    // no more questions. Cases 0 and 3 answer with different values, so swapped answers would be
    // noticed.
    People->OnDataLost = [&](TObject* from, TDataLossCause lossCause, std::string_view contextInfo, bool& goOn,
                             bool& noMoreQuestions) {
      sender = from;
      cause = lossCause;
      // Copied, since the view is only lent for the duration of the call.
      context = std::string(contextInfo);
      goOn = c.ContinueOn;
      noMoreQuestions = c.StopAsking;
    };
    // Set back in each pass, so that no answer is left over from the case before. Cause 0 answers
    // with just these values; the other causes change at least one, except 4, which repeats the
    // answers of 0.
    stopAsking = false;
    continueOn = true;
    relay(c.Cause, "field Grp", stopAsking, continueOn);
    EXPECT_EQ(sender, People);
    EXPECT_EQ(cause, c.Expected);
    EXPECT_EQ(context, "field Grp");
    EXPECT_EQ(continueOn, c.ContinueOn);
    EXPECT_EQ(stopAsking, c.StopAsking);
  }
}

}  // namespace
}  // namespace brisel
