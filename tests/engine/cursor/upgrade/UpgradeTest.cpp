// Upgrade of tables of the older formats: a good table of the current
// format is rewritten as each older version would have stored it
// (UpgradeTestSupport.h), upgraded, and must come back with every record,
// value and BLOB it had, verified sound, its old files kept under the
// upgrade-backup extensions. A failure anywhere before the new table takes
// the old one's place leaves the older files byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/upgrade/CursorUpgrade.h"
#include "engine/lib/Bcd.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/table/DataTable.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/cursor/upgrade/UpgradeTestSupport.h"

namespace brisel {
namespace {

using namespace testing_support;

// Fills a table with the engine, remembers its live rows, rewrites the closed files in an older
// layout and runs the upgrade on them. TUpgradeFixture carries that path: SetUp fills Rows,
// MakeOlder fills OlderFiles, and Upgrade collects the log and progress lines. A test then
// compares the upgraded table with Rows, or the files of a refused or failed upgrade with
// OlderFiles. MakeOlder has to run before Upgrade, while no cursor has the table open. The last
// suite repeats the upgrade with one operating system call failing, a call later each time.
constexpr std::int32_t GrpField = 2;
constexpr std::int32_t AmountField = 5;
constexpr std::int32_t DayField = 6;
constexpr std::int32_t StampField = 7;
constexpr std::int32_t NotesField = 8;
constexpr std::int32_t PicField = 9;
constexpr std::int32_t RowCount = 10;
// Deleted in this order, which leaves record 7 at the head of the free chain and record 4 behind
// it.
constexpr std::int32_t DeletedRows[] = {4, 7};

// The people table with a BCD amount, a date and a timestamp whose
// defaults are the current-date keywords, and two BLOBs.
TTableCreateParams UpgradeTableParams() {
  std::vector<TFieldDefinition> fields = PeopleFields();
  fields.push_back(MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2));
  fields.push_back(MakeField("Day", TDataType::Date));
  fields.back().DefaultValue = "CURRENT_DATE";
  fields.push_back(MakeField("Stamp", TDataType::Timestamp));
  fields.back().DefaultValue = "CURRENT_TIMESTAMP";
  fields.push_back(MakeField("Notes", TDataType::Blob, TSubType::Memo));
  fields.push_back(MakeField("Pic", TDataType::Blob, TSubType::Graphic));
  TTableCreateParams params = PeopleTableParams();
  params.Fields = Numbered(fields);
  params.SecondaryIndexes = {IndexOn(params.Fields, {1}, true, KeyCompression::None, {}, false, "ById"),
                             IndexOn(params.Fields, {2}, false, KeyCompression::None, {}, false, "ByGroup")};
  // A full-text index on field 3, the name. Of the older layouts only version 5 stores its key
  // fields, so the upgrade can bring them back from that version alone.
  params.TextIndex = EmptyTextIndexDefinition();
  params.TextIndex.KeyFieldCount = 1;
  params.TextIndex.KeyFields[0] = 3;
  // Small blocks make the longer BLOBs span several of them: the 130 bytes of row 10's notes need
  // at least three, so block chains are converted too.
  params.BlobBlockSize = 64;
  params.Description = "Upgraded people";
  return params;
}

// Contents that depend on the seed, so that mixed-up BLOBs show. Row 10's notes are Blob(130, 18),
// the bytes 18 to 147.
TImage Blob(std::int32_t length, std::int32_t seed) {
  TImage bytes(static_cast<std::size_t>(length));
  for (std::int32_t i = 0; i < length; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(seed + i);
  return bytes;
}

// What a live record holds: its RecordID, the bytes of every field (BLOBs:
// their contents), nullopt for null.
struct TRow {
  std::int32_t RecordID = 0;
  std::vector<std::optional<TImage>> Values;
  friend bool operator==(const TRow&, const TRow&) = default;
};

// Walks the ById index until GetNextRecord returns something other than 0, so deleted records do
// not appear. BLOBs are compared by contents because the upgrade replaces the references stored in
// the record. The result is the yardstick of the tests: it is taken once before the table is made
// older and again after the upgrade.
std::vector<TRow> ReadRows(TDataCursor& c) {
  std::vector<TRow> rows;
  c.SetIndexName("ById");
  TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
  c.SetToBegin();
  while (c.GetNextRecord(record) == 0) {
    TRow row;
    row.RecordID = LoadInt32(record.data() + RecordOffsets::RecordID);
    for (std::int32_t f = 1; f <= c.GetFieldCount(); ++f) {
      const TFieldDefinition& field = c.GetFieldDefByPosition(f);
      bool isNull = true;
      // At least 8 bytes and zero filled: what GetField does not write stays zero, so two readings
      // of the same value compare equal.
      TImage value(std::max<std::size_t>(field.PhysicalSize, 8), 0);
      c.GetField(f, record, isNull, value);
      if (isNull) {
        // Null is kept as nullopt, apart from a BLOB of length 0, which would give an empty image.
        row.Values.emplace_back();
        continue;
      }
      if (field.DataType == TDataType::Blob) {
        // The size from OpenBlob sets the buffer; GetBlob is skipped for 0 bytes, and the BLOB is
        // freed before the next field is read.
        const std::int32_t size = c.OpenBlob(f, record, {.Internal = true}, 1);
        value.assign(static_cast<std::size_t>(size), 0);
        std::int32_t count = 0;
        if (size > 0) c.GetBlob(f, record, false, count, value, 0);
        c.FreeBlob(f, record, true, false);
      }
      row.Values.emplace_back(value);
    }
    rows.push_back(row);
  }
  return rows;
}

struct TUpgradeRun {
  std::vector<std::string> Lines;
  // The step text, a space and the percentage, as in "Upgrading records for People 100".
  std::vector<std::string> Steps;
};

class TUpgradeFixture : public ::testing::Test {
 public:
  TUpgradeFixture() : T(UpgradeTableParams()) {}

  // Leaves a closed table of the current format with ten record slots, eight of them live, and
  // Rows filled. A test makes it older itself, or uses it as it is.
  void SetUp() override {
    TDataCursor& c = T.NewCursor(true);
    for (std::int32_t row = 1; row <= RowCount; ++row) {
      TImage record = TPeopleTable::Person(c, row * 10, row % 3, "n" + std::to_string(row));
      std::array<std::uint8_t, BcdRecordSize> amount{};
      // Currency counts in ten-thousandths, so the amounts are 1.25 x row - 3: row 1 gives -17500,
      // that is -1.75, and row 3 gives 0.75. Both signs are covered, and each amount fits the
      // field's two decimals.
      ASSERT_TRUE(CurrencyToBcdBytes(Currency{row} * 12500 - 30000, amount, 2));
      c.PutField(AmountField, record, false, false, std::span<const std::uint8_t>(amount));
      std::vector<std::int32_t> opened;
      // Rows 3, 6 and 9 have no notes and the odd rows no picture, so there are records with both
      // BLOBs, with one and, in rows 3 and 9, with none.
      for (const auto& [field, length] :
           {std::pair{NotesField, row % 3 == 0 ? 0 : row * 13}, std::pair{PicField, row % 2 == 0 ? row * 7 : 0}}) {
        if (length == 0) continue;
        c.OpenBlob(field, record, {}, 2);
        c.PutBlob(field, record, false, Blob(length, row + field), 0);
        opened.push_back(field);
      }
      // The BLOBs are filled before the record is appended and released after it.
      c.AppendRecord(record, {.Reposition = true, .ComputeHash = true});
      c.FreeAllBlobs(true, false);
    }
    for (std::int32_t row : DeletedRows) {
      c.SetIndexName("ById");
      TImage key = TPeopleTable::Person(c, row * 10, 0, "");
      TImage record(static_cast<std::size_t>(c.GetRecordSize()), 0);
      ASSERT_TRUE(c.FindKey(false, key.data(), record, 1, false, 0));
      c.DeleteRecord(record, true);
    }
    // Read after the deletions, so it holds the eight rows an upgrade must give back, and before
    // the close, since the files are rewritten next.
    Rows = ReadRows(c);
    c.CloseCursor(0);
  }
  // Runs after a failed assertion too, so an injected fault cannot reach the next test.
  void TearDown() override { OsClearFaults(); }

  std::string Path(std::string_view extension) const { return T.FilePath(extension); }
  std::string TablePath() const { return T.Folder.Path + "People"; }

  // The table made older; the files as the older version left them.
  void MakeOlder(const TOlderTable& older) {
    older.Write(TablePath());
    for (const char* extension : {".dat", ".idx", ".blb"}) OlderFiles.push_back(ReadWholeFile(Path(extension)));
  }
  void ExpectOlderFiles() const {
    const char* const extensions[] = {".dat", ".idx", ".blb"};
    for (std::size_t n = 0; n < 3; ++n) EXPECT_EQ(ReadWholeFile(Path(extensions[n])), OlderFiles[n]) << extensions[n];
  }

  // Sets the name and exclusive use but does not open the table; the upgrade and the repair are
  // called on such a cursor. T.Cursors keeps it alive.
  TDataCursor& Closed() {
    T.Cursors.push_back(std::make_unique<TDataCursor>(*T.Db, false));
    TDataCursor& c = *T.Cursors.back();
    c.SetTableName("People");
    c.SetExclusive(true);
    return c;
  }

  // An engine error passes through to the caller, and the collected lines are lost with it; the
  // failure suite therefore sets up its own log handler.
  TUpgradeRun Upgrade() {
    TUpgradeRun run;
    TDataCursor& c = Closed();
    c.SetLogEvent([&](std::string_view line) { run.Lines.emplace_back(line); });
    c.SetStepProgressEvent([&](std::string_view step, std::int32_t percent) {
      run.Steps.push_back(std::string(step) + " " + std::to_string(percent));
      return true;
    });
    c.UpgradeTable(true, true);
    return run;
  }

  bool Verify() { return Closed().RepairTable({.VerifyOnly = true}); }

  TPeopleTable T;
  std::vector<TRow> Rows;
  std::vector<TBytes> OlderFiles;
};

// With start position 0, rfind can match only at the beginning of the text.
bool StartsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// ---------------------------------------------------------------------------
// Every older version

class UpgradeVersions : public TUpgradeFixture, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(UpgradeVersions, EveryRecordValueAndBlobComesBackInASoundTable) {
  const std::uint8_t version = GetParam();
  TOlderTable older;
  older.Version = version;
  MakeOlder(older);
  // Taken before the upgrade, so whatever else the folder holds counts as expected, and just the
  // three backups are added.
  std::set<std::string> expectedFiles = FolderFiles(T.Folder.Path);
  expectedFiles.insert({"People.dup", "People.iup", "People.bup"});
  // An ordinary open must refuse the older table; it does not upgrade it on the way.
  EXPECT_EQ(EngineErrorCode([&] { T.NewCursor(true); }), BRISEL_OLDVERSION);

  const TUpgradeRun run = Upgrade();

  // The pinned lines, in order, the repair's between the BLOB lines and the
  // last.
  ASSERT_GE(run.Lines.size(), 7u);
  EXPECT_TRUE(StartsWith(run.Lines.front(), "Upgrade of table People to version 4.00 started at ")) << run.Lines[0];
  // Ten records, not eight: the deleted ones keep their place in the file and are counted.
  const std::vector<std::string> pinned = {"Field definitions of People upgraded to latest table version 4.00",
                                           "10 records of People upgraded to latest table version 4.00",
                                           "Index definitions of People upgraded to latest table version 4.00",
                                           "BLOB header of People upgraded to latest table version 4.00"};
  // The iterator moves forward only, so the lines must appear in this order. Once one is missing
  // it stands at the end, and the later ones fail too.
  auto at = run.Lines.begin();
  for (const std::string& line : pinned) {
    at = std::find(at, run.Lines.end(), line);
    EXPECT_NE(at, run.Lines.end()) << line;
  }
  // The number of blocks is left open. The search for the repair then starts from this line, which
  // proves that the repair follows the BLOB blocks.
  const auto blocks = std::find_if(run.Lines.begin(), run.Lines.end(), [](const std::string& line) {
    return line.find(" BLOB blocks of People upgraded to latest table version 4.00") != std::string::npos;
  });
  ASSERT_NE(blocks, run.Lines.end());
  EXPECT_NE(std::find_if(blocks, run.Lines.end(),
                         [](const std::string& line) { return StartsWith(line, "Repair of table People started"); }),
            run.Lines.end());
  EXPECT_TRUE(StartsWith(run.Lines.back(), "Upgrade of table People to version 4.00 completed at "))
      << run.Lines.back();
  // Holds here because no field had to be renamed; the test for reserved names expects a line with
  // '_recordid'.
  for (const std::string& line : run.Lines) EXPECT_EQ(line.find("_"), std::string::npos) << line;
  for (const char* step : {"Upgrading field definitions for People 100", "Upgrading records for People 100",
                           "Upgrading BLOB blocks for People 100"})
    EXPECT_NE(std::find(run.Steps.begin(), run.Steps.end(), step), run.Steps.end()) << step;

  // The old files beside the table.
  EXPECT_EQ(ReadWholeFile(Path(".dup")), OlderFiles[0]);
  EXPECT_EQ(ReadWholeFile(Path(".iup")), OlderFiles[1]);
  EXPECT_EQ(ReadWholeFile(Path(".bup")), OlderFiles[2]);
  // Nothing else: no passing table, no replacement marker.
  EXPECT_EQ(FolderFiles(T.Folder.Path), expectedFiles);

  EXPECT_TRUE(Verify());
  const TBytes data = ReadWholeFile(Path(".dat"));
  EXPECT_EQ(data[TableHeaderOffsets::Version], CurrentTableVersion);
  // Up to version 3 a BLOB reference has no version stamp, so the upgrade numbers them itself. Ten
  // records with two BLOB fields give 20, deleted records and null BLOBs included.
  if (version <= 3) {
    // Two BLOB fields and ten records: the stamps 1 to 20 in record order.
    EXPECT_EQ(LoadInt32(data.data() + DataHeaderOffsets::BlobVersion), 20);
    // The nine field definitions lie between the header and the first record.
    const std::size_t first = TableHeaderSize + 9 * FieldDefinitionSize;
    const std::int32_t recordSize = LoadUInt16(data.data() + DataHeaderOffsets::RecordSize);
    // Opened just to learn where the two BLOB fields lie in the current record.
    TDataCursor& c = T.NewCursor(true);
    for (std::int32_t recordNo = 1; recordNo <= RowCount; ++recordNo) {
      const std::uint8_t* record = data.data() + first + static_cast<std::size_t>((recordNo - 1) * recordSize);
      for (std::int32_t k = 1; k <= 2; ++k) {
        const std::size_t offset = c.GetFieldDefByPosition(k == 1 ? NotesField : PicField).Offset;
        // The stamp follows the presence byte and the four-byte block number, hence + 5. Record 3
        // has 5 for its notes and 6 for its picture.
        EXPECT_EQ(LoadInt32(record + offset + 5), (recordNo - 1) * 2 + k) << recordNo << " " << k;
      }
    }
    c.CloseCursor(0);
  }

  TDataCursor& c = T.NewCursor(true);
  EXPECT_EQ(ReadRows(c), Rows);
  // 40 and 70 are the deleted rows 4 and 7.
  EXPECT_EQ(IdsInOrder(c), (std::vector<std::int32_t>{10, 20, 30, 50, 60, 80, 90, 100}));
  // Before version 5 the file held DATE and NOW here, so these two lines test the way back from
  // the older keywords.
  EXPECT_EQ(c.GetFieldDefByPosition(DayField).DefaultValue, "CURRENT_DATE");
  EXPECT_EQ(c.GetFieldDefByPosition(StampField).DefaultValue, "CURRENT_TIMESTAMP");
  EXPECT_EQ(c.GetFieldDefByPosition(NotesField).SubType, TSubType::Memo);
  EXPECT_EQ(c.GetFieldDefByPosition(PicField).SubType, TSubType::Graphic);
  // Only version 5 tables kept their full-text index's fields.
  EXPECT_EQ(c.Table()->GetIndexDef(TextIndexNumber).KeyFieldCount, version == 5 ? 1 : 0);
  // New records go on from the old counters.
  const std::int32_t recordNo = TPeopleTable::Insert(c, 500, 1, "new");
  EXPECT_EQ(recordNo, DeletedRows[1]);  // the free chain's head
  // Closed first, because Verify asks for exclusive use. The second check covers the table after
  // an insert into a reused record.
  c.CloseCursor(0);
  EXPECT_TRUE(Verify());
}

INSTANTIATE_TEST_SUITE_P(Versions, UpgradeVersions, ::testing::Values(0, 1, 2, 3, 4, 5),
                         [](const ::testing::TestParamInfo<std::uint8_t>& caseInfo) {
                           // The version is a std::uint8_t; to_string promotes it and gives
                           // digits, where streaming it would give a character.
                           return "Version" + std::to_string(caseInfo.param);
                         });

// ---------------------------------------------------------------------------
// Names, texts and versions

using UpgradeTable = TUpgradeFixture;

TEST_F(UpgradeTable, AFieldOfAReservedNameKeepsItsLettersBehindAnUnderscore) {
  TOlderTable older;
  older.Version = 3;
  // Lower case on purpose: the name must be recognised whatever its case, and its letters kept as
  // they are.
  older.Names[GrpField] = "recordid";
  MakeOlder(older);
  const TUpgradeRun run = Upgrade();
  EXPECT_NE(std::find(run.Lines.begin(), run.Lines.end(),
                      "Field name 'recordid' is a reserved field name and has been changed to '_recordid'"),
            run.Lines.end());
  TDataCursor& c = T.NewCursor(true);
  EXPECT_EQ(c.GetFieldDefByPosition(GrpField).FieldName, "_recordid");
  EXPECT_EQ(ReadRows(c), Rows);
}

TEST_F(UpgradeTable, AVersion5TableWithFullTextPagesKeepsItsFullTextIndex) {
  TOlderTable older;
  older.Version = 5;
  // Pages 1 to 3 lie behind the 4096-byte index header and are linked 1, 2, 3, 0. The upgrade has
  // to cope with them and still leave a table that verifies.
  older.TextChainPages = 3;
  MakeOlder(older);
  Upgrade();
  EXPECT_TRUE(Verify());
  TDataCursor& c = T.NewCursor(true);
  EXPECT_EQ(ReadRows(c), Rows);
  EXPECT_EQ(c.Table()->GetIndexDef(TextIndexNumber).KeyFields[0], 3);
}

TEST_F(UpgradeTable, OlderValueTextsBecomeTheEnginesOwn) {
  struct TCase {
    std::string_view Text;
    TDataType Type;
    std::string_view Expected;
  };
  // Keywords match in any case, and on a timestamp DATE and TIME keep their narrower meaning.
  // Numbers are rewritten, so 2.50 becomes 2.5. A string field's DATE is plain text, and a date
  // text that cannot be read is passed on unchanged with a result of true.
  const TCase cases[] = {
      {"date", TDataType::Date, "CURRENT_DATE"},
      {"2021-03-04", TDataType::Date, "2021-03-04"},
      {"TIME", TDataType::Time, "CURRENT_TIME"},
      {"Now", TDataType::Timestamp, "CURRENT_TIMESTAMP"},
      {"DATE", TDataType::Timestamp, "CURRENT_DATE"},
      {"time", TDataType::Timestamp, "CURRENT_TIME"},
      {"2.50", TDataType::Float, "2.5"},
      {"12.5", TDataType::Bcd, "12.5"},
      {"DATE", TDataType::String, "DATE"},
      {"", TDataType::Date, ""},
      {"not a date", TDataType::Date, "not a date"},
  };
  TDataCursor& c = Closed();
  for (const TCase& each : cases) {
    std::string converted;
    EXPECT_TRUE(c.Upgrade().ConvertOldValueText(each.Text, each.Type, converted)) << each.Text;
    EXPECT_EQ(converted, each.Expected) << each.Text;
  }
  std::string converted;
  // For numbers an unreadable text gives false, unlike for dates.
  EXPECT_FALSE(c.Upgrade().ConvertOldValueText("abc", TDataType::Float, converted));
  EXPECT_FALSE(c.Upgrade().ConvertOldValueText("1,2,3", TDataType::Bcd, converted));

  // A float default that is no number ends the upgrade before any file is
  // written.
  TOlderTable older;
  older.Version = 2;
  // Stored as it stands, without OldValueText. The field is Amount, a BCD field.
  older.Defaults[AmountField] = "lots";
  MakeOlder(older);
  const std::set<std::string> before = FolderFiles(T.Folder.Path);
  EXPECT_EQ(EngineErrorCode([&] { Upgrade(); }), BRISEL_INVALIDVCHKSTRUCT);
  EXPECT_EQ(FolderFiles(T.Folder.Path), before);
  ExpectOlderFiles();
}

// MakeOlder is not called, so the first run meets the current format; the second meets a version
// byte raised to 7. Both end with a single log line and no exception.
TEST_F(UpgradeTable, ACurrentOrNewerTableIsOnlyLogged) {
  const TBytes data = ReadWholeFile(Path(".dat"));
  TUpgradeRun run = Upgrade();
  EXPECT_EQ(run.Lines,
            (std::vector<std::string>{"People is already at the highest table version of 4.00, upgrade aborted"}));
  EXPECT_EQ(ReadWholeFile(Path(".dat")), data);

  PatchFile(Path(".dat"), TableHeaderOffsets::Version, {7});
  run = Upgrade();
  EXPECT_EQ(run.Lines, (std::vector<std::string>{"People is already at a higher table version then the current "
                                                 "engine version, upgrade aborted"}));
  EXPECT_FALSE(PathExists(Path(".dup")));
}

TEST_F(UpgradeTable, AnEncryptedOlderTableIsRefusedBeforeAnythingIsWritten) {
  TOlderTable older;
  older.Version = 4;
  // Only the flag is set and the texts stay in clear, so the refusal must rest on the flag.
  older.Encrypted = true;
  MakeOlder(older);
  const std::set<std::string> before = FolderFiles(T.Folder.Path);
  const EBriselEngineError error = RaisedEngineError([&] { Upgrade(); });
  EXPECT_EQ(error.ErrorCode, BRISEL_OLDENCRYPTED);
  EXPECT_NE(std::string(error.what()).find("'People' is encrypted in an older version"), std::string::npos)
      << error.what();
  EXPECT_EQ(FolderFiles(T.Folder.Path), before);
  ExpectOlderFiles();
}

// ---------------------------------------------------------------------------
// Failures

// The upgrade fails at the k-th call of one kind, for every k it makes:
// until the new table takes the old one's place the older files stay as
// they were and nothing else is left; once the replacement is decided, the
// table is the upgraded one. Every phase is hit.
struct TFailureCase {
  const char* Name;
  TOsCall Call;
  // The errno value the failing call reports.
  int Error;
};

class UpgradeFailures : public TUpgradeFixture, public ::testing::WithParamInterface<TFailureCase> {};

TEST_P(UpgradeFailures, EveryFailingCallLeavesTheOlderTableOrTheUpgradedOne) {
  TOlderTable older;
  older.Version = 2;
  MakeOlder(older);
  const std::set<std::string> before = FolderFiles(T.Folder.Path);
  // The phase a failure hit: the start of the last line logged before it.
  std::set<std::string> phases;
  bool succeeded = false;
  // skip is the number of calls let through before one fails: 0 hits the first, 1 the second, and
  // so on. The loop ends when the upgrade makes too few calls to reach the fault; 2000 merely
  // stops a run that never gets there.
  for (int skip = 0; skip < 2000 && !succeeded; ++skip) {
    std::vector<std::string> lines;
    TDataCursor& c = Closed();
    c.SetLogEvent([&](std::string_view line) { lines.emplace_back(line); });
    OsInjectFault(GetParam().Call, GetParam().Error, 1, skip);
    bool failed = false;
    try {
      c.UpgradeTable(true, true);
    } catch (const EBriselEngineError&) {
      failed = true;
    }
    // A fault still pending was not reached, so this run went through undisturbed. It must be read
    // before OsClearFaults, and the faults must be gone before the checks below, which make the
    // same kinds of calls.
    succeeded = OsPendingFaults(GetParam().Call) > 0;
    OsClearFaults();
    // The first 24 characters are enough to tell the phases apart and leave out the times. A
    // failure before the first line counts as an empty phase.
    if (failed) phases.insert(lines.empty() ? "" : lines.back().substr(0, 24));
    // An error does not always mean the older table: if the replacement was already decided,
    // opening the table finishes it, and the upgraded rows must be there.
    if (!failed || T.Db->ReplacementPending("People")) {
      // Done or decided: whoever opens the table next completes it.
      TDataCursor& opened = T.NewCursor(true);
      EXPECT_EQ(ReadRows(opened), Rows) << skip;
      opened.CloseCursor(0);
      EXPECT_TRUE(Verify()) << skip;
      // Back to the older table for the next call.
      for (const std::string& file : FolderFiles(T.Folder.Path))
        if (before.count(file) == 0) std::remove((T.Folder.Path + file).c_str());
      // The backups and other new files are removed first, then the older bytes written back, so
      // the next round starts from the same folder.
      WriteWholeFile(Path(".dat"), OlderFiles[0]);
      WriteWholeFile(Path(".idx"), OlderFiles[1]);
      WriteWholeFile(Path(".blb"), OlderFiles[2]);
      continue;
    }
    // Not decided, so the folder must list the same files as before. ASSERT stops here, since
    // later rounds would start from a damaged folder.
    ASSERT_EQ(FolderFiles(T.Folder.Path), before) << GetParam().Name << " " << skip << " " << lines.back();
    ExpectOlderFiles();
  }
  // Fails if the limit of 2000 was reached before an undisturbed run.
  EXPECT_TRUE(succeeded);
  // Checked for writes alone, since the phases listed below are told apart by the line logged
  // before their writes.
  if (GetParam().Call == TOsCall::Write) {
    // The phases, each named by the line before its writes: the new
    // table's creation, records, index file, BLOB file, repair, and the
    // copies of the old files.
    for (const char* phase : {"Upgrade of table People ", "Field definitions of Peo", "10 records of People upg",
                              "BLOB header of People up", "Repair of table People s", "Repair of table People c"})
      EXPECT_EQ(phases.count(phase), 1u) << phase;
  }
}

// A full disk for write and create, an input/output error for read and flush, a denied permission
// for rename. The names become part of the test names, so they must be plain letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, UpgradeFailures,
    ::testing::Values(TFailureCase{"write", TOsCall::Write, ENOSPC}, TFailureCase{"read", TOsCall::Read, EIO},
                      TFailureCase{"create", TOsCall::Create, ENOSPC}, TFailureCase{"flush", TOsCall::Flush, EIO},
                      TFailureCase{"rename", TOsCall::Rename, EACCES}),
    [](const ::testing::TestParamInfo<TFailureCase>& caseInfo) { return std::string(caseInfo.param.Name); });

}  // namespace
}  // namespace brisel
