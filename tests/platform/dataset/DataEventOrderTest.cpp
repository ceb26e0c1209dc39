// The order in which a dataset raises its Before/After events and sends
// DataEvent kinds to its links, per operation: the components and the
// application hang work on these (flushing after post, locking before edit),
// so the order is part of the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/dataset/DataSetFixture.h"

namespace brisel::testing_support {
namespace {

using Events = std::vector<std::string>;

// Starts each test with three rows, the cursor on the first and an empty log. The log is attached
// only after the rows are in, and the Take that follows drops what linking itself recorded, so a
// test sees just the events of its own calls.
class DataEventOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    People.Columns = PeopleColumns();
    People.Open();
    AppendPeople(People, {"Ada", "Brian", "Cleo"});
    People.First();
    Source.SetDataSet(&People);
    Log.Watch(People, Source);
    Log.Take();
  }

  TMemoryDataSet People;
  TDataSource Source;
  TEventLog Log;
};

// One row of the table. What Prepare raises is thrown away, and what Operation raises must equal
// Expected in full, so an extra event fails as surely as a missing one.
struct TOrderCase {
  const char* Name;
  std::function<void(TDataSet&)> Prepare;
  std::function<void(TDataSet&)> Operation;
  Events Expected;
};

TEST_F(DataEventOrderTest, EachOperationRaisesItsEventsInThePlatformOrder) {
  const auto none = [](TDataSet&) {};
  // The cases share one dataset and run in this order. Edits are posted and the two delete cases
  // take a row each, so only one row is left at the end. "Next past the end" needs all three rows
  // for its MoveBy(2) and must stay ahead of the deletes.
  const std::vector<TOrderCase> cases = {
      {"Next",
       none,
       [](TDataSet& d) { d.Next(); },
       {"deCheckBrowseMode", "BeforeScroll", "deDataSetScroll", "AfterScroll"}},
      // On the last record reached by Next, Eof is not known yet: the next
      // Next tries, scrolls nowhere, and sets it.
      {"Next past the end",
       [](TDataSet& d) { d.MoveBy(2); },
       [](TDataSet& d) { d.Next(); },
       {"deCheckBrowseMode", "BeforeScroll", "deDataSetScroll", "AfterScroll"}},
      {"Next at Eof",
       [](TDataSet& d) { d.Last(); },
       [](TDataSet& d) { d.Next(); },
       {"deCheckBrowseMode", "BeforeScroll"}},
      {"First",
       none,
       [](TDataSet& d) { d.First(); },
       {"deCheckBrowseMode", "BeforeScroll", "deDataSetChange", "AfterScroll"}},
      {"Edit",
       none,
       [](TDataSet& d) { d.Edit(); },
       {"deCheckBrowseMode", "BeforeEdit", "deUpdateState", "deRecordChange", "AfterEdit"}},
      {"field change",
       [](TDataSet& d) { d.Edit(); },
       [](TDataSet& d) { d.FieldByName("Name")->SetAsString("Ann"); },
       {"deFieldChange"}},
      {"Post of an edit",
       [](TDataSet& d) {
         d.Edit();
         d.FieldByName("Name")->SetAsString("Ann");
       },
       [](TDataSet& d) { d.Post(); },
       {"deUpdateRecord", "deCheckBrowseMode", "BeforePost", "deUpdateState", "deDataSetChange", "AfterPost"}},
      {"Cancel of an edit",
       [](TDataSet& d) { d.Edit(); },
       [](TDataSet& d) { d.Cancel(); },
       {"deCheckBrowseMode", "BeforeCancel", "deUpdateState", "deDataSetChange", "AfterCancel"}},
      {"Insert",
       none,
       [](TDataSet& d) { d.Insert(); },
       {"deCheckBrowseMode", "BeforeInsert", "BeforeScroll", "deUpdateState", "OnNewRecord", "deDataSetChange",
        "AfterInsert", "AfterScroll"}},
      {"Append",
       none,
       [](TDataSet& d) { d.Append(); },
       {"deCheckBrowseMode", "BeforeInsert", "BeforeScroll", "deUpdateState", "OnNewRecord", "deDataSetChange",
        "AfterInsert", "AfterScroll"}},
      {"Cancel of an insert",
       [](TDataSet& d) { d.Insert(); },
       [](TDataSet& d) { d.Cancel(); },
       {"deCheckBrowseMode", "BeforeCancel", "BeforeScroll", "deUpdateState", "deDataSetChange", "AfterCancel",
        "AfterScroll"}},
      {"Delete",
       none,
       [](TDataSet& d) { d.Delete(); },
       {"deCheckBrowseMode", "BeforeDelete", "BeforeScroll", "deDataSetChange", "AfterDelete", "AfterScroll"}},
      {"Delete of an edited record",
       [](TDataSet& d) { d.Edit(); },
       [](TDataSet& d) { d.Delete(); },
       {"deCheckBrowseMode", "BeforeDelete", "BeforeScroll", "deUpdateState", "deDataSetChange", "AfterDelete",
        "AfterScroll"}},
      {"Close", none, [](TDataSet& d) { d.Close(); }, {"BeforeClose", "deUpdateState", "AfterClose"}},
      {"Open",
       [](TDataSet& d) { d.Close(); },
       [](TDataSet& d) { d.Open(); },
       {"BeforeOpen", "deUpdateState", "AfterOpen", "AfterScroll"}},
  };
  for (const TOrderCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Brings the dataset back to browsing on its first row whatever the previous case left: closed
    // after "Close", or still editing or inserting after "Edit", "Insert" and "Append". Reopening
    // has to come first, since First raises on a closed dataset. The events of this reset are
    // dropped by the Take after Prepare.
    if (!People.Active()) People.Open();
    if (People.State() != TDataSetState::dsBrowse) People.Cancel();
    People.First();
    c.Prepare(People);
    Log.Take();
    c.Operation(People);
    EXPECT_EQ(Log.Take(), c.Expected);
  }
}

TEST_F(DataEventOrderTest, CheckBrowseModePostsAModifiedRecordAndCancelsAnUntouchedOne) {
  People.Edit();
  People.FieldByName("Name")->SetAsString("Ann");
  Log.Take();
  People.Next();  // leaving the record posts it; Post asks the links for their values once more
  EXPECT_EQ(Log.Take(), (Events{"deCheckBrowseMode", "deUpdateRecord", "deUpdateRecord", "deCheckBrowseMode",
                                "BeforePost", "deUpdateState", "deDataSetChange", "AfterPost", "BeforeScroll",
                                "deDataSetScroll", "AfterScroll"}));
  // The cursor is now on Brian, who is not changed. Next must therefore end the edit by Cancel,
  // and the names at the end show that only the first row was altered.
  People.Edit();
  Log.Take();
  People.Next();
  const Events left = Log.Take();
  EXPECT_NE(std::find(left.begin(), left.end(), "BeforeCancel"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "BeforePost"), left.end()) << "an edit without changes is not posted";
  EXPECT_EQ(Names(People), (std::vector<std::string>{"Ann", "Brian", "Cleo"}));
}

TEST_F(DataEventOrderTest, AnInsertWithOnlyNewRecordValuesCountsAsUnmodified) {
  // This replaces the handler the log had installed. The value it sets is a default, so a record
  // the user never touched can still be dropped when the cursor leaves it; the ID written
  // afterwards is what counts as a change.
  People.OnNewRecord = [](TDataSet* d) { d->FieldByName("Name")->SetAsString("Default"); };
  People.Insert();
  EXPECT_FALSE(People.Modified()) << "values set in OnNewRecord do not make the record modified";
  People.FieldByName("ID")->SetAsInteger(9);
  EXPECT_TRUE(People.Modified());
  People.Cancel();
  EXPECT_EQ(People.RecordCount(), 3);
}

TEST_F(DataEventOrderTest, DisabledControlsHearNothingUntilEnabledThenOneChange) {
  // The calls nest, so two disables need two enables. In between the Before/After events of the
  // dataset still come, but the link gets none of its de kinds; one deDataSetChange at the last
  // enable stands for the move, the edit and the post together.
  People.DisableControls();
  People.DisableControls();
  People.Next();
  People.Edit();
  People.FieldByName("Name")->SetAsString("Bea");
  People.Post();
  People.EnableControls();
  EXPECT_EQ(Log.Take(), (Events{"BeforeScroll", "AfterScroll", "BeforeEdit", "AfterEdit", "BeforePost", "AfterPost"}))
      << "still disabled once";
  People.EnableControls();
  EXPECT_EQ(Log.Take(), (Events{"deDataSetChange"}));
  EXPECT_FALSE(People.ControlsDisabled());
}

TEST_F(DataEventOrderTest, ADisabledSourceHearsNothingAndAReenabledOneCatchesUpOnTheState) {
  // The switch itself is announced by deUpdateState, which the log records even though it is
  // inactive from then on. The edit and cancel that follow leave only the dataset's own events.
  Source.SetEnabled(false);
  EXPECT_EQ(Log.Take(), (Events{"deUpdateState"}));
  EXPECT_FALSE(Log.Active());
  People.Edit();
  People.Cancel();
  EXPECT_EQ(Log.Take(), (Events{"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}));
  Source.SetEnabled(true);
  EXPECT_EQ(Log.Take(), (Events{"deUpdateState"}));
  EXPECT_TRUE(Log.Active());
}

TEST_F(DataEventOrderTest, ErrorEventsChooseBetweenFailAbortAndRetry) {
  int failures = 0;
  // Raises as many times as failures says and then lets the write through. With 2, the first two
  // attempts fail and the third succeeds, so the retry case sees its error handler called twice.
  People.OnWrite = [&](TUpdateKind) {
    if (failures-- > 0) throw EDatabaseError("Key violation");
  };
  struct TActionCase {
    TDataAction Action;
    int Failures;
    const char* ExpectedError;  // empty: the post succeeds
  };
  const std::vector<TActionCase> cases = {
      {TDataAction::daFail, 1, "Key violation"},
      {TDataAction::daAbort, 1, "Operation aborted"},
      {TDataAction::daRetry, 2, ""},
  };
  for (const TActionCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    int calls = 0;
    People.OnPostError = [&](TDataSet*, EDatabaseError& error, TDataAction& action) {
      ++calls;
      EXPECT_STREQ(error.what(), "Key violation");
      action = c.Action;
    };
    failures = c.Failures;
    People.Edit();
    People.FieldByName("Name")->SetAsString("Zed");
    std::string raised;
    try {
      People.Post();
    } catch (const EAbort& e) {
      raised = e.what();
    } catch (const EDatabaseError& e) {
      raised = e.what();
    }
    // An abort and a database error both end up as text in raised, and an empty text means the
    // post went through. Fail and abort differ in the text: the first passes the original error
    // on, the second replaces it.
    EXPECT_EQ(raised, c.ExpectedError);
    EXPECT_EQ(calls, c.Failures);
    if (raised.empty()) {
      EXPECT_EQ(People.State(), TDataSetState::dsBrowse);
      EXPECT_EQ(People.FieldByName("Name")->AsString(), "Zed");
    } else {
      EXPECT_EQ(People.State(), TDataSetState::dsEdit) << "a failed post stays in edit mode";
      // Ends the edit left by the failed post, so that the next case starts from browsing.
      People.Cancel();
    }
  }
}

}  // namespace
}  // namespace brisel::testing_support
