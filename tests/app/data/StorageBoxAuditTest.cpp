// The check-out records of storage boxes: what a save stores (nulls for the
// dates not given, the time stamps), that the object stays bound to its row,
// the duplicate and not-found failures with their texts, and the delete and
// restore through the deleted-records twin.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/data/AppSchema.h"
#include "app/data/TNextID.h"
#include "app/data/TStorageBoxAudit.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "engine/sql/QueryStatement.h"
#include "tests/app/data/RecTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;
using brisel::EncodeTime;
using brisel::TBriselTable;
using brisel::TDateTime;
using brisel::Variant;
using testing_support::TRecordTablesTest;

// The columns of one BoxControl row (or its twin's), none for a null.
struct TControlRow {
  std::int32_t BoxID = 0;
  std::optional<TDateTime> CheckOutDate;
  std::optional<std::string> CheckedOutTo;
  std::optional<std::string> CheckedOutBy;
  std::optional<TDateTime> CheckedOutWhen;
  std::optional<TDateTime> CheckInDate;
  std::optional<std::string> CheckedInBy;
  std::optional<TDateTime> CheckedInWhen;
  std::optional<std::string> Comments;
  std::optional<std::string> Marker;  // LockedBy of a live row, DeletedBy of a twin's

  // Member-wise comparison of optionals keeps a null apart from a stored empty string or a zero
  // date: an empty optional equals another empty one, but not one that holds "" or 0. The null
  // checks of these tests rest on that.
  bool operator==(const TControlRow&) const = default;
};

// gtest finds this by argument-dependent lookup and uses it to print both rows when an EXPECT_EQ
// of rows fails. Without it a failure would show raw bytes instead of columns.
std::ostream& operator<<(std::ostream& out, const TControlRow& row) {
  // Generic over the value type, so the same lambda prints the optional dates and the optional
  // texts.
  const auto text = [&](const char* name, const auto& value) {
    out << name << "=";
    if (value) {
      out << *value;
    } else {
      out << "null";
    }
    out << " ";
  };
  out << "{BoxID=" << row.BoxID << " ";
  text("CheckOutDate", row.CheckOutDate);
  text("CheckedOutTo", row.CheckedOutTo);
  text("CheckedOutBy", row.CheckedOutBy);
  text("CheckedOutWhen", row.CheckedOutWhen);
  text("CheckInDate", row.CheckInDate);
  text("CheckedInBy", row.CheckedInBy);
  text("CheckedInWhen", row.CheckedInWhen);
  text("Comments", row.Comments);
  text("Marker", row.Marker);
  return out << "}";
}

// Both days are whole dates with no time of day. Tests that need a time add EncodeTime to them,
// and that difference decides whether a time stamp is stored.
const TDateTime OutDay = EncodeDate(2024, 2, 29);
const TDateTime InDay = EncodeDate(2024, 3, 4);

// The program's schema on the data folder, every table open, and the
// deleted-records module.
class StorageBoxAuditTest : public TRecordTablesTest {
 protected:
  StorageBoxAuditTest() {
    // The tables have to exist in the data folder before the loop below can open them.
    CreateTables(DataFolder, false, nullptr);
    for (const TTableSchema& schema : AppTables()) {
      // Table answers null for a schema this module holds no table object for, and such a schema
      // is passed over.
      if (TBriselTable* table = Module->Table("tbl" + std::string(schema.Name))) table->Open();
    }
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
    // The not-found texts show the check-out date in this format, so OutDay is expected there as
    // 02/29/2024.
    State.ProgramDateFormat = "mm/dd/yyyy";
  }
  // The hooks set by the tests capture the fixture. Clearing here covers a test that left early on
  // a failed assertion, where the reset in its own body was not reached and a later save would
  // call into a destroyed object.
  ~StorageBoxAuditTest() override { OnNextIDAttempt = nullptr; }

  // The row of the table (BoxControl or DeletedBoxControl in "Memory") with
  // that ControlID, read by SQL; none when there is none.
  std::optional<TControlRow> RowOf(bool twin, std::int32_t controlID) {
    // The two tables share the other columns but not this one: who locks a live row, or which
    // marker deleted the copy. The name goes into the SQL and is used again below to read the
    // field.
    const std::string marker = twin ? "DeletedBy" : "LockedBy";
    const std::string sql =
        "select BoxID, CheckOutDate, CheckedOutTo, CheckedOutBy, CheckedOutWhen, CheckInDate, "
        "CheckedInBy, CheckedInWhen, Comments, " +
        marker + " from " + (twin ? "DeletedBoxControl" : "BoxControl") + " where ControlID = :ID";
    // The twin lives in the other module's database, so the query has to come from the module that
    // owns the table it names.
    auto query = twin ? Deleted->NewQuery(sql) : Module->NewQuery(sql);
    query->ParamByName("ID")->SetAsInteger(controlID);
    query->Open();
    std::optional<TControlRow> row;
    // One row is read at most, since ControlID is the key. When nothing matches, the optional
    // stays empty and compares unequal to whatever row a test expects.
    if (!query->Eof()) {
      // The null test comes before the conversion, so a null column stays distinct from a date
      // that converts to 0.
      const auto date = [&](const char* name) -> std::optional<TDateTime> {
        const brisel::TField* field = query->FieldByName(name);
        if (field->IsNull()) return std::nullopt;
        return field->AsDateTime();
      };
      // Takes a string_view rather than a char pointer because the marker column's name is a
      // std::string.
      const auto text = [&](std::string_view name) -> std::optional<std::string> {
        const brisel::TField* field = query->FieldByName(name);
        if (field->IsNull()) return std::nullopt;
        return field->AsString();
      };
      // Aggregate initialization goes by position, so the order here has to follow the field order
      // of TControlRow. Two swapped texts would compile and then compare the wrong columns.
      row = TControlRow{query->FieldByName("BoxID")->AsInteger(),
                        date("CheckOutDate"),
                        text("CheckedOutTo"),
                        text("CheckedOutBy"),
                        date("CheckedOutWhen"),
                        date("CheckInDate"),
                        text("CheckedInBy"),
                        date("CheckedInWhen"),
                        text("Comments"),
                        text(marker)};
    }
    query->Close();
    return row;
  }
  std::optional<TControlRow> LiveRow(std::int32_t controlID) { return RowOf(false, controlID); }
  std::optional<TControlRow> TwinRow(std::int32_t controlID) { return RowOf(true, controlID); }

  std::vector<std::int32_t> ControlIds(bool twin) {
    // Sorted by ControlID, so a test can compare the result with a plain list. An empty list means
    // the table has no rows.
    const std::string sql =
        std::string("select ControlID from ") + (twin ? "DeletedBoxControl" : "BoxControl") + " order by ControlID";
    auto query = twin ? Deleted->NewQuery(sql) : Module->NewQuery(sql);
    std::vector<std::int32_t> ids;
    for (query->Open(); !query->Eof(); query->Next()) ids.push_back(query->FieldByName("ControlID")->AsInteger());
    query->Close();
    return ids;
  }

  // A check-out of box 7 on OutDay to Ann by tester, saved; its ControlID.
  std::int32_t SaveCheckOut(TStorageBoxAuditRecClass& audit) {
    audit.SetBoxID(7);
    audit.SetCheckOutDate(OutDay);
    audit.SetCheckedOutTo("Ann");
    audit.CheckedOutBy = "tester";
    audit.SetComments("to the auditors");
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one. A failed save therefore still hands back whatever ControlID the
    // record has.
    EXPECT_TRUE(audit.Save("tester"));
    EXPECT_GT(audit.ControlID, 0);
    return audit.ControlID;
  }

  // Delete and restore write to two databases, the live one and that of the deleted records, so
  // both have to be out of their transaction.
  void ExpectNoTransaction() {
    EXPECT_FALSE(Module->CartaveloDB->InTransaction());
    EXPECT_FALSE(Deleted->tblBoxControlDelete->Database()->InTransaction());
  }
};

// --- what a save stores

TEST_F(StorageBoxAuditTest, DatesNotGivenAreStoredAsNullsWithTheirColumns) {
  // One case gives the two dates, 0 standing for a date not given, and the row the save must leave
  // behind.
  struct TCase {
    std::string Name;
    TDateTime CheckOut;
    TDateTime CheckIn;
    TControlRow Expected;
  };
  // The names follow their date. Each case sets Ann, tester and clerk on the record, yet with a
  // check-out date of 0 the columns CheckedOutTo and CheckedOutBy are expected null, and with a
  // check-in date of 0 so is CheckedInBy. The stamps are null throughout, as OutDay and InDay have
  // no time of day, and the marker is null because nobody locks the new row.
  const std::vector<TCase> cases = {
      {"checked out, not back", OutDay, 0,
       TControlRow{7, OutDay, "Ann", "tester", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "c",
                   std::nullopt}},
      {"checked out and in", OutDay, InDay,
       TControlRow{7, OutDay, "Ann", "tester", std::nullopt, InDay, "clerk", std::nullopt, "c", std::nullopt}},
      {"no check-out date", 0, InDay,
       TControlRow{7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, InDay, "clerk", std::nullopt, "c",
                   std::nullopt}},
      {"no dates", 0, 0, TControlRow{7, {}, {}, {}, {}, {}, {}, {}, "c", {}}},
  };
  // The rows of earlier cases stay in the table. Each case has a record of its own and looks its
  // row up by the ControlID that save gave it.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TStorageBoxAuditRecClass audit(Context());
    audit.SetBoxID(7);
    audit.SetCheckOutDate(c.CheckOut);
    audit.SetCheckedOutTo("Ann");
    audit.CheckedOutBy = "tester";
    audit.SetCheckInDate(c.CheckIn);
    audit.CheckedInBy = "clerk";
    audit.SetComments("c");
    ASSERT_TRUE(audit.Save("tester"));
    // The expected row is compared with an optional, so a missing row fails here instead of being
    // dereferenced.
    EXPECT_EQ(LiveRow(audit.ControlID), c.Expected);

    // Loaded again, a null date reads as 0.
    TStorageBoxAuditRecClass loaded(Context());
    loaded.ControlID = audit.ControlID;
    loaded.Load();
    EXPECT_EQ(loaded.CheckOutDate, c.CheckOut);
    EXPECT_EQ(loaded.CheckInDate, c.CheckIn);
    // A null text loads as an empty string. In the case without a check-out date the saved object
    // was given "Ann", but the loaded one has "" because the column was stored as null.
    EXPECT_EQ(loaded.CheckedOutTo, c.Expected.CheckedOutTo.value_or(""));
    EXPECT_EQ(loaded.CheckedInBy, c.Expected.CheckedInBy.value_or(""));
    // Filling the fields from the row must not count as a change, or the next save would write a
    // record nobody edited.
    EXPECT_FALSE(loaded.Modified);
  }
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(StorageBoxAuditTest, TakingBackACheckInOrCheckOutOfAStoredRowNullsItsColumns) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  // The check-in form locks the record it edits.
  ASSERT_TRUE(audit.Lock("tester"));
  audit.SetCheckInDate(InDay);
  audit.CheckedInBy = "clerk";
  ASSERT_TRUE(audit.Save("tester"));
  ASSERT_EQ(LiveRow(id)->CheckedInBy, "clerk");

  TStorageBoxAuditRecClass loaded(Context());
  loaded.ControlID = id;
  loaded.Load();
  // The row is still locked by tester through the first object. A second lock by the same user
  // succeeds.
  ASSERT_TRUE(loaded.Lock("tester"));
  // Just the date is taken back. CheckedInBy still holds "clerk" from the load, and it is the save
  // that nulls the column along with its date.
  loaded.SetCheckInDate(0);
  ASSERT_TRUE(loaded.Save("tester"));
  // The check-out half is untouched, and the marker is still "tester": a save does not give up the
  // lock.
  EXPECT_EQ(LiveRow(id), (TControlRow{7, OutDay, "Ann", "tester", {}, {}, {}, {}, "to the auditors", "tester"}));

  // No new lock is taken for this second save, since the one from before the first save still
  // stands.
  loaded.SetCheckOutDate(0);
  ASSERT_TRUE(loaded.Save("tester"));
  EXPECT_EQ(LiveRow(id), (TControlRow{7, {}, {}, {}, {}, {}, {}, {}, "to the auditors", "tester"}));
}

TEST_F(StorageBoxAuditTest, ASecondSaveOfTheSameObjectUpdatesItsRow) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  // A successful save clears the flag and leaves the new ControlID in the object, which is how the
  // next save knows to update that row instead of adding one.
  EXPECT_FALSE(audit.Modified);
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{id});

  // The box comes back: the check-in form locks the record and completes
  // the same row.
  ASSERT_TRUE(audit.Lock("tester"));
  audit.SetCheckInDate(InDay);
  audit.CheckedInBy = "clerk";
  ASSERT_TRUE(audit.Save("tester"));
  // The ID is checked on the object and in the table: a save that inserted again would show a
  // changed ControlID here or a second entry in the list below.
  EXPECT_EQ(audit.ControlID, id);
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{id}) << "a second row was added";
  EXPECT_EQ(LiveRow(id),
            (TControlRow{7, OutDay, "Ann", "tester", {}, InDay, "clerk", {}, "to the auditors", "tester"}));
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(StorageBoxAuditTest, AnUnchangedRecordWritesNothing) {
  // A new record with nothing set adds no row.
  TStorageBoxAuditRecClass empty(Context());
  // True means that nothing went wrong, not that a row exists. The record has no change to write,
  // so no ID is taken and ControlID stays 0.
  EXPECT_TRUE(empty.Save("tester"));
  EXPECT_TRUE(ControlIds(false).empty());
  EXPECT_EQ(empty.ControlID, 0);

  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  TStorageBoxAuditRecClass loaded(Context());
  loaded.ControlID = id;
  loaded.Load();
  // Setting the values it holds changes nothing either.
  loaded.SetBoxID(7);
  loaded.SetCheckOutDate(OutDay);
  loaded.SetCheckedOutTo("Ann");
  loaded.SetComments("to the auditors");
  // The setters compare with the value held, so giving a field its present value does not mark the
  // record as modified.
  EXPECT_FALSE(loaded.Modified);
  // Another form changes the row meanwhile: an unchanged save keeps it.
  Module->CartaveloDB->Execute("update BoxControl set Comments = 'theirs' where ControlID = " + std::to_string(id));
  // The save succeeds without a lock and without noticing the other form's text. Had it written
  // its own fields, "to the auditors" would have replaced "theirs".
  EXPECT_TRUE(loaded.Save("tester"));
  EXPECT_EQ(LiveRow(id)->Comments, "theirs");
  EXPECT_TRUE(Ui.Messages.empty());
}

TEST_F(StorageBoxAuditTest, TheStampsRecordTheMomentOnlyOfDatesThatCarryATimeOfDay) {
  // Holds the clock at 5 March 2024, 14:07:09, so the stamps can be compared with known moments.
  brisel::TTestClock clock(EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0));
  const TDateTime now = brisel::LocalNow();

  TStorageBoxAuditRecClass whole(Context());
  const std::int32_t wholeID = SaveCheckOut(whole);
  ASSERT_TRUE(whole.Lock("tester"));
  whole.SetCheckInDate(InDay);
  ASSERT_TRUE(whole.Save("tester"));
  // OutDay and InDay are whole days, so neither column gets a stamp, although the clock has a time
  // to offer. The object shows the missing stamp as 0.
  EXPECT_EQ(LiveRow(wholeID)->CheckedOutWhen, std::nullopt);
  EXPECT_EQ(LiveRow(wholeID)->CheckedInWhen, std::nullopt);
  EXPECT_EQ(whole.CheckedOutWhen, 0);

  TStorageBoxAuditRecClass timed(Context());
  timed.SetBoxID(8);
  // 29 February at 9:30. The time of day is what asks for a stamp, but it is not what gets stored:
  // the date column keeps 29 February, and CheckedOutWhen gets the clock's moment, 5 March
  // 14:07:09.
  timed.SetCheckOutDate(OutDay + EncodeTime(9, 30, 0, 0));
  ASSERT_TRUE(timed.Save("tester"));
  const std::optional<TControlRow> out = LiveRow(timed.ControlID);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->CheckOutDate, OutDay) << "the date column keeps the day";
  ASSERT_TRUE(out->CheckedOutWhen);
  // The stored stamp has been through the engine, so both sides are brought to engine timestamps
  // before they are compared. The object's own field has not, and below it must equal now exactly.
  EXPECT_EQ(brisel::DateTimeToEngineTimestamp(*out->CheckedOutWhen), brisel::DateTimeToEngineTimestamp(now));
  EXPECT_EQ(out->CheckedInWhen, std::nullopt);
  EXPECT_EQ(timed.CheckedOutWhen, now);

  // Later the comments change and the box comes back: the check-out keeps
  // its stamp, the check-in gets its own.
  clock.Advance(std::chrono::hours(2));
  // Two hours on, so 16:07:09. Had the second save renewed the check-out stamp, it would show this
  // moment instead of 14:07:09.
  const TDateTime later = brisel::LocalNow();
  ASSERT_TRUE(timed.Lock("tester"));
  timed.SetComments("back");
  timed.SetCheckInDate(InDay + EncodeTime(16, 0, 0, 0));
  ASSERT_TRUE(timed.Save("tester"));
  const std::optional<TControlRow> back = LiveRow(timed.ControlID);
  // The three optionals are tested together, since the lines below dereference both stamps.
  ASSERT_TRUE(back && back->CheckedOutWhen && back->CheckedInWhen);
  EXPECT_EQ(brisel::DateTimeToEngineTimestamp(*back->CheckedOutWhen), brisel::DateTimeToEngineTimestamp(now));
  EXPECT_EQ(brisel::DateTimeToEngineTimestamp(*back->CheckedInWhen), brisel::DateTimeToEngineTimestamp(later));

  TStorageBoxAuditRecClass loaded(Context());
  loaded.ControlID = timed.ControlID;
  loaded.Load();
  EXPECT_EQ(brisel::DateTimeToEngineTimestamp(loaded.CheckedOutWhen), brisel::DateTimeToEngineTimestamp(now));
  EXPECT_EQ(brisel::DateTimeToEngineTimestamp(loaded.CheckedInWhen), brisel::DateTimeToEngineTimestamp(later));
}

// --- failures of a save

TEST_F(StorageBoxAuditTest, ADuplicateKeyRaisesTheDuplicateErrorAndLeavesNothingPending) {
  // Another workstation stores a row under the ID this save is handed.
  OnNextIDAttempt = [&](std::string_view key) {
    // The hook runs inside the save, while an ID is being handed out. The table is still empty, so
    // the floor read here is 1: the foreign row takes ControlID 1 with box 99, and the save's own
    // insert under 1 then meets a duplicate key.
    ASSERT_EQ(key, "BoxControl");
    Module->CartaveloDB->Execute("insert into BoxControl (ControlID, BoxID) values (" +
                                 std::to_string(GetIDFloor(*Module, "BoxControl")) + ", 99)");
  };
  TStorageBoxAuditRecClass audit(Context());
  audit.SetBoxID(7);
  audit.SetCheckOutDate(OutDay);
  try {
    audit.Save("tester");
    // Reached just when the save returns normally. The exception type is matched exactly by the
    // handler, so another kind of error fails the test too.
    ADD_FAILURE() << "no duplicate raised";
  } catch (const EDupStorageBoxAuditError& error) {
    EXPECT_STREQ(error.what(),
                 "This Storage Box has already been Checked Out.  Please make sure this is the box you want.");
  }
  // Cleared before the second save below, which must get its ID undisturbed.
  OnNextIDAttempt = nullptr;
  // Back in browse state means the failed insert was cancelled. A table left in insert state would
  // carry the half-filled row into the next operation on this shared table object.
  EXPECT_EQ(Module->tblBoxControl->State(), brisel::TDataSetState::dsBrowse);
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{1});
  EXPECT_EQ(LiveRow(1)->BoxID, 99);
  // The ID that failed is taken back from the object and the change flag stays set. Both are
  // needed for a retry: with a ControlID of 1 the next save would aim at the other workstation's
  // row.
  EXPECT_EQ(audit.ControlID, 0);
  EXPECT_TRUE(audit.Modified);
  EXPECT_TRUE(Ui.Messages.empty());

  // Saved again it takes the next ID.
  ASSERT_TRUE(audit.Save("tester"));
  EXPECT_EQ(audit.ControlID, 2);
}

TEST_F(StorageBoxAuditTest, AnyOtherEngineErrorIsShownAndNothingIsSaved) {
  // Fails the save before it has an ID. Unlike a duplicate key, this error does not reach the
  // caller as an exception: the save shows it and returns false.
  OnNextIDAttempt = [](std::string_view) { brisel::RaiseError(brisel::BRISEL_LOCKED, {.TableName = "NextID"}); };
  TStorageBoxAuditRecClass audit(Context());
  audit.SetBoxID(7);
  EXPECT_FALSE(audit.Save("tester"));
  OnNextIDAttempt = nullptr;
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Storage Box Control save error");
  const std::string prefix =
      "The following error occurred saving the Storage Box Check Out/In record: \n\nBrisel "
      "Engine Error # " +
      std::to_string(brisel::BRISEL_LOCKED);
  // The beginning and the end of the text are checked apart, which leaves the engine's own wording
  // between them open.
  EXPECT_EQ(Ui.Messages[0].Text.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(Ui.Messages[0].Text.ends_with("\n\nThe record was NOT saved.")) << Ui.Messages[0].Text;
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbOK);
  EXPECT_EQ(Module->tblBoxControl->State(), brisel::TDataSetState::dsBrowse);
  EXPECT_TRUE(ControlIds(false).empty());
  // The record keeps its change and has no ID, so it can be saved again once the lock is gone.
  EXPECT_TRUE(audit.Modified);
  EXPECT_EQ(audit.ControlID, 0);
}

TEST_F(StorageBoxAuditTest, ARowDeletedMeanwhileIsReCreatedUnderANewIDOnlyWhenTheUserSaysSo) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  ASSERT_TRUE(audit.Lock("tester"));
  // Another workstation, a process of its own with its own engine, deletes
  // the row.
  const std::string folder = DataFolder;
  // The expected 1 is the number of rows the child's DELETE affected. The lock taken above does
  // not stop it, because that lock is the LockedBy column, and plain SQL does not look at it.
  ASSERT_EQ(brisel::testing_support::InChildProcess([&folder, id] {
              brisel::TQueryStatement theirs(brisel::testing_support::DirectoryOfNewProcess(folder));
              theirs.Prepare("DELETE FROM BoxControl WHERE ControlID = " + std::to_string(id), 1, 1);
              std::string plan;
              theirs.Execute({}, false, plan);
              return theirs.RowsAffected;
            }),
            1);
  // Makes the record modified. Without a change the save would return early and not find out that
  // its row is gone.
  audit.SetCheckedOutTo("Bob");

  const std::string question =
      "The Storage Box Check Out/In record no longer exists in the database.  Do you want to re-create the record?";
  // Answers are queued before the call that asks. On No the save returns false, and the object
  // keeps its old ControlID, so the next save meets the missing row and asks again.
  Ui.Answers.push_back(mrNo);
  EXPECT_FALSE(audit.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Box Control record is missing");
  EXPECT_EQ(Ui.Messages[0].Text, question);
  EXPECT_EQ(Ui.Messages[0].Kind, mkConfirmation);
  EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
  EXPECT_TRUE(ControlIds(false).empty());
  EXPECT_EQ(audit.ControlID, id);

  Ui.Answers.push_back(mrYes);
  EXPECT_TRUE(audit.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Text, question);
  // The row is written under a newly issued ID, not the old one, and it carries the edit made
  // after the row was lost.
  EXPECT_NE(audit.ControlID, id);
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{audit.ControlID});
  EXPECT_EQ(LiveRow(audit.ControlID)->CheckedOutTo, "Bob");
}

TEST_F(StorageBoxAuditTest, ASaveOfARowLockedByAnotherUserIsRefused) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  // Writing the column directly stands in for the other user's lock. The object in memory knows
  // nothing of it, so the save has to read the row to find out.
  Module->CartaveloDB->Execute("update BoxControl set LockedBy = 'ann' where ControlID = " + std::to_string(id));
  audit.SetComments("mine");
  EXPECT_FALSE(audit.Save("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo data record locked");
  EXPECT_EQ(LiveRow(id)->Comments, "to the auditors");
}

// --- missing rows

TEST_F(StorageBoxAuditTest, MissingRowsAreNamedByBoxAndCheckOutDate) {
  TStorageBoxAuditRecClass audit(Context());
  // No row has this ID. Box and date are assigned to the fields directly, as they serve just to
  // name the record in the error text.
  audit.ControlID = 41;
  audit.BoxID = 7;
  audit.CheckOutDate = OutDay;
  try {
    audit.Load();
    ADD_FAILURE() << "load raised nothing";
  } catch (const ERecNotFoundError& error) {
    EXPECT_STREQ(error.what(),
                 "Could not locate the Storage Box Check Out/In record for StorageBoxID 7 and CheckOutDate 02/29/2024");
  }

  // Set again so that the next text does not depend on what the failed load left in the fields.
  // Between the delete and the restore they are not set, so a failed delete has to keep them.
  audit.BoxID = 7;
  audit.CheckOutDate = OutDay;
  try {
    audit.Delete("tester", false);
    ADD_FAILURE() << "delete raised nothing";
  } catch (const ERecDeleteFailedError& error) {
    // Close to the load's text but not equal to it: the load says "locate the Storage Box", delete
    // and restore leave out "the".
    EXPECT_STREQ(error.what(),
                 "Could not locate Storage Box Check Out/In record for StorageBoxID 7 and CheckOutDate 02/29/2024");
  }
  try {
    audit.Restore("tester");
    ADD_FAILURE() << "restore raised nothing";
  } catch (const ERecRestoreFailedError& error) {
    EXPECT_STREQ(error.what(),
                 "Could not locate Storage Box Check Out/In record for StorageBoxID 7 and CheckOutDate 02/29/2024");
  }
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectNoTransaction();
}

TEST_F(StorageBoxAuditTest, DeletingARecordNeverStoredChangesNothing) {
  TStorageBoxAuditRecClass stored(Context());
  const std::int32_t id = SaveCheckOut(stored);
  TStorageBoxAuditRecClass audit(Context());
  // The same box number as the stored row's, but no ControlID. A delete that went by the box would
  // take the stored row along.
  audit.SetBoxID(7);
  EXPECT_TRUE(audit.Delete("tester", false));
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{id});
  EXPECT_TRUE(ControlIds(true).empty());
  // The early return leaves the object as it was, unlike a real delete, which resets it.
  EXPECT_EQ(audit.BoxID, 7);
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectNoTransaction();
}

// --- delete and restore

TEST_F(StorageBoxAuditTest, DeleteAndRestoreMoveTheWholeRowThroughTheTwin) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  ASSERT_TRUE(audit.Lock("tester"));
  audit.SetCheckInDate(InDay);
  audit.CheckedInBy = "clerk";
  ASSERT_TRUE(audit.Save("tester"));
  const TControlRow saved{7, OutDay, "Ann", "tester", {}, InDay, "clerk", {}, "to the auditors", "tester"};
  ASSERT_EQ(LiveRow(id), saved);

  // A box's delete carries the row along under its marker.
  audit.DeletedByMarker = "B7";
  // False asks for a copy among the deleted records. The delete with true at the end of this test
  // leaves none.
  ASSERT_TRUE(audit.Delete("tester", false));
  EXPECT_EQ(audit.ControlID, 0);
  EXPECT_EQ(audit.BoxID, 0);
  EXPECT_EQ(LiveRow(id), std::nullopt);
  // All columns of the live row are expected in the copy. Just the marker differs, as the twin
  // records DeletedBy where the live row had LockedBy.
  TControlRow copy = saved;
  copy.Marker = "B7";
  EXPECT_EQ(TwinRow(id), copy);
  ExpectNoTransaction();

  // The delete reset the object, and the restore finds the copy by this key alone.
  audit.ControlID = id;
  ASSERT_TRUE(audit.Restore("tester"));
  EXPECT_EQ(audit.ControlID, 0);
  TControlRow back = saved;
  // The restored row comes back unlocked, though tester held it when it was deleted. That is why
  // it is locked anew before the second delete below.
  back.Marker = std::nullopt;
  EXPECT_EQ(LiveRow(id), back);
  EXPECT_EQ(TwinRow(id), std::nullopt);
  EXPECT_TRUE(Ui.Messages.empty());
  ExpectNoTransaction();

  // Without a copy the row is just gone.
  audit.ControlID = id;
  audit.Load();
  ASSERT_TRUE(audit.Lock("tester"));
  ASSERT_TRUE(audit.Delete("tester", true));
  EXPECT_TRUE(ControlIds(false).empty());
  EXPECT_TRUE(ControlIds(true).empty());
}

TEST_F(StorageBoxAuditTest, ARestoreOfARowCreatedAgainIsRefusedAndChangesNothing) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  ASSERT_TRUE(audit.Lock("tester"));
  ASSERT_TRUE(audit.Delete("tester", false));
  Module->CartaveloDB->Execute("insert into BoxControl (ControlID, BoxID) values (" + std::to_string(id) + ", 99)");

  audit.ControlID = id;
  // The other row, with box 99, has the ID now. The restore must neither overwrite it nor drop the
  // copy, so the object keeps its ID and Ann's check-out stays in the twin.
  EXPECT_FALSE(audit.Restore("tester"));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Storage Box Control record already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Storage Box Check Out/In record has already been re-created for this StorageBox.  This record can "
            "not be restored.");
  EXPECT_EQ(Ui.Messages[0].Kind, mkWarning);
  EXPECT_EQ(audit.ControlID, id);
  EXPECT_EQ(LiveRow(id)->BoxID, 99);
  ASSERT_TRUE(TwinRow(id));
  EXPECT_EQ(TwinRow(id)->CheckedOutTo, "Ann");
  // Both table objects were in use during the restore, and both must be back in browse state, or
  // the next edit through them would start from a pending one.
  EXPECT_EQ(Deleted->tblBoxControlDelete->State(), brisel::TDataSetState::dsBrowse);
  EXPECT_EQ(Module->tblBoxControl->State(), brisel::TDataSetState::dsBrowse);
  ExpectNoTransaction();
}

TEST_F(StorageBoxAuditTest, ADeleteRefusedByAnotherUsersLockKeepsTheRow) {
  TStorageBoxAuditRecClass audit(Context());
  const std::int32_t id = SaveCheckOut(audit);
  Module->CartaveloDB->Execute("update BoxControl set LockedBy = 'ann' where ControlID = " + std::to_string(id));
  EXPECT_FALSE(audit.Delete("tester", false));
  ASSERT_EQ(Ui.Messages.size(), 1u);
  // The heading differs from the one a refused save shows, which has the word "data" in it.
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo record locked");
  EXPECT_EQ(audit.ControlID, id);
  EXPECT_EQ(ControlIds(false), std::vector<std::int32_t>{id});
  EXPECT_TRUE(ControlIds(true).empty());
  ExpectNoTransaction();
}

}  // namespace
}  // namespace cartavelo
