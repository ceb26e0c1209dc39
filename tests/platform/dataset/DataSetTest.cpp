// The dataset base driven through the memory dataset: navigation over the
// buffer list, editing, inserting and deleting, calculated and lookup fields,
// bookmarks and the errors of misuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/dataset/DataSetFixture.h"

namespace brisel::testing_support {
namespace {

using Strings = std::vector<std::string>;

// A grid: shows BufferCount records and reads each buffered one.
class TGridLink : public TDataLink {
 public:
  // The names of the records the grid shows, top to bottom.
  Strings Rows() {
    Strings rows;
    TDataSet* dataSet = DataSet();
    // Reading a field gives the value of the active record, so the grid moves that to each of its
    // rows in turn. The old row must be put back before returning, or the dataset would go on
    // reading a record that is not the current one.
    const std::int32_t saved = ActiveRecord();
    // The window may be larger than what is buffered: with 4 rows and 2 records from FirstRecord
    // on, only 2 are shown.
    const std::int32_t shown = std::min(BufferCount(), dataSet->BufferedRecordCount() - FirstRecord());
    for (std::int32_t i = 0; i < shown; ++i) {
      SetActiveRecord(i);
      rows.push_back(dataSet->FieldByName("Name")->AsString());
    }
    SetActiveRecord(saved);
    return rows;
  }
};

// The name carries the position, counted from 0, so a test can work out which record it should be
// on. AppendPeople gives the same record the ID index + 1.
std::string PersonName(int index) { return "P" + std::to_string(index); }

// SetUp leaves the dataset closed, so a test can add columns or fields before opening it. The
// component name matters too: it is the "People: " in front of the expected error texts.
class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    People.SetName("People");
    People.Columns = PeopleColumns();
  }

  // The appends leave the cursor at the end, hence the First. IDs continue from the current record
  // count.
  void OpenWith(const Strings& names) {
    People.Open();
    AppendPeople(People, names);
    People.First();
  }

  std::string Current() { return People.FieldByName("Name")->AsString(); }

  TMemoryDataSet People;
};

TEST_F(DataSetTest, NavigationAgreesWithAModelForEveryBufferCount) {
  constexpr int rowCount = 9;
  Strings names;
  for (int i = 0; i < rowCount; ++i) names.push_back(PersonName(i));
  // From a window of one record, which has to read for each step, up to 20, which is more than the
  // nine rows there are.
  for (const std::int32_t bufferCount : {1, 2, 4, 20}) {
    SCOPED_TRACE("buffer count " + std::to_string(bufferCount));
    TMemoryDataSet dataSet;
    dataSet.Columns = PeopleColumns();
    TDataSource source;
    source.SetDataSet(&dataSet);
    TGridLink grid;
    grid.SetBufferCount(bufferCount);
    grid.SetDataSource(&source);
    dataSet.Open();
    AppendPeople(dataSet, names);
    dataSet.First();

    // These three variables are the model: the position and both end flags, computed without the
    // dataset. Each step updates them by the rules of the platform and then compares. The fixed
    // seed makes a failing step number repeatable.
    int index = 0;
    bool bof = true;
    bool eof = false;
    std::mt19937 random(7);
    for (int step = 0; step < 400; ++step) {
      const int choice = static_cast<int>(random() % 6);
      int expectedMove = 0;
      int moved = 0;
      switch (choice) {
        case 0:
          dataSet.First();
          index = 0;
          bof = true;
          eof = false;
          break;
        case 1:
          dataSet.Last();
          index = rowCount - 1;
          bof = false;
          eof = true;
          break;
        default: {
          // Distances run from -4 to 4. A distance of 0 is skipped and leaves the model as it was,
          // with moved and expectedMove both 0.
          const int distance = static_cast<int>(random() % 9) - 4;
          if (distance == 0) break;
          // A flag that is already set for this direction means the end is known, so the move does
          // nothing and the flags stay.
          if ((distance > 0 && eof) || (distance < 0 && bof)) {
            expectedMove = 0;
          } else {
            // An end flag is set only by trying to go beyond the end, not by landing on it. From
            // index 7, a distance of 1 reaches 8 with Eof still false; a distance of 4 also stops
            // at 8, returns 1 and sets Eof. The flag of the other end is cleared in both cases.
            const int target = std::clamp(index + distance, 0, rowCount - 1);
            expectedMove = target - index;
            bof = distance < 0 && index + distance < 0;
            eof = distance > 0 && index + distance > rowCount - 1;
            index = target;
          }
          moved = dataSet.MoveBy(distance);
          break;
        }
      }
      ASSERT_EQ(moved, expectedMove) << "step " << step;
      ASSERT_EQ(dataSet.FieldByName("Name")->AsString(), PersonName(index)) << "step " << step;
      ASSERT_EQ(dataSet.Bof(), bof) << "step " << step;
      ASSERT_EQ(dataSet.Eof(), eof) << "step " << step;
      ASSERT_EQ(dataSet.RecNo(), index + 1) << "step " << step;
      // The grid shows consecutive records with the current one at its
      // active row.
      const Strings rows = grid.Rows();
      ASSERT_FALSE(rows.empty());
      ASSERT_LE(static_cast<std::int32_t>(rows.size()), bufferCount);
      ASSERT_EQ(rows[static_cast<std::size_t>(grid.ActiveRecord())], PersonName(index)) << "step " << step;
      // The record in the grid's first row. With the cursor on index 5 and active row 3 this is 2,
      // so the rows must read P2, P3 and on without a gap.
      const int top = index - grid.ActiveRecord();
      for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i], PersonName(top + static_cast<int>(i)));
    }
    dataSet.Close();
  }
}

TEST_F(DataSetTest, AnEmptyDatasetIsAtBothEndsAndEditStartsAnInsert) {
  People.Open();
  EXPECT_TRUE(People.IsEmpty());
  EXPECT_TRUE(People.Bof());
  EXPECT_TRUE(People.Eof());
  EXPECT_EQ(People.RecordCount(), 0);
  EXPECT_TRUE(People.FieldByName("Name")->IsNull());
  EXPECT_THROW(
      {
        try {
          People.Delete();
        } catch (const EDatabaseError& e) {
          EXPECT_STREQ(e.what(), "People: Cannot perform this operation on an empty dataset");
          // The text is checked here, but EXPECT_THROW still has to see the error, so it is raised
          // again.
          throw;
        }
      },
      EDatabaseError);
  People.Edit();
  EXPECT_EQ(People.State(), TDataSetState::dsInsert);
  // ID is a required column, so the post would be refused without it.
  People.FieldByName("ID")->SetAsInteger(1);
  People.Post();
  EXPECT_EQ(People.RecordCount(), 1);
  EXPECT_FALSE(People.IsEmpty());
}

TEST_F(DataSetTest, MisuseRaisesThePlatformTexts) {
  struct TMisuse {
    const char* Name;
    std::function<void()> Call;
    const char* Message;
  };
  const std::vector<TMisuse> closed = {
      {"First", [&] { People.First(); }, "People: Cannot perform this operation on a closed dataset"},
      {"Edit", [&] { People.Edit(); }, "People: Cannot perform this operation on a closed dataset"},
      {"Delete", [&] { People.Delete(); }, "People: Cannot perform this operation on a closed dataset"},
      {"RecordCount", [&] { People.RecordCount(); }, "People: Cannot perform this operation on a closed dataset"},
  };
  const std::vector<TMisuse> open = {
      {"Post while browsing", [&] { People.Post(); }, "People: Dataset not in edit or insert mode"},
      {"field write while browsing", [&] { People.FieldByName("Name")->SetAsString("x"); },
       "People: Dataset not in edit or insert mode"},
      {"unknown field", [&] { People.FieldByName("Nope"); }, "People: Field 'Nope' not found"},
      {"unknown field in a list", [&] { People.GetFieldList("ID; Nope"); }, "People: Field 'Nope' not found"},
      {"field index", [&] { People.Fields()[5]; }, "People: Field index out of range"},
      {"new persistent field while open",
       [&] {
         TIntegerField extra;
         extra.SetDataSet(&People);
       },
       "People: Cannot perform this operation on an open dataset"},
  };
  // The first table needs the dataset closed and the second needs it open, so the two calls stand
  // on either side of OpenWith. The failure added when a call raises nothing does not leave the
  // loop, and the other cases still run.
  const auto check = [](const std::vector<TMisuse>& misuses) {
    for (const TMisuse& misuse : misuses) {
      SCOPED_TRACE(misuse.Name);
      try {
        misuse.Call();
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), misuse.Message);
      }
    }
  };
  check(closed);
  OpenWith({"Ada"});
  check(open);
  // The refused calls must have no side effect: the dataset still browses and still stands on its
  // record.
  EXPECT_EQ(People.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(Current(), "Ada");
}

TEST_F(DataSetTest, EditPostAndCancelKeepOrRestoreTheRecord) {
  OpenWith({"Ada", "Brian"});
  People.Next();
  People.Edit();
  EXPECT_EQ(People.InternalEditCount, 1);
  People.FieldByName("Name")->SetAsString("Bea");
  // While editing, OldValue gives the stored value and the field itself the new one. The memory
  // dataset's counters show that one Edit and one Cancel each reach the internal method once.
  EXPECT_EQ(People.FieldByName("Name")->OldValue().AsString(), "Brian");
  EXPECT_EQ(Current(), "Bea");
  People.Cancel();
  EXPECT_EQ(People.InternalCancelCount, 1);
  EXPECT_EQ(Current(), "Brian");
  EXPECT_EQ(People.RecNo(), 2) << "cancel stays on the record";

  People.Edit();
  People.FieldByName("Name")->SetAsString("Bea");
  People.Post();
  EXPECT_EQ(Current(), "Bea");
  EXPECT_EQ(People.RecNo(), 2);
  EXPECT_EQ(Names(People), (Strings{"Ada", "Bea"}));
}

TEST_F(DataSetTest, InsertGoesBeforeTheCurrentRecordAndAppendAtTheEnd) {
  OpenWith({"Ada", "Cleo"});
  People.Next();
  People.Insert();
  EXPECT_EQ(People.State(), TDataSetState::dsInsert);
  EXPECT_TRUE(People.FieldByName("Name")->IsNull());
  People.FieldByName("ID")->SetAsInteger(7);
  People.FieldByName("Name")->SetAsString("Brian");
  People.Post();
  EXPECT_EQ(Current(), "Brian") << "the posted record is the current one";
  EXPECT_EQ(People.RecNo(), 2);
  // Append is called from the first row to show that the new record goes to the end wherever the
  // cursor stands: three rows are stored, so it gets RecNo 4.
  People.First();
  People.Append();
  People.FieldByName("ID")->SetAsInteger(8);
  People.FieldByName("Name")->SetAsString("Dora");
  People.Post();
  EXPECT_EQ(People.RecNo(), 4);
  EXPECT_EQ(Names(People), (Strings{"Ada", "Brian", "Cleo", "Dora"}));
  EXPECT_EQ(People.RecordCount(), 4);
}

TEST_F(DataSetTest, CancelOfAnInsertReturnsToTheRecordThatWasCurrent) {
  OpenWith({"Ada", "Brian", "Cleo"});
  People.Next();
  People.Insert();
  People.Cancel();
  EXPECT_EQ(Current(), "Brian");
  People.Append();
  People.Cancel();
  EXPECT_EQ(People.RecordCount(), 3);
  EXPECT_EQ(Names(People), (Strings{"Ada", "Brian", "Cleo"}));
}

// With a grid of several buffers the cursor stands where the read-ahead
// left it; ending a new record must still come back to the right one: the
// record the insert went before (Cancel, or Delete of the unposted record),
// the last one after an Append, the new one after Post. The next Delete
// removes exactly the record shown.
TEST_F(DataSetTest, ANewRecordEndsOnTheRightRecordForEveryBufferCount) {
  enum class TStart : std::uint8_t { First, Middle, Last, Empty };
  enum class TEnd : std::uint8_t { Cancel, Post, Delete };
  const Strings rows = {"P0", "P1", "P2", "P3", "P4"};
  // Both name lists are indexed by the value of the enums above, so they must keep the same order.
  const char* const startNames[] = {"first", "middle", "last", "empty"};
  const char* const endNames[] = {"cancel", "post", "delete"};
  // The grid holds one record, as many as are stored, or more than that. With four starting
  // places, insert or append, and three endings this gives 72 runs, each on a new dataset.
  for (const std::int32_t bufferCount : {1, 5, 8}) {
    for (const TStart start : {TStart::First, TStart::Middle, TStart::Last, TStart::Empty}) {
      for (const bool append : {false, true}) {
        for (const TEnd end : {TEnd::Cancel, TEnd::Post, TEnd::Delete}) {
          SCOPED_TRACE("buffers " + std::to_string(bufferCount) + ", " + startNames[static_cast<int>(start)] +
                       (append ? ", append, " : ", insert, ") + endNames[static_cast<int>(end)]);
          TMemoryDataSet dataSet;
          dataSet.Columns = PeopleColumns();
          TDataSource source;
          source.SetDataSet(&dataSet);
          TGridLink grid;
          grid.SetBufferCount(bufferCount);
          grid.SetDataSource(&source);
          dataSet.Open();
          // A plain list that mirrors what the dataset should hold. It is changed by hand below
          // and compared with the rows at the end.
          Strings stored;
          if (start != TStart::Empty) stored = rows;
          AppendPeople(dataSet, stored);
          dataSet.First();
          if (start == TStart::Middle) dataSet.MoveBy(2);
          if (start == TStart::Last) dataSet.Last();
          const std::string before = dataSet.IsEmpty() ? "" : dataSet.FieldByName("Name")->AsString();

          if (append) {
            dataSet.Append();
          } else {
            dataSet.Insert();
          }
          dataSet.FieldByName("ID")->SetAsInteger(99);
          dataSet.FieldByName("Name")->SetAsString("New");
          switch (end) {
            case TEnd::Cancel: dataSet.Cancel(); break;
            case TEnd::Post: dataSet.Post(); break;
            case TEnd::Delete: dataSet.Delete(); break;
          }
          ASSERT_EQ(dataSet.State(), TDataSetState::dsBrowse);

          std::string expected;
          if (end == TEnd::Post) {
            // An insert goes in front of the record that was current: from the middle, P2, the
            // list becomes P0, P1, New, P2 and on. With an empty start before is "", the search
            // finds nothing and returns the end, which is the right place there too.
            const auto place = append ? stored.end() : std::find(stored.begin(), stored.end(), before);
            stored.insert(place, "New");
            expected = "New";
          } else if (!stored.empty()) {
            expected = append ? stored.back() : before;
          }
          // Happens only when an empty dataset loses its new record again through Cancel or
          // Delete. No row is left to show or delete, so the remaining checks are skipped.
          if (expected.empty()) {
            EXPECT_TRUE(dataSet.IsEmpty());
            continue;
          }
          EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), expected);
          const Strings shown = grid.Rows();
          ASSERT_LT(grid.ActiveRecord(), static_cast<std::int32_t>(shown.size()));
          EXPECT_EQ(shown[static_cast<std::size_t>(grid.ActiveRecord())], expected);
          const auto top = std::find(stored.begin(), stored.end(), shown.front());
          // The rows shown must be an unbroken piece of the stored list. The length is checked
          // first because std::equal would otherwise read past the end of stored; it also catches
          // a first row that is not found, as top is then the end.
          ASSERT_LE(shown.size(), static_cast<std::size_t>(stored.end() - top));
          EXPECT_TRUE(std::equal(shown.begin(), shown.end(), top));

          // Shows that the stored record under the cursor is the one on display. If the two had
          // drifted apart, another name would be missing from the list.
          dataSet.Delete();
          stored.erase(std::find(stored.begin(), stored.end(), expected));
          EXPECT_EQ(Names(dataSet), stored);
        }
      }
    }
  }
}

TEST_F(DataSetTest, DeleteMovesToTheNextRecordOrTheNewLastOne) {
  OpenWith({"Ada", "Brian", "Cleo"});
  People.Next();
  People.Delete();
  EXPECT_EQ(Current(), "Cleo");
  People.Delete();
  EXPECT_EQ(Current(), "Ada") << "deleting the last record shows the one before it";
  People.Delete();
  EXPECT_TRUE(People.IsEmpty());
  EXPECT_TRUE(People.Eof());

  // The dataset is still open but has no rows now, so Ann is its only one. StoredRowCount asks the
  // memory dataset itself and shows that the unposted record never got there and Ann was not
  // deleted in its place.
  OpenWith({"Ann"});
  People.Insert();
  People.Delete();  // deleting an unposted record cancels it
  EXPECT_EQ(People.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(People.StoredRowCount(), 1u);
}

TEST_F(DataSetTest, ARequiredFieldWithoutValueStopsThePostInInsertMode) {
  OpenWith({"Ada"});
  People.Append();
  People.FieldByName("Name")->SetAsString("Nobody");
  try {
    People.Post();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  // A refused post keeps the dataset in insert mode with the entered values, so the missing one
  // can be filled in or the record cancelled. Cancel takes the second way, and the count returns
  // to 1.
  EXPECT_EQ(People.State(), TDataSetState::dsInsert);
  EXPECT_EQ(People.FieldByName("Name")->AsString(), "Nobody");
  People.Cancel();
  EXPECT_EQ(People.RecordCount(), 1);
}

TEST_F(DataSetTest, BookmarksReturnToARecordAndCompareAbsentOnesLast) {
  OpenWith({"Ada", "Brian", "Cleo", "Dora"});
  People.Next();
  const TBookmark brian = People.GetBookmark();
  People.Last();
  const TBookmark dora = People.GetBookmark();
  People.GotoBookmark(brian);
  EXPECT_EQ(Current(), "Brian");
  EXPECT_TRUE(People.BookmarkValid(brian));

  struct TCompare {
    TBookmark A, B;
    std::int32_t Expected;
  };
  // An empty bookmark sorts after a real one, whichever side it is on, and two empty ones are
  // equal. For two different real bookmarks the test only asks for a result other than 0 and
  // leaves their order open.
  for (const TCompare& c : std::vector<TCompare>{{{}, {}, 0}, {{}, brian, 1}, {brian, {}, -1}, {brian, brian, 0}}) {
    EXPECT_EQ(People.CompareBookmarks(c.A, c.B), c.Expected);
  }
  EXPECT_NE(People.CompareBookmarks(brian, dora), 0);

  // The cursor is still on Brian, as comparing bookmarks does not move it. Once the row is
  // deleted, the bookmark kept from before must be recognised as stale.
  People.Delete();
  EXPECT_FALSE(People.BookmarkValid(brian));
  People.Insert();
  EXPECT_TRUE(People.GetBookmark().empty()) << "an unposted record has no bookmark";
  People.Cancel();
}

TEST_F(DataSetTest, LocateMovesToTheMatchAndLeavesThePositionWhenNothingMatches) {
  OpenWith({"Ada", "Brian", "Cleo"});
  int scrolls = 0;
  People.AfterScroll = [&](TDataSet*) { ++scrolls; };
  EXPECT_TRUE(People.Locate("Name", Variant("cleo"), TLocateOption::loCaseInsensitive));
  EXPECT_EQ(Current(), "Cleo");
  EXPECT_EQ(scrolls, 1);
  // The same text without the case option does not match "Cleo". The failed search raises no
  // AfterScroll either, so the counter ends at 2, one for each success.
  EXPECT_FALSE(People.Locate("Name", Variant("cleo"), {}));
  // Field names are separated by semicolons and the values follow in the same order. A row must
  // match them together: ID 2 and the name Ada both exist, but in different rows, so the next
  // search fails.
  EXPECT_TRUE(People.Locate("ID;Name", VarArrayOf({Variant(2), Variant("Brian")}), {}));
  EXPECT_EQ(Current(), "Brian");
  EXPECT_FALSE(People.Locate("ID;Name", VarArrayOf({Variant(2), Variant("Ada")}), {}));
  EXPECT_EQ(Current(), "Brian");
  EXPECT_EQ(scrolls, 2);
  EXPECT_EQ(People.Lookup("ID", Variant(3), "Name").AsString(), "Cleo");
  // A key that is not found gives a null value and no error.
  EXPECT_TRUE(People.Lookup("ID", Variant(9), "Name").IsNull());
  EXPECT_EQ(Current(), "Brian") << "Lookup does not move";
}

// A dataset with persistent fields: ID, Name, and the calculated Upper and
// Twice.
class CalculatedFieldsTest : public DataSetTest {
 protected:
  void SetUp() override {
    // The base sets the columns and the component name. The fields are then attached while the
    // dataset is still closed, because attaching one to an open dataset raises. People is their
    // owner and frees them.
    DataSetTest::SetUp();
    Id = new TIntegerField(&People);
    Id->SetFieldName("ID");
    Id->SetDataSet(&People);
    Name = new TStringField(&People);
    Name->SetFieldName("Name");
    Name->SetDataSet(&People);
    Upper = new TStringField(&People);
    Upper->SetFieldName("Upper");
    Upper->SetFieldKind(TFieldKind::fkCalculated);
    Upper->SetDataSet(&People);
    Twice = new TIntegerField(&People);
    Twice->SetFieldName("Twice");
    Twice->SetFieldKind(TFieldKind::fkCalculated);
    Twice->SetDataSet(&People);
    People.OnCalcFields = [this](TDataSet* dataSet) {
      ++Calculations;
      // Keeps the state seen inside the handler, so a test can check that calculation runs in
      // dsCalcFields.
      States.push_back(dataSet->State());
      std::string text = Name->AsString();
      // The cast to unsigned char is needed because std::toupper is undefined for negative values,
      // which a plain char can have.
      for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!Name->IsNull()) Upper->SetAsString(text);
      Twice->SetAsInteger(Id->AsInteger() * 2);
    };
  }

  TIntegerField* Id = nullptr;
  TStringField* Name = nullptr;
  TStringField* Upper = nullptr;
  TIntegerField* Twice = nullptr;
  int Calculations = 0;
  std::vector<TDataSetState> States;
};

TEST_F(CalculatedFieldsTest, CalculatedFieldsFollowEachRecordAndLiveBesideTheData) {
  OpenWith({"Ada", "Brian"});
  // Upper takes 20 + 1 + 1 = 22 bytes and Twice 4 + 1 = 5, so 27 together. The data fields ID and
  // Name add nothing to this size.
  EXPECT_EQ(People.CalcFieldsSize(), (20 + 1 + 1) + (4 + 1));
  EXPECT_EQ(Upper->FieldNo(), -1);
  EXPECT_EQ(Upper->AsString(), "ADA");
  EXPECT_EQ(Twice->AsInteger(), 2);
  People.Next();
  EXPECT_EQ(Upper->AsString(), "BRIAN");
  EXPECT_EQ(Twice->AsInteger(), 4);
  for (TDataSetState state : States) EXPECT_EQ(state, TDataSetState::dsCalcFields);
  EXPECT_THROW(Upper->SetAsString("x"), EDatabaseError) << "not in edit mode";
}

TEST_F(CalculatedFieldsTest, AutoCalcFieldsRecalculatesAfterEachDataChangeOnlyWhenSet) {
  OpenWith({"Ada"});
  // The second pass builds on the first. Bea is stored by then, so writing Cid without automatic
  // calculation leaves BEA in Upper until the post reads the record again. That is why both passes
  // expect BEA while editing.
  for (const bool autoCalc : {true, false}) {
    SCOPED_TRACE(autoCalc);
    People.SetAutoCalcFields(autoCalc);
    People.Edit();
    Name->SetAsString(autoCalc ? "Bea" : "Cid");
    EXPECT_EQ(Upper->AsString(), "BEA") << "without AutoCalcFields the result of Edit stays";
    People.Post();
    EXPECT_EQ(Upper->AsString(), autoCalc ? "BEA" : "CID") << "fetching the posted record calculates";
  }
}

TEST_F(CalculatedFieldsTest, WritingADataFieldWhileCalculatingRaises) {
  // Takes the place of the fixture's handler. Only calculated fields may be written while
  // calculating, so this write raises.
  People.OnCalcFields = [this](TDataSet*) { Name->SetAsString("changed"); };
  People.Open();
  People.Append();
  EXPECT_THROW(Id->SetAsInteger(1), EDatabaseError) << "the recalculation after the change raises";
  EXPECT_EQ(People.State(), TDataSetState::dsInsert);
  // The error comes from the calculation that follows the change, and the value itself is already
  // stored by then. The record stays in insert mode and has to be cancelled.
  EXPECT_EQ(Id->AsInteger(), 1);
  People.Cancel();
}

// Records which fill hold (numbered from 1, 0 for none) each record read
// ran in.
class THoldRecordingDataSet : public TMemoryDataSet {
 public:
  std::vector<int> ReadHolds;

 protected:
  void BeginBufferFill() override {
    // Only the outermost begin opens a new fill, so nested ones share its number: begin, begin,
    // end, end is fill 1 throughout, and the next begin starts fill 2.
    if (Depth++ == 0) ++Fills;
  }
  void EndBufferFill() noexcept override { --Depth; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    const TGetResult result = TMemoryDataSet::GetRecord(buffer, mode, doCheck);
    // Only successful reads are noted, so an attempt beyond either end does not add to the count.
    // A read outside any fill is recorded as 0.
    if (result == TGetResult::grOK) ReadHolds.push_back(Depth > 0 ? Fills : 0);
    return result;
  }

 private:
  int Depth = 0;
  int Fills = 0;
};

TEST_F(DataSetTest, AMoveThatReadsSeveralRecordsOrCalculatesReadsUnderOneHold) {
  struct TCase {
    const char* Name;
    std::int32_t BufferCount;
    bool Calculated;
    bool FromEnd;
    int Distance;
    std::size_t Reads;  // records the move reads
  };
  // With a window of three, rows 0 to 2 are already buffered at the start, so moving 5 forward
  // reads only 3, 4 and 5. A window of one has nothing to reuse and reads 4 records for a move of
  // 4. A single step counts as well once calculated fields are present.
  const TCase cases[] = {
      {"forward over a window of one", 1, false, false, 4, 4},
      {"backward over a window of one", 1, false, true, -4, 4},
      {"forward past a window of three", 3, false, false, 5, 3},
      {"one step with calculated fields", 1, true, false, 1, 1},
      {"one step back with calculated fields", 1, true, true, -1, 1},
  };
  Strings names;
  for (int i = 0; i < 9; ++i) names.push_back(PersonName(i));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THoldRecordingDataSet dataSet;
    dataSet.Columns = PeopleColumns();
    // Attaching the persistent field Upper stops the dataset from making its default fields. ID
    // and Name therefore have to be added by hand, or AppendPeople would not find them.
    if (c.Calculated) {
      auto* upper = new TStringField(&dataSet);
      upper->SetFieldName("Upper");
      upper->SetFieldKind(TFieldKind::fkCalculated);
      upper->SetDataSet(&dataSet);
      dataSet.OnCalcFields = [upper](TDataSet* d) { upper->SetAsString(d->FieldByName("Name")->AsString()); };
      auto* id = new TIntegerField(&dataSet);
      id->SetFieldName("ID");
      id->SetDataSet(&dataSet);
      auto* name = new TStringField(&dataSet);
      name->SetFieldName("Name");
      name->SetDataSet(&dataSet);
    }
    TDataSource source;
    source.SetDataSet(&dataSet);
    TGridLink grid;
    grid.SetBufferCount(c.BufferCount);
    grid.SetDataSource(&source);
    dataSet.Open();
    AppendPeople(dataSet, names);
    if (c.FromEnd) {
      dataSet.Last();
    } else {
      dataSet.First();
    }
    const std::string start = dataSet.FieldByName("Name")->AsString();
    // Opening, filling and positioning have read records too; from here on the list holds the
    // reads of the move alone.
    dataSet.ReadHolds.clear();
    EXPECT_EQ(dataSet.MoveBy(c.Distance), c.Distance);
    // Asserted, not just expected: front() below needs at least one entry.
    ASSERT_EQ(dataSet.ReadHolds.size(), c.Reads);
    if (c.Reads > 1 || c.Calculated) {
      EXPECT_NE(dataSet.ReadHolds.front(), 0);
      for (const int hold : dataSet.ReadHolds) EXPECT_EQ(hold, dataSet.ReadHolds.front()) << "one hold for the move";
    }
    const int startIndex = c.FromEnd ? 8 : 0;
    EXPECT_EQ(start, PersonName(startIndex));
    EXPECT_EQ(dataSet.FieldByName("Name")->AsString(), PersonName(startIndex + c.Distance));
    if (c.Calculated) {
      EXPECT_EQ(dataSet.FieldByName("Upper")->AsString(), PersonName(startIndex + c.Distance));
    }
  }
}

TEST_F(DataSetTest, ALookupFieldShowsTheValueItsKeyFindsInAnotherDataset) {
  TMemoryDataSet cities;
  cities.Columns = {{"CityID", TFieldType::ftInteger}, {"CityName", TFieldType::ftString, 30}};
  cities.Open();
  for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{10, "Lyon"}, {20, "Oslo"}}) {
    cities.Append();
    cities.FieldByName("CityID")->SetAsInteger(id);
    cities.FieldByName("CityName")->SetAsString(name);
    cities.Post();
  }
  // The key column has to exist before the field definitions are read, as a field is made for each
  // definition below.
  People.Columns.push_back({"CityID", TFieldType::ftInteger});
  People.FieldDefs().Update();
  for (int i = 0; i < People.FieldDefs().Count(); ++i) {
    // The field passes from the returned pointer to People, which owns it from then on and frees
    // it. The default fields cannot be used here, because the lookup field added below is itself a
    // persistent one.
    auto* field = CreateFieldForType(People.FieldDefs().Items(i)->DataType(), &People).release();
    field->SetFieldName(People.FieldDefs().Items(i)->Name());
    if (field->DataType() == TFieldType::ftString) field->SetSize(People.FieldDefs().Items(i)->Size());
    field->SetDataSet(&People);
  }
  auto* city = new TStringField(&People);
  city->SetFieldName("City");
  city->SetSize(30);
  city->SetFieldKind(TFieldKind::fkLookup);
  // KeyFields names the column in People that supplies the key, LookupKeyFields the column in
  // cities it is searched in, and LookupResultField the column whose value is shown. For Ada, key
  // 20 finds Oslo; for Brian, key 30 finds nothing and the field is null.
  city->LookupDataSet = &cities;
  city->KeyFields = "CityID";
  city->LookupKeyFields = "CityID";
  city->LookupResultField = "CityName";
  city->SetDataSet(&People);
  People.Open();
  for (const auto& [name, cityId] : std::vector<std::pair<std::string, int>>{{"Ada", 20}, {"Brian", 30}}) {
    People.Append();
    People.FieldByName("ID")->SetAsInteger(People.RecordCount() + 1);
    People.FieldByName("Name")->SetAsString(name);
    People.FieldByName("CityID")->SetAsInteger(cityId);
    People.Post();
  }
  People.First();
  EXPECT_EQ(city->AsString(), "Oslo");
  People.Next();
  EXPECT_TRUE(city->IsNull()) << "no city 30";
  People.Edit();
  People.FieldByName("CityID")->SetAsInteger(10);
  EXPECT_EQ(city->AsString(), "Lyon") << "recalculated as the key changes";
  People.Cancel();
  // The dataset cities is local to this test and is destroyed before People, which belongs to the
  // fixture. Closing People here ends its use of the lookup while cities is still there.
  People.Close();
}

TEST_F(DataSetTest, DefaultFieldsComeAndGoWithTheCursorWhilePersistentOnesStay) {
  People.Open();
  EXPECT_TRUE(People.DefaultFields());
  EXPECT_EQ(People.FieldCount(), 2);
  EXPECT_EQ(People.FieldByName("name")->Size(), 20) << "names are found without regard to case";
  EXPECT_TRUE(People.FieldByName("ID")->Required());
  People.Close();
  EXPECT_EQ(People.FieldCount(), 0);

  // One persistent field is enough to turn the default ones off: the Name column exists in the
  // data but gets no field.
  auto* id = new TIntegerField(&People);
  id->SetFieldName("ID");
  id->SetDataSet(&People);
  People.Open();
  EXPECT_FALSE(People.DefaultFields());
  EXPECT_EQ(People.FieldCount(), 1) << "only the persistent field";
  People.Close();
  EXPECT_EQ(People.FieldCount(), 1);

  auto* wrong = new TStringField(&People);
  wrong->SetFieldName("Name");
  // The integer field gives up the name ID so that the float field below can take it. Name gets a
  // field of the right type, which leaves the ID field as the only mismatch. In the message,
  // "expecting" is the type of the field and "actual" that of the column.
  People.Fields().Remove(id);
  wrong->SetDataSet(&People);
  auto* wrongId = new TFloatField(&People);
  wrongId->SetFieldName("ID");
  wrongId->SetDataSet(&People);
  try {
    People.Open();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "People: Type mismatch for field 'ID', expecting: Float actual: Integer");
  }
  EXPECT_FALSE(People.Active()) << "a failed open leaves the dataset closed";
}

TEST_F(DataSetTest, ActiveSetWhileReadingTakesEffectWhenLoaded) {
  int opens = 0;
  People.AfterOpen = [&](TDataSet*) { ++opens; };
  // Between BeginLoading and EndLoading a request to open is only remembered. EndLoading carries
  // it out, and the counter shows that the dataset opens once.
  People.BeginLoading();
  People.SetActive(true);
  EXPECT_FALSE(People.Active());
  EXPECT_EQ(opens, 0);
  People.EndLoading();
  EXPECT_TRUE(People.Active());
  EXPECT_EQ(opens, 1);
}

TEST_F(DataSetTest, FieldDefsReadFromAClosedDatasetByOpeningItsCursorBriefly) {
  People.FieldDefs().Update();
  ASSERT_EQ(People.FieldDefs().Count(), 2);
  EXPECT_EQ(People.FieldDefs().Items(1)->Name(), "Name");
  // Field numbers count from 1, so the definition at index 1 has number 2.
  EXPECT_EQ(People.FieldDefs().Items(1)->FieldNo(), 2);
  EXPECT_FALSE(People.Active());
  People.Columns.push_back({"Extra", TFieldType::ftFloat});
  People.FieldDefs().Update();
  EXPECT_EQ(People.FieldDefs().Count(), 2) << "marked updated: not read again";
  // This event marks the definitions as out of date. Without it the new column goes unnoticed, as
  // the Update just above shows; after it the next Update reads all three columns.
  People.DataEvent(TDataEvent::dePropertyChange, 0);
  People.FieldDefs().Update();
  EXPECT_EQ(People.FieldDefs().Count(), 3);
}

}  // namespace
}  // namespace brisel::testing_support
