// Triggers and record errors as the engine component relays them: real
// inserts, updates and deletes run as SQL on a database in a temporary
// folder, with the engine component's events set. What a before-event
// writes is what the table stores; the one-record dataset the events see;
// event errors turned into engine errors; the record-error actions handed
// back to the engine; and nothing made while no event is set.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselRecord.h"
#include "engine/components/BriselSession.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "engine/storage/directory/DataDirectory.h"
#include "platform/dataset/DataSet.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using testing_support::TTempFolder;

// What a statement ended with: the engine error's code and message, the
// text of any other exception, or nothing.
struct TOutcome {
  // Stays 0 when the statement ends normally. Outcome stores -1 for an exception that is not an
  // EBriselEngineError, so a test that gets -1 has to tell such exceptions apart by Message.
  int Code = 0;
  std::string Message;
};

// Gives each test its own engine, session and open database over a fresh folder. Tests set events
// on the engine component but run their SQL through Run, straight on the database's data
// directory, so the events fire from the engine's own work and not from a component call.
class TriggerRecordTest : public ::testing::Test {
 protected:
  // The order matters: the engine instance comes first, the session is named before the database
  // is made on it, and the database has its name and directory before Open. The table comes last
  // because Run needs the open database's directory.
  void SetUp() override {
    engine = TBriselEngine::NewInstance();
    GetDefaultSession();
    session = new TBriselSession();
    session->SetSessionName("TriggerSession");
    database = new TBriselDatabase(session);
    database->SetDatabaseName("Archive");
    database->SetDirectory(folder.Path);
    database->Open();
    // The primary key on ID is what the key-violation tests collide on. Title and Shelf accept
    // NULL, which the cases that clear a field or leave one out depend on.
    Run("CREATE TABLE Box (ID INTEGER NOT NULL PRIMARY KEY, Title VARCHAR(20), Shelf INTEGER)");
  }
  void TearDown() override { TBriselEngine::FreeInstance(); }

  // Runs one statement as its own prepared statement; the rows it changed.
  int Run(std::string_view text) {
    // The statement lives only for this call, so no cursor or prepared plan of one Run is still
    // around when the next one starts.
    TQueryStatement statement(*database->DataDirectory());
    statement.Prepare(text, 1, 1);
    std::string plan;
    statement.Execute({}, false, plan);
    return statement.RowsAffected;
  }

  // Runs a statement that may fail and turns its ending into a value, so that a test can go on to
  // clear its events and check the table after a failure.
  TOutcome Outcome(std::string_view text) {
    try {
      Run(text);
    } catch (const EBriselEngineError& error) {
      // Handlers are tried in order, so this one stands ahead of the general one; that is how an
      // engine error keeps its code instead of ending up as -1.
      return {error.ErrorCode, error.what()};
    } catch (const std::exception& error) {
      return {-1, error.what()};
    }
    // An empty initialiser keeps the member defaults: code 0 and no message.
    return {};
  }

  // Reads the table back through SQL, one string per row, such as "3 | 'Filed' | 30", with NULL
  // unquoted. Ordering by ID keeps the comparisons independent of the order in which rows are
  // stored.
  std::vector<std::string> Rows() {
    return testing::SelectRows(*database->DataDirectory(), "SELECT ID, Title, Shelf FROM Box ORDER BY ID");
  }

  static TField* Field(TBriselRecord* record, std::string_view name) { return record->DataSet()->FieldByName(name); }

  // These pointers are never deleted by the fixture; its only cleanup is FreeInstance in TearDown,
  // so nothing may use them after that.
  TBriselEngine* engine = nullptr;
  TBriselSession* session = nullptr;
  TBriselDatabase* database = nullptr;
  // Destroyed with the fixture object, which is after TearDown, so the folder object outlives the
  // engine that works on its files.
  TTempFolder folder;
};

// Which event a case sets, by the statement kind it reacts to.
enum class TEventSlot { BeforeInsert, AfterInsert, BeforeUpdate, AfterUpdate, BeforeDelete, AfterDelete };

// Returns a reference to the event member itself, so a table-driven test can both set the event
// and reset it to nullptr through the same call.
TBriselEngine::TTriggerEvent& Slot(TBriselEngine& engine, TEventSlot slot) {
  switch (slot) {
    case TEventSlot::BeforeInsert: return engine.BeforeInsertTrigger;
    case TEventSlot::AfterInsert: return engine.AfterInsertTrigger;
    case TEventSlot::BeforeUpdate: return engine.BeforeUpdateTrigger;
    case TEventSlot::AfterUpdate: return engine.AfterUpdateTrigger;
    case TEventSlot::BeforeDelete: return engine.BeforeDeleteTrigger;
    // Leaves the switch for the return below it, which gives the function a return value on every
    // path without a default label.
    case TEventSlot::AfterDelete: break;
  }
  return engine.AfterDeleteTrigger;
}

TEST_F(TriggerRecordTest, WhatABeforeEventWritesIsWhatTheTableStores) {
  struct TCase {
    std::string_view Name;
    TEventSlot Event;
    // Receives only the record; the wrapper set in the loop checks the sender and drops the other
    // event arguments.
    std::function<void(TBriselRecord*)> Handler;
    std::string_view Statement;
    // The whole table after the statement, so a row changed by mistake shows up as well as a wrong
    // value in the intended one.
    std::vector<std::string> Expected;
  };
  const std::vector<TCase> cases = {
      {"insert sets a field",
       TEventSlot::BeforeInsert,
       [](TBriselRecord* record) { Field(record, "Title")->SetAsString("Filed"); },
       "INSERT INTO Box VALUES (3, 'Given', 30)",
       {"1 | 'One' | 10", "2 | 'Two' | 20", "3 | 'Filed' | 30"}},
      {"insert fills a null field from another",
       TEventSlot::BeforeInsert,
       [](TBriselRecord* record) {
         // The statement names only ID and Title, so Shelf arrives as NULL. With ID 3 the handler
         // writes 3 * 7 = 21, which is the value expected in the stored row.
         if (Field(record, "Shelf")->IsNull())
           Field(record, "Shelf")->SetAsInteger(Field(record, "ID")->AsInteger() * 7);
       },
       "INSERT INTO Box (ID, Title) VALUES (3, 'Given')",
       {"1 | 'One' | 10", "2 | 'Two' | 20", "3 | 'Given' | 21"}},
      {"insert clears a field",
       TEventSlot::BeforeInsert,
       [](TBriselRecord* record) { Field(record, "Title")->Clear(); },
       "INSERT INTO Box VALUES (3, 'Given', 30)",
       {"1 | 'One' | 10", "2 | 'Two' | 20", "3 | NULL | 30"}},
      {"posting the record writes nothing further",
       TEventSlot::BeforeInsert,
       [](TBriselRecord* record) {
         // The field is written before Post, and the row still stores 'Posted': the edited values
         // reach the table whether or not the handler posts.
         Field(record, "Title")->SetAsString("Posted");
         record->DataSet()->Post();
       },
       "INSERT INTO Box VALUES (3, 'Given', 30)",
       {"1 | 'One' | 10", "2 | 'Two' | 20", "3 | 'Posted' | 30"}},
      {"cancelling the record takes nothing back",
       TEventSlot::BeforeInsert,
       [](TBriselRecord* record) {
         // Cancel comes after the write, yet the stored title is 'Kept' and not the statement's
         // 'Given', so a handler cannot use Cancel to undo what it has already set.
         Field(record, "Title")->SetAsString("Kept");
         record->DataSet()->Cancel();
       },
       "INSERT INTO Box VALUES (3, 'Given', 30)",
       {"1 | 'One' | 10", "2 | 'Two' | 20", "3 | 'Kept' | 30"}},
      {"update sets a field the statement does not",
       TEventSlot::BeforeUpdate,
       [](TBriselRecord* record) { Field(record, "Shelf")->SetAsInteger(99); },
       "UPDATE Box SET Title = 'New' WHERE ID = 2",
       {"1 | 'One' | 10", "2 | 'New' | 99"}},
      {"update overrides the statement's value",
       TEventSlot::BeforeUpdate,
       [](TBriselRecord* record) { Field(record, "Title")->SetAsString(Field(record, "Title")->AsString() + "!"); },
       "UPDATE Box SET Title = 'New'",
       {"1 | 'New!' | 10", "2 | 'New!' | 20"}},
  };
  // Every case starts from the same two rows. They are put in place while the case's event is
  // still unset; otherwise a before-insert handler would also rewrite rows 1 and 2.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Run("DELETE FROM Box");
    Run("INSERT INTO Box VALUES (1, 'One', 10)");
    Run("INSERT INTO Box VALUES (2, 'Two', 20)");
    // The wrapper captures the case by reference, which holds because the slot is cleared again
    // before the iteration ends.
    Slot(*engine, c.Event) = [&](TObject* sender, TBriselSession*, TBriselDatabase*, std::string_view,
                                 TBriselRecord* record) {
      EXPECT_EQ(sender, engine);
      c.Handler(record);
    };
    Run(c.Statement);
    // Cleared before the next case's DELETE and INSERT statements, which would otherwise run this
    // case's handler.
    Slot(*engine, c.Event) = nullptr;
    EXPECT_EQ(Rows(), c.Expected);
  }
}

// Sets all six events at once and compares one ordered trace, so an event that is missing,
// repeated, out of order or fired for the wrong statement breaks the comparison.
TEST_F(TriggerRecordTest, EachEventSeesItsTableItsRecordAndEditsOnlyBeforeTheChange) {
  std::vector<std::string> seen;
  // Builds a handler that logs under the given name. The name is captured by value because the
  // parameter is gone by the time the handler runs; the string literals it views last for the
  // whole program.
  auto log = [&](std::string_view name) {
    return [&, name](TObject*, TBriselSession* triggerSession, TBriselDatabase* triggerDatabase,
                     std::string_view tableName, TBriselRecord* record) {
      const TBriselRecordDataSet* data = record->DataSet();
      std::string line = std::string(name) + " " + std::string(tableName) + " " + Field(record, "Title")->AsString() +
                         (record->IsEditing() ? " editing" : " browsing");
      // IsEditing and the dataset's state must agree: dsEdit in the before-events, another state
      // in the after-events.
      EXPECT_EQ(record->IsEditing(), data->State() == TDataSetState::dsEdit);
      // An insert has no earlier version of the row, so its old value is null. For the update the
      // current title is already 'Uno' while the old one is 'One'.
      const Variant old = Field(record, "Title")->OldValue();
      line += " old=" + (old.IsNull() ? std::string("null") : old.AsString());
      seen.push_back(line);
      // The components stand for the engine's own session and directory.
      EXPECT_EQ(triggerSession->DataSession(), session->DataSession());
      // The handler gets a different session component from the fixture's, although both stand on
      // the same data session. Code in an event therefore cannot recognise its session by
      // comparing component pointers.
      EXPECT_NE(triggerSession, session);
      EXPECT_EQ(triggerDatabase->DataDirectory(), database->DataDirectory());
      EXPECT_EQ(triggerDatabase->Session(), triggerSession);
    };
  };
  engine->BeforeInsertTrigger = log("before-insert");
  engine->AfterInsertTrigger = log("after-insert");
  engine->BeforeUpdateTrigger = log("before-update");
  engine->AfterUpdateTrigger = log("after-update");
  engine->BeforeDeleteTrigger = log("before-delete");
  engine->AfterDeleteTrigger = log("after-delete");

  // Three statements on one row give six lines, a before and an after for each. The title goes
  // from 'One' to 'Uno' in the update, so the delete events report 'Uno' as the old value.
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  Run("UPDATE Box SET Title = 'Uno' WHERE ID = 1");
  Run("DELETE FROM Box WHERE ID = 1");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "before-insert Box One editing old=null",
                      "after-insert Box One browsing old=null",
                      "before-update Box Uno editing old=One",
                      "after-update Box Uno browsing old=One",
                      "before-delete Box Uno editing old=Uno",
                      // The row is gone: only its before-image is left.
                      "after-delete Box  browsing old=Uno",
                  }));
  EXPECT_TRUE(Rows().empty());
}

// Walks the dataset from inside a before-insert event while the table already holds two other
// rows. Reading 'Three' at every step shows that navigation never reaches them.
TEST_F(TriggerRecordTest, TheRecordDataSetShowsExactlyOneRecord) {
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  Run("INSERT INTO Box VALUES (2, 'Two', 20)");
  std::vector<std::string> steps;
  engine->BeforeInsertTrigger = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view,
                                    TBriselRecord* record) {
    TBriselRecordDataSet* data = record->DataSet();
    // Logs the step's name, the bof and eof flags that are set, and the current title. A dash
    // would mark an empty dataset, and none is expected.
    auto step = [&](std::string_view name) {
      steps.push_back(std::string(name) + (data->Bof() ? " bof" : "") + (data->Eof() ? " eof" : "") + " " +
                      (data->IsEmpty() ? "-" : data->FieldByName("Title")->AsString()));
    };
    // Called before the checks, so the counts and the navigation below are verified on a record
    // that has been released.
    record->Release();
    EXPECT_EQ(data->RecordCount(), 1);
    EXPECT_EQ(data->FieldCount(), 3);
    EXPECT_TRUE(data->GetIsIndexField(data->FieldByName("ID")));
    EXPECT_FALSE(data->GetIsIndexField(data->FieldByName("Title")));
    // First sets bof on the only record. Next then has nowhere to go and sets eof, but the title
    // stays readable.
    data->First();
    step("first");
    data->Next();
    step("next");
    data->Prior();
    step("prior");
    // The first Prior only leaves the end and clears eof, with neither flag set. It takes this
    // second one to run into the beginning and set bof.
    data->Prior();
    step("prior");
    data->Last();
    step("last");
    // Last has already set eof, so this Next changes nothing: the flag and the record stay as they
    // were.
    data->Next();
    step("next");
  };
  Run("INSERT INTO Box VALUES (3, 'Three', 30)");
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "first bof Three",
                       "next eof Three",
                       "prior Three",
                       "prior bof Three",
                       "last eof Three",
                       "next eof Three",
                   }));
}

// Reads memo contents by field number inside events, both where the statement supplies the memo
// and where the row already has it stored.
TEST_F(TriggerRecordTest, EventsReadTheRecordsBlobs) {
  Run("CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Note MEMO)");
  Run("INSERT INTO Notes VALUES (1, 'kept in the blob file')");
  struct TCase {
    std::string_view Name;
    TEventSlot Event;
    std::string_view Statement;
    std::string Expected;
  };
  // The cases build on each other and must keep this order. The first turns ID 1 into 2, the
  // second rewrites that row's memo, the third adds row 3 and the fourth deletes it, which leaves
  // the single row checked at the end.
  const std::vector<TCase> cases = {
      {"before an update that leaves the memo", TEventSlot::BeforeUpdate, "UPDATE Notes SET ID = 2",
       "kept in the blob file"},
      {"before an update of the memo", TEventSlot::BeforeUpdate, "UPDATE Notes SET Note = 'rewritten'", "rewritten"},
      {"after an insert", TEventSlot::AfterInsert, "INSERT INTO Notes VALUES (3, 'fresh')", "fresh"},
      {"before a delete", TEventSlot::BeforeDelete, "DELETE FROM Notes WHERE ID = 3", "fresh"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Survives only if the handler is never called, so a missing event fails with a readable text.
    std::string text = "(no event)";
    Slot(*engine, c.Event) = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view tableName,
                                 TBriselRecord* record) {
      EXPECT_EQ(tableName, "Notes");
      std::vector<std::uint8_t> bytes;
      // The returned size, not the length of the vector, decides how many bytes become text.
      const std::int32_t size = record->DataSet()->GetBlobFieldData(Field(record, "Note")->FieldNo(), bytes);
      text.assign(bytes.begin(), bytes.begin() + size);
    };
    Run(c.Statement);
    Slot(*engine, c.Event) = nullptr;
    // Comparing through c_str ends the text at its first zero byte, so a terminator counted in the
    // blob's size would not fail the case.
    EXPECT_EQ(text.c_str(), c.Expected);
  }
  EXPECT_EQ(testing::SelectRows(*database->DataDirectory(), "SELECT ID, Note FROM Notes"),
            (std::vector<std::string>{"2 | 'rewritten'"}));
}

TEST_F(TriggerRecordTest, EventsReadTheMemoThroughABlobStream) {
  Run("CREATE TABLE Notes (ID INTEGER NOT NULL PRIMARY KEY, Note MEMO)");
  Run("INSERT INTO Notes VALUES (1, 'from the statement')");
  std::vector<std::string> seen;
  auto readNote = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord* record) {
    // The stream belongs to this handler and is destroyed when it returns, so it never outlives
    // the record it was made from.
    std::unique_ptr<TStream> stream =
        record->DataSet()->CreateBlobStream(Field(record, "Note"), TBlobStreamMode::bmRead);
    // The buffer is larger than the memo, and the count from Read cuts it down: 'from the update'
    // leaves 15 of the 64 characters.
    std::string text(64, '\0');
    text.resize(static_cast<std::size_t>(stream->Read(text.data(), 64)));
    seen.push_back(text);
  };
  // One handler serves both slots, so the two entries show that the new memo is readable before
  // the row is changed and after it, not the text from the insert.
  engine->BeforeUpdateTrigger = readNote;
  engine->AfterUpdateTrigger = readNote;
  Run("UPDATE Notes SET Note = 'from the update'");
  engine->BeforeUpdateTrigger = nullptr;
  engine->AfterUpdateTrigger = nullptr;
  EXPECT_EQ(seen, (std::vector<std::string>{"from the update", "from the update"}));
}

// Each case makes a handler fail and checks the code, the message and the rows left. Failing
// before the change leaves the table as it was; failing after an insert leaves the new row in
// place.
TEST_F(TriggerRecordTest, EventErrorsBecomeTriggerErrorsAndEngineErrorsPassUnchanged) {
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  const std::string plain = "An error occurred during a trigger on the table 'Box' - ";
  struct TCase {
    std::string_view Name;
    TEventSlot Event;
    std::function<void(TBriselRecord*)> Handler;
    std::string_view Statement;
    int Code;
    // Only searched for within the message, so the case fixes the part that matters and not the
    // full wording.
    std::string MessagePart;
    std::vector<std::string> Rows;
  };
  const std::vector<TCase> cases = {
      {"plain error before insert",
       TEventSlot::BeforeInsert,
       [](TBriselRecord*) { throw std::runtime_error("no shelf free"); },
       "INSERT INTO Box VALUES (2, 'Two', 20)",
       BRISEL_TRIGGERERROR,
       plain + "no shelf free",
       {"1 | 'One' | 10"}},
      {"engine error before insert",
       TEventSlot::BeforeInsert,
       [](TBriselRecord*) { RaiseError(BRISEL_NOTSUFFTABLERIGHTS, {.TableName = "Elsewhere"}); },
       "INSERT INTO Box VALUES (2, 'Two', 20)",
       BRISEL_NOTSUFFTABLERIGHTS,
       "Elsewhere",
       {"1 | 'One' | 10"}},
      {"platform error before update",
       TEventSlot::BeforeUpdate,
       [](TBriselRecord*) { DatabaseError("Shelf is locked"); },
       "UPDATE Box SET Shelf = 11",
       BRISEL_TRIGGERERROR,
       plain + "Shelf is locked",
       {"1 | 'One' | 10"}},
      {"plain error before delete",
       TEventSlot::BeforeDelete,
       [](TBriselRecord*) { throw std::logic_error("kept"); },
       "DELETE FROM Box",
       BRISEL_TRIGGERERROR,
       plain + "kept",
       {"1 | 'One' | 10"}},
      {"writing a field after the insert",
       TEventSlot::AfterInsert,
       [](TBriselRecord* record) { Field(record, "Title")->SetAsString("Late"); },
       "INSERT INTO Box VALUES (2, 'Two', 20)",
       BRISEL_TRIGGERERROR,
       "not in edit or insert mode",
       {"1 | 'One' | 10", "2 | 'Two' | 20"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Slot(*engine, c.Event) = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord* record) {
      c.Handler(record);
    };
    // Outcome is used because Run would let the exception leave the test before the event is
    // cleared.
    const TOutcome outcome = Outcome(c.Statement);
    // Has to come before the DELETE that ends the iteration: the before-delete case's handler
    // throws, and would do so again there.
    Slot(*engine, c.Event) = nullptr;
    EXPECT_EQ(outcome.Code, c.Code) << outcome.Message;
    EXPECT_NE(outcome.Message.find(c.MessagePart), std::string::npos) << outcome.Message;
    EXPECT_EQ(Rows(), c.Rows);
    // Removes the row that the after-insert failure leaves behind, but keeps row 1, which each
    // case expects to find.
    Run("DELETE FROM Box WHERE ID > 1");
  }
  // A failed event leaves no edit behind: the next change is seen afresh.
  std::string title;
  engine->BeforeInsertTrigger = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view,
                                    TBriselRecord* record) { title = Field(record, "Title")->AsString(); };
  Run("INSERT INTO Box VALUES (5, 'Five', 50)");
  EXPECT_EQ(title, "Five");
}

// Inserts a duplicate key and lets the insert-error event pick the action. The event corrects the
// ID in every case, but only retry puts the correction into the table.
TEST_F(TriggerRecordTest, TheErrorEventsActionDecidesWhatTheEngineDoes) {
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  struct TCase {
    std::string_view Name;
    TDataAction Action;
    // Adds a before-insert event that appends "!" to the title, which makes each run of it visible
    // in the stored row.
    bool WithBeforeTrigger;
    int Code;  // 0: no error; -1: a silent abort
    std::vector<std::string> Rows;
    // One call in every case, retry included, because the second attempt uses the free ID 7 and
    // meets no further error.
    int ErrorCalls;
    // With the trigger set, the first attempt makes 'Dup!' and fails on ID 1. The retry starts
    // from that edited record and makes 'Dup!!', hence two calls.
    int BeforeCalls;
  };
  const std::vector<TCase> cases = {
      {"fail raises the engine's error", TDataAction::daFail, false, BRISEL_KEYVIOL, {"1 | 'One' | 10"}, 1, 0},
      {"abort ends the change silently", TDataAction::daAbort, false, -1, {"1 | 'One' | 10"}, 1, 0},
      {"retry inserts what the event corrected",
       TDataAction::daRetry,
       false,
       0,
       {"1 | 'One' | 10", "7 | 'Dup' | 70"},
       1,
       0},
      {"retry runs the before-event again on the edited record",
       TDataAction::daRetry,
       true,
       0,
       {"1 | 'One' | 10", "7 | 'Dup!!' | 70"},
       1,
       2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    int errorCalls = 0;
    int beforeCalls = 0;
    engine->OnInsertError = [&](TObject* sender, TBriselSession* errorSession, TBriselDatabase* errorDatabase,
                                std::string_view tableName, TBriselRecord* record, const std::exception& error,
                                TDataAction& action) {
      ++errorCalls;
      EXPECT_EQ(sender, engine);
      EXPECT_EQ(tableName, "Box");
      EXPECT_EQ(errorDatabase->DataDirectory(), database->DataDirectory());
      EXPECT_EQ(errorSession->DataSession(), session->DataSession());
      EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(error), BRISEL_KEYVIOL);
      // The action arrives as daFail, so a handler that leaves it alone gets the engine's error
      // raised.
      EXPECT_EQ(action, TDataAction::daFail);
      // The record must still be editable here, since the correction on the next line is written
      // through its field.
      EXPECT_TRUE(record->IsEditing());
      Field(record, "ID")->SetAsInteger(7);
      action = c.Action;
    };
    if (c.WithBeforeTrigger) {
      engine->BeforeInsertTrigger = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view,
                                        TBriselRecord* record) {
        ++beforeCalls;
        Field(record, "Title")->SetAsString(Field(record, "Title")->AsString() + "!");
      };
    }
    const TOutcome outcome = Outcome("INSERT INTO Box VALUES (1, 'Dup', 70)");
    // Both events refer to this iteration's counters and case, so they are cleared before those go
    // out of scope.
    engine->OnInsertError = nullptr;
    engine->BeforeInsertTrigger = nullptr;
    // Outcome reports -1 for any exception outside the engine's own, so the message is what
    // identifies this one as EAbort.
    if (c.Code == -1) {
      EXPECT_EQ(outcome.Message, EAbort().what());
    } else {
      EXPECT_EQ(outcome.Code, c.Code) << outcome.Message;
    }
    EXPECT_EQ(Rows(), c.Rows);
    EXPECT_EQ(errorCalls, c.ErrorCalls);
    EXPECT_EQ(beforeCalls, c.BeforeCalls);
    // Frees ID 7 for the next retry case, whose corrected record would otherwise violate the key a
    // second time.
    Run("DELETE FROM Box WHERE ID > 1");
  }
}

TEST_F(TriggerRecordTest, UpdateAndDeleteErrorsReachTheirOwnEvents) {
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  Run("INSERT INTO Box VALUES (2, 'Two', 20)");
  std::vector<std::string> seen;
  // Notes which error event ran and the record's title, then chooses daAbort, so the statement
  // ends in an exception that Outcome absorbs.
  auto log = [&](std::string_view name) {
    return [&, name](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord* record,
                     const std::exception&, TDataAction& action) {
      seen.push_back(std::string(name) + " " + Field(record, "Title")->AsString());
      action = TDataAction::daAbort;
    };
  };
  engine->OnInsertError = log("insert");
  engine->OnUpdateError = log("update");
  engine->OnDeleteError = log("delete");
  // An after-event error reaches the error event of its operation.
  engine->AfterUpdateTrigger = [](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord*) {
    throw std::runtime_error("after update");
  };
  engine->AfterDeleteTrigger = [](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord*) {
    throw std::runtime_error("after delete");
  };
  Outcome("UPDATE Box SET Title = 'Changed' WHERE ID = 2");
  // The error event still reads 'One' from the deleted row, whereas an after-delete event finds
  // the current title empty and has to use the old value.
  Outcome("DELETE FROM Box WHERE ID = 1");
  EXPECT_EQ(seen, (std::vector<std::string>{"update Changed", "delete One"}));
}

TEST_F(TriggerRecordTest, NothingIsMadeWhileNoEventIsSet) {
  // Setting an error event must not create components by itself; they are needed only once an
  // error occurs, and these three statements cause none.
  engine->OnInsertError = [](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord*,
                             const std::exception&, TDataAction&) { FAIL() << "no error expected"; };
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  Run("UPDATE Box SET Title = 'Uno'");
  Run("DELETE FROM Box");
  EXPECT_EQ(engine->RelayComponentCount(), 0u);
  // An error without an error event set: the engine's own error.
  engine->OnInsertError = nullptr;
  Run("INSERT INTO Box VALUES (1, 'One', 10)");
  EXPECT_EQ(Outcome("INSERT INTO Box VALUES (1, 'Again', 10)").Code, BRISEL_KEYVIOL);
  EXPECT_EQ(engine->RelayComponentCount(), 0u);
}

TEST_F(TriggerRecordTest, ComponentsMadeForEngineObjectsGoWithThem) {
  int calls = 0;
  engine->BeforeInsertTrigger = [&](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord*) {
    ++calls;
  };
  for (int id = 1; id <= 20; ++id) Run("INSERT INTO Box VALUES (" + std::to_string(id) + ", 'Row', 1)");
  EXPECT_EQ(calls, 20);
  // One session and one database; the records of cursors that are gone
  // are not kept.
  EXPECT_LE(engine->RelayComponentCount(), 4u);

  // A session freed by its owner is forgotten, and the next change makes
  // what it needs afresh.
  TBriselSession* made = nullptr;
  engine->BeforeInsertTrigger = [&](TObject*, TBriselSession* triggerSession, TBriselDatabase*, std::string_view,
                                    TBriselRecord*) { made = triggerSession; };
  Run("INSERT INTO Box VALUES (21, 'Row', 1)");
  ASSERT_NE(made, nullptr);
  delete made;
  // Reset so that a non-null pointer after the next insert proves the handler ran again. The
  // addresses are not compared, because a new object may be given the memory of the deleted one.
  made = nullptr;
  Run("INSERT INTO Box VALUES (22, 'Row', 1)");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->DataSession(), session->DataSession());

  // Once the engine stops, every engine object is new: the components are
  // bound to the new ones.
  engine->SetActive(false);
  // Stopping the engine closes the database too, so it is opened again before Run asks for its
  // directory.
  database->Open();
  made = nullptr;
  TBriselDatabase* madeDatabase = nullptr;
  engine->BeforeInsertTrigger = [&](TObject*, TBriselSession* triggerSession, TBriselDatabase* triggerDatabase,
                                    std::string_view, TBriselRecord*) {
    made = triggerSession;
    madeDatabase = triggerDatabase;
  };
  Run("INSERT INTO Box VALUES (23, 'Row', 1)");
  ASSERT_NE(made, nullptr);
  // The fixture's data session is read after the restart, so a component still bound to the old
  // one would not match.
  EXPECT_EQ(made->DataSession(), session->DataSession());
  EXPECT_EQ(madeDatabase->DataDirectory(), database->DataDirectory());
  // 20 rows from the loop and one from each of the three later inserts; those made before the
  // engine stopped are still there.
  EXPECT_EQ(Rows().size(), 23u);
}

// Does without the fixture because its SetUp calls GetDefaultSession before making a session,
// while this test needs another session to exist first.
TEST(DefaultSessionTest, TheDefaultSessionIsNamedDefaultWhicheverSessionIsMadeFirst) {
  TBriselEngine::NewInstance();
  auto* first = new TBriselSession();
  first->SetSessionName("MadeFirst");
  EXPECT_EQ(GetDefaultSession().SessionName(), "Default");
  EXPECT_NE(&GetDefaultSession(), first);
  EXPECT_EQ(&DefaultSession(), &GetDefaultSession());
  EXPECT_EQ(GetEngineComponent().FindSession(""), &GetDefaultSession());
  EXPECT_EQ(GetEngineComponent().FindSession("MadeFirst"), first);
  TBriselEngine::FreeInstance();
}

}  // namespace
}  // namespace brisel
