// Filtering, searching, Locate and Lookup of the dataset over a cursor:
// Filter and OnFilterRecord as engine filters, FindFirst/FindNext obeying
// them while all records show, keys handed to the cursor in one buffer, and
// the misuse messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cursor/filters/CursorFilters.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/components/DataSetTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;
using enum TDataSetState;

using testing_support::RaisedMessage;

// A dataset that records what reaches its exception handler.
class TReportingPeople : public TPeopleDataSet {
 public:
  using TPeopleDataSet::TPeopleDataSet;
  // Close runs while this class is still intact. Once the destructor body ends, Reported is
  // destroyed and virtual calls no longer reach the override below, so an exception handled during
  // a later close would not be recorded.
  ~TReportingPeople() override {
    Destroying();
    Close();
  }
  // Messages in the order they arrived; empty means that no exception got as far as the handler.
  std::vector<std::string> Reported;

 protected:
  // Rethrows the exception being handled to get at its text, so it may be called only from within
  // a catch; a bare throw with no active exception terminates the program. Anything not derived
  // from std::exception passes on to the caller.
  void InternalHandleException() override {
    try {
      throw;
    } catch (const std::exception& error) {
      Reported.emplace_back(error.what());
    }
  }
};

// People 1 .. 6 (groups 20, 10, 20, 30, 10, 20; names Fay, Eve, Dan, Carla,
// Bob, Anne) and 7 in group 40 without a name, in ID order.
class FiltersTest : public TDataSetTest {
 protected:
  // The ID index fixes the record order that the expected ID lists rely on, and the closing First
  // makes record 1 the current one at the start of each test.
  void SetUp() override {
    TDataSetTest::SetUp();
    People = std::make_unique<TReportingPeople>(*Database);
    People->IndexName = "ById";
    People->Open();
    const char* names[] = {"Fay", "Eve", "Dan", "Carla", "Bob", "Anne"};
    const std::int32_t groups[] = {20, 10, 20, 30, 10, 20};
    for (std::int32_t id = 1; id <= 6; ++id) AddPerson(*People, id, groups[id - 1], names[id - 1]);
    // Record 7 is posted without assigning Name, which leaves that field Null. The Locate cases
    // for a Null value and for a cleared second field both depend on it.
    People->Append();
    People->FieldByName("ID")->SetAsInteger(7);
    People->FieldByName("Grp")->SetAsInteger(40);
    People->Post();
    People->First();
  }
  // The dataset was built on *Database, so it is released before the base fixture takes its own
  // things down.
  void TearDown() override {
    People.reset();
    TDataSetTest::TearDown();
  }

  std::int32_t CurrentId() const { return People->FieldByName("ID")->AsInteger(); }
  // Walks from the first record, so under an active filter only a passing record can be reached.
  // For an absent ID the loop stops at Eof and the assertion fails, but ASSERT_EQ returns from
  // this helper only; the calling test goes on.
  void MoveTo(std::int32_t id) {
    for (People->First(); !People->Eof() && CurrentId() != id; People->Next()) {}
    ASSERT_EQ(CurrentId(), id);
  }

  std::unique_ptr<TReportingPeople> People;
};

using TIdList = std::vector<std::int32_t>;

// ---------------------------------------------------------------------------
// Filters

TEST_F(FiltersTest, FilterTextLimitsTheRecordsAsItsOptionsSay) {
  // Grp > 10 AND Grp < 40 leaves groups 20 and 30, hence records 1, 3, 4 and 6. The text 'anne'
  // matches Anne only with foCaseInsensitive, and an empty text lets all seven records through
  // although Filtered is on.
  struct TCase {
    const char* Filter;
    TFilterOptions Options;
    TIdList Expected;
  } cases[] = {
      {"Grp = 20", {}, {1, 3, 6}},
      {"Grp <> 20", {}, {2, 4, 5, 7}},
      {"Grp > 10 AND Grp < 40", {}, {1, 3, 4, 6}},
      {"Name = 'anne'", {}, {}},
      {"Name = 'anne'", TFilterOptions{TFilterOption::foCaseInsensitive}, {6}},
      {"", {}, {1, 2, 3, 4, 5, 6, 7}},
  };
  // Filtered is switched on once, before the loop, so each new text takes effect on the open
  // dataset. The options are set ahead of the text, so that the text is evaluated under the
  // options of its own case.
  People->SetFilteredValue(true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    People->SetFilterOptionsValue(c.Options);
    People->SetFilter(c.Filter);
    EXPECT_EQ(Ids(*People), c.Expected);
  }
  People->SetFilteredValue(false);
  EXPECT_EQ(Ids(*People), (TIdList{1, 2, 3, 4, 5, 6, 7}));
}

// Text and Filtered are only stored while the dataset is closed; the opening has to turn them into
// a filter on the cursor, and has to do so again at the second opening.
TEST_F(FiltersTest, AFilterSetWhileClosedActsFromTheOpening) {
  People->Close();
  People->SetFilter("Grp = 10");
  People->SetFilteredValue(true);
  People->Open();
  EXPECT_EQ(Ids(*People), (TIdList{2, 5}));
  // A new cursor at each opening gets filters of its own.
  People->Close();
  People->Open();
  EXPECT_EQ(Ids(*People), (TIdList{2, 5}));
  People->SetFilter("Grp = 20");
  EXPECT_EQ(Ids(*People), (TIdList{1, 3, 6}));
  People->Close();
  // Only the switch is cleared here. The text Grp = 20 stays set, and must have no effect on what
  // the next opening shows.
  People->SetFilteredValue(false);
  People->Open();
  EXPECT_EQ(Ids(*People).size(), 7U);
}

TEST_F(FiltersTest, EachOpeningFiltersWithItsOwnFiltersOnly) {
  // A table's cursor is new at each opening; a live result's belongs to its
  // statement, which may hand the same cursor back at the next opening.
  for (const bool keptCursor : {false, true}) {
    SCOPED_TRACE(keptCursor ? "kept cursor" : "new cursor");
    TPeopleDataSet& people = NewPeople("ById");
    // Has to be chosen before the first Open, because the cursor count checked further down covers
    // all three openings.
    if (keptCursor) people.ActAsKeptLiveResult();
    people.SetFilter("Grp = 10");
    people.SetFilteredValue(true);
    people.Open();
    EXPECT_EQ(Ids(people), (TIdList{2, 5}));
    people.Close();

    // The text changes while the dataset is closed. If a kept cursor still held the filter Grp =
    // 10 from the first opening, both conditions would apply together and no record could pass;
    // the filter count of 1 checks the same thing directly.
    people.SetFilter("Grp = 20");
    people.Open();
    TDataCursor* cursor = people.OpenCursorOfDataSet();
    EXPECT_EQ(Ids(people), (TIdList{1, 3, 6}));
    EXPECT_EQ(cursor->Filters().FilterCount(), 1U);
    people.Close();

    // With Filtered off the text serves searching only: all seven records show, yet FindFirst goes
    // to record 4, the one in group 30, and FindNext finds no other.
    people.SetFilteredValue(false);
    people.SetFilter("Grp = 30");
    people.Open();
    EXPECT_EQ(people.CursorsMade, keptCursor ? 1 : 3);
    // Fetched again because a table's cursor from the previous opening is not the one in use now.
    cursor = people.OpenCursorOfDataSet();
    EXPECT_EQ(Ids(people), (TIdList{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(people.FindFirst());
    EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 4);
    EXPECT_FALSE(people.FindNext());
    EXPECT_EQ(Ids(people), (TIdList{1, 2, 3, 4, 5, 6, 7}));
    // The filter stays registered with the cursor although it hides nothing, and searching must
    // not add a second one.
    EXPECT_EQ(cursor->Filters().FilterCount(), 1U);
    people.Close();
    // Only the kept cursor is looked at after Close, as it belongs to the statement; a pointer to
    // a cursor made for a single opening cannot be relied on here.
    if (keptCursor) {
      EXPECT_EQ(cursor->Filters().FilterCount(), 0U);
    }
  }
}

TEST_F(FiltersTest, SettingTheFilterMovesToTheFirstRecordThatPasses) {
  People->SetFilter("Grp = 10");
  People->SetFilteredValue(true);
  // Last goes to record 5, the last of group 10. Record 5 does not pass the next filter, and the
  // dataset must land on record 1, the first that does, not on the nearest one.
  People->Last();
  ASSERT_EQ(CurrentId(), 5);
  People->SetFilter("Grp = 20");
  EXPECT_EQ(CurrentId(), 1);
  People->Last();
  ASSERT_EQ(CurrentId(), 6);
  // The same text again builds nothing new but still goes to the first.
  People->SetFilter("Grp = 20");
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(Ids(*People), (TIdList{1, 3, 6}));
}

TEST_F(FiltersTest, FilteredWithoutAnyFilterKeepsAllRecordsAndMovesToTheFirst) {
  // Starting from record 7 makes the move visible; from record 1 a missing move to the first would
  // go unnoticed.
  People->Last();
  People->SetFilteredValue(true);
  EXPECT_EQ(CurrentId(), 1);
  EXPECT_EQ(Ids(*People).size(), 7U);
}

TEST_F(FiltersTest, AnUnparsableFilterKeepsThePreviousOne) {
  People->SetFilter("Grp = 20");
  People->SetFilteredValue(true);
  // The new text must be parsed before anything of the old filter is given up: after the exception
  // both the Filter text and the records shown are still those of Grp = 20.
  EXPECT_THROW(People->SetFilter("Grp = = 1"), EBriselEngineError);
  EXPECT_EQ(People->Filter(), "Grp = 20");
  EXPECT_EQ(Ids(*People), (TIdList{1, 3, 6}));
}

TEST_F(FiltersTest, TheRecordHandlerIsAskedAfterTheExpression) {
  // Collects the IDs put to the handler. Records 4 (group 30) and 7 (group 40) already fail Grp <=
  // 20, so they must not turn up here.
  std::set<std::int32_t> asked;
  People->SetOnFilterRecordValue([&](TDataSet* dataSet, bool& accept) {
    const std::int32_t id = dataSet->FieldByName("ID")->AsInteger();
    asked.insert(id);
    // Accepts names of three letters. Of the records the expression passes, Fay, Eve, Dan and Bob
    // stay, while Anne has four letters, so record 6 drops out.
    accept = dataSet->FieldByName("Name")->AsString().size() == 3;
  });
  People->SetFilter("Grp <= 20");
  People->SetFilteredValue(true);
  EXPECT_EQ(Ids(*People), (TIdList{1, 2, 3, 5}));
  EXPECT_EQ(asked.count(4), 0U);
  EXPECT_EQ(asked.count(7), 0U);

  // Another handler on a filtering dataset replaces the first at once.
  People->Last();
  People->SetOnFilterRecordValue(
      [](TDataSet* dataSet, bool& accept) { accept = dataSet->FieldByName("ID")->AsInteger() % 2 == 0; });
  EXPECT_EQ(CurrentId(), 2);
  // Both conditions must hold: 2, 4 and 6 have even IDs, but record 4 fails the expression, which
  // leaves 2 and 6.
  EXPECT_EQ(Ids(*People), (TIdList{2, 6}));
  People->SetOnFilterRecordValue({});
  EXPECT_EQ(Ids(*People), (TIdList{1, 2, 3, 5, 6}));
}

TEST_F(FiltersTest, AFailingRecordHandlerEndsTheFilteringAndIsReportedOnce) {
  std::vector<std::int32_t> asked;
  // The handler would fail on record 4 as well as on 2, and sets accept before it throws. If
  // reading went on after the first failure, asked would grow beyond 1 and 2.
  People->SetOnFilterRecordValue([&](TDataSet* dataSet, bool& accept) {
    const std::int32_t id = dataSet->FieldByName("ID")->AsInteger();
    asked.push_back(id);
    accept = true;
    if (id == 2 || id == 4) throw std::runtime_error("cannot judge " + std::to_string(id));
  });
  int raised = 0;
  try {
    People->SetFilteredValue(true);
  } catch (const std::runtime_error& error) {
    ++raised;
    EXPECT_STREQ(error.what(), "cannot judge 2");
  }
  EXPECT_EQ(raised, 1);
  // The records after the failing one were never put to the handler, and
  // nothing went to the exception handling besides the one exception.
  EXPECT_EQ(asked, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(People->Reported.empty());
  // The dataset is in dsFilter only while the handler runs, and must leave that state when the
  // handler throws as well.
  EXPECT_NE(People->State(), dsFilter);

  // With the handler gone the dataset filters nothing out again.
  People->SetOnFilterRecordValue(nullptr);
  EXPECT_EQ(Ids(*People), (TIdList{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(FiltersTest, SavedFiltersComeBackWithTheirSettings) {
  People->SetFilterOptionsValue(TFilterOptions{TFilterOption::foCaseInsensitive});
  People->SetFilter("Name = 'DAN'");
  People->SetFilteredValue(true);
  // Clearing covers all three settings, the switch, the text and the options, and RestoreFilter
  // must bring back all three: without foCaseInsensitive the text 'DAN' would not match Dan.
  People->SaveAndClearFilter();
  EXPECT_FALSE(People->Filtered());
  EXPECT_EQ(People->Filter(), "");
  EXPECT_EQ(People->FilterOptions(), TFilterOptions{});
  People->RestoreFilter();
  EXPECT_TRUE(People->Filtered());
  EXPECT_EQ(People->Filter(), "Name = 'DAN'");
  EXPECT_EQ(People->FilterOptions(), TFilterOptions{TFilterOption::foCaseInsensitive});
  EXPECT_EQ(Ids(*People), (TIdList{3}));
  // The restored handles are the dataset's again: a new text replaces them.
  People->SetFilter("Grp = 30");
  EXPECT_EQ(Ids(*People), (TIdList{4}));
}

// ---------------------------------------------------------------------------
// Searching

TEST_F(FiltersTest, FindObeysTheFilterWhileAllRecordsShow) {
  People->SetFilter("Grp = 20");
  // The steps run in order and each starts where the one before it ended. Records 1, 3 and 6 pass,
  // so FindNext goes from 1 to 3 to 6 and then fails, leaving the dataset on 6.
  struct TStep {
    const char* Name;
    std::function<bool()> Find;
    bool Found;
    std::int32_t Id;
  } steps[] = {
      {"FindNext from the first", [&] { return People->FindNext(); }, true, 3},
      {"FindNext again", [&] { return People->FindNext(); }, true, 6},
      {"FindNext past the last", [&] { return People->FindNext(); }, false, 6},
      {"FindPrior", [&] { return People->FindPrior(); }, true, 3},
      {"FindLast", [&] { return People->FindLast(); }, true, 6},
      {"FindFirst", [&] { return People->FindFirst(); }, true, 1},
  };
  People->First();
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    EXPECT_EQ(step.Find(), step.Found);
    EXPECT_EQ(People->Found(), step.Found);
    EXPECT_EQ(CurrentId(), step.Id);
  }
  EXPECT_FALSE(People->Filtered());
  EXPECT_EQ(Ids(*People).size(), 7U);
}

TEST_F(FiltersTest, FindNextOnAFilteredDatasetStaysWithinTheFilter) {
  // Here a handler does the filtering and no text is set, so searching must obey the handler too.
  // After the failed FindNext the dataset still shows just 2 and 5.
  People->SetOnFilterRecordValue(
      [](TDataSet* dataSet, bool& accept) { accept = dataSet->FieldByName("Grp")->AsInteger() == 10; });
  People->SetFilteredValue(true);
  EXPECT_EQ(CurrentId(), 2);
  EXPECT_TRUE(People->FindNext());
  EXPECT_EQ(CurrentId(), 5);
  EXPECT_FALSE(People->FindNext());
  EXPECT_EQ(Ids(*People), (TIdList{2, 5}));
}

// ---------------------------------------------------------------------------
// Locate and Lookup

TEST_F(FiltersTest, LocateFindsByOneOrSeveralFields) {
  // Each case starts on record 2, so a failed Locate is recognised by the dataset still being
  // there. For the last single-value case, group 20 has records 1, 3 and 6, but each has a name,
  // so none matches a cleared Name.
  struct TCase {
    const char* Name;
    const char* Fields;
    Variant Values;
    TLocateOptions Options;
    bool Found;
    std::int32_t Id;
  } cases[] = {
      {"by the indexed key", "ID", Variant(4), {}, true, 4},
      {"by two fields", "Grp;Name", VarArrayOf({Variant(20), Variant("Dan")}), {}, true, 3},
      {"a partial key", "Name", Variant("Ca"), TLocateOptions{TLocateOption::loPartialKey}, true, 4},
      {"no partial key without the option", "Name", Variant("Ca"), {}, false, 2},
      {"case-insensitive", "Name", Variant("carla"), TLocateOptions{TLocateOption::loCaseInsensitive}, true, 4},
      {"case-sensitive", "Name", Variant("carla"), {}, false, 2},
      {"a Null value", "Name", Variant::Null(), {}, true, 7},
      // A single value goes to the first field; Name stays cleared.
      {"one value for two fields", "Grp;Name", Variant(40), {}, true, 7},
      {"one value for two fields, none cleared", "Grp;Name", Variant(20), {}, false, 2},
      {"a key no record has", "ID", Variant(99), {}, false, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MoveTo(2);
    EXPECT_EQ(People->Locate(c.Fields, c.Values, c.Options), c.Found);
    EXPECT_EQ(CurrentId(), c.Id);
  }
}

TEST_F(FiltersTest, LocateScrollsWithEventsOnlyWhenItFinds) {
  int before = 0;
  int after = 0;
  People->BeforeScroll = [&](TDataSet*) { ++before; };
  People->AfterScroll = [&](TDataSet*) { ++after; };
  EXPECT_TRUE(People->Locate("Name", Variant("Bob"), {}));
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  // A failed search raises BeforeScroll, since the result is not known yet, but not AfterScroll;
  // the counters therefore end at 2 and 1.
  EXPECT_FALSE(People->Locate("Name", Variant("Zed"), {}));
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 1);
  // The dataset goes on from the record it shows.
  People->Next();
  EXPECT_EQ(CurrentId(), 6);
}

TEST_F(FiltersTest, UnusableKeyFieldsAreRefusedAndTheDatasetStays) {
  std::string tooMany;
  // The loop runs to MaxIndexFields inclusive and so names one field more than is allowed.
  for (int i = 0; i <= TBriselDataSet::MaxIndexFields; ++i) tooMany += "ID;";
  struct TCase {
    std::string Fields;
    std::string Message;
  } cases[] = {
      {"", "No fields specified for locate"},
      {" ; ", "No fields specified for locate"},
      {tooMany, "Too many fields for locate"},
      {"Notes", "Blob field 'Notes' not allowed in locate or lookup"},
      {"ID;Notes", "Blob field 'Notes' not allowed in locate or lookup"},
      {"Colour", "Field 'Colour' not found"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Fields);
    MoveTo(3);
    // RaisedMessage gives an empty text when nothing is raised, so a missing exception fails the
    // search for the message too. Matching a part allows for further text around it.
    EXPECT_NE(RaisedMessage([&] { People->Locate(c.Fields, Variant(1), {}); }).find(c.Message), std::string::npos);
    EXPECT_NE(RaisedMessage([&] { People->Lookup(c.Fields, Variant(1), "ID"); }).find(c.Message), std::string::npos);
    EXPECT_EQ(People->State(), dsBrowse);
    EXPECT_EQ(CurrentId(), 3);
  }
}

TEST_F(FiltersTest, LookupAnswersValuesWithoutMoving) {
  struct TCase {
    const char* Name;
    const char* KeyFields;
    Variant Key;
    const char* ResultFields;
    Variant Expected;
  } cases[] = {
      {"one result", "ID", Variant(5), "Name", Variant("Bob")},
      {"several results", "Grp;Name", VarArrayOf({Variant(20), Variant("Anne")}), "ID;Name",
       VarArrayOf({Variant(6), Variant("Anne")})},
      {"no such key", "ID", Variant(99), "Name", Variant::Null()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    MoveTo(2);
    int scrolls = 0;
    // Attached after MoveTo, whose own steps would otherwise be counted, and detached before
    // scrolls goes out of scope, because the lambda refers to that variable.
    People->AfterScroll = [&](TDataSet*) { ++scrolls; };
    const Variant answer = People->Lookup(c.KeyFields, c.Key, c.ResultFields);
    People->AfterScroll = nullptr;
    // One result field gives the plain value, several give an array in the order of ResultFields,
    // and a key without a record gives Null.
    EXPECT_EQ(answer, c.Expected);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(People->State(), dsBrowse);
    EXPECT_EQ(CurrentId(), 2);
    // Stepping on to record 3 shows that the cursor beneath was put back as well, not just the
    // record on display.
    People->Next();
    EXPECT_EQ(CurrentId(), 3);
  }
}

}  // namespace
}  // namespace brisel
