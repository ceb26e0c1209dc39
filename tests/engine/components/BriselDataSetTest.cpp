// The dataset over an engine cursor: opening, fetching in both directions,
// field values in the platform's forms, editing, posting, cancelling and
// deleting (also against another process on the same folder), bookmarks,
// record numbers and counts, calculated fields, old values, key buffers and
// ranges, and the misuse messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselParams.h"
#include "engine/lib/EngineError.h"
#include "tests/engine/components/DataSetTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

using testing_support::RaisedMessage;

// The tests put records into a People table through one dataset and read them back, often through
// a second one or after a reopen, so that stored values are checked and not just buffers.
// FivePeople fills the table, GoTo places the dataset on a person by scrolling, and FieldReads
// sums up what the fields of a record answer. Changes go from Edit, Insert or Append through field
// writes to Post or Cancel. Key buffers have an editing state of their own and take effect through
// ApplyRange. Tests of locking and outside changes run a second cursor in a child process.
class DataSetTest : public TDataSetTest {
 protected:
  // People 1 .. 5 in groups 10, 20, 10, 30, 20 named E, D, C, B, A.
  TPeopleDataSet& FivePeople(std::string_view indexName = "") {
    // The names run backwards against the IDs, so ByName gives 5, 4, 3, 2, 1, and groups 10 and 20
    // hold two people each, so ByGroup has equal keys. The dataset is left on the first record of
    // the chosen index: person 5 under ByName, person 1 under ById.
    TPeopleDataSet& people = NewPeople(indexName);
    people.Open();
    const char* names[] = {"E", "D", "C", "B", "A"};
    const std::int32_t groups[] = {10, 20, 10, 30, 20};
    for (std::int32_t id = 1; id <= 5; ++id) AddPerson(people, id, groups[id - 1], names[id - 1]);
    people.First();
    return people;
  }

  // What each stored field of the active record reads through the field:
  // null or not, its text, its variant's text and, for an integer field,
  // its integer and whether ReadInteger found one.
  static std::vector<std::string> FieldReads(TBriselDataSet& people) {
    std::vector<std::string> reads;
    for (int i = 0; i < people.FieldCount(); ++i) {
      TField* field = people.Fields()[i];
      // Fields without a positive field number, such as calculated ones, have no column to read,
      // and BLOB fields are left out too.
      if (field->FieldNo() <= 0 || field->IsBlob()) continue;
      std::string read = field->FieldName() + (field->IsNull() ? " null" : " present");
      const Variant value = field->Value();
      read += " text '" + field->AsString() + "' value " + (value.IsNull() ? "null" : "'" + value.AsString() + "'");
      if (dynamic_cast<TIntegerField*>(field) != nullptr) {
        // The number starts at -1, which none of the people hold.
        std::int32_t number = -1;
        read += " integer " + std::to_string(field->AsInteger());
        read += field->ReadInteger(number) ? " read " + std::to_string(number) : " unread";
      }
      reads.push_back(read);
    }
    return reads;
  }

  // Stands on the person with this ID, by scrolling.
  static void GoTo(TBriselDataSet& people, std::int32_t id) {
    for (people.First(); !people.Eof(); people.Next()) {
      if (people.FieldByName("ID")->AsInteger() == id) return;
    }
    // FAIL ends this function but not the test that called it, which goes on with the dataset at
    // its end.
    FAIL() << "no person " << id;
  }
};

// The failed open must leave the dataset usable: the same object opens normally once it can get a
// cursor.
TEST_F(DataSetTest, OpenWithoutACursorRaisesAndStaysClosed) {
  TPeopleDataSet& people = NewPeople();
  people.NoCursor = true;
  EXPECT_EQ(RaisedMessage([&] { people.Open(); }), "Error creating table handle");
  EXPECT_FALSE(people.Active());
  people.NoCursor = false;
  people.Open();
  EXPECT_TRUE(people.Active());
  EXPECT_TRUE(people.IsEmpty());
  EXPECT_EQ(people.FieldCount(), 8);
}

// ByGroup puts groups 10, 20 and 30 in turn, and people of one group by ID: 1 and 3, then 2 and 5,
// then 4. Record numbers count places in the current index and not IDs, so they run from 1 to 5
// under each of them.
TEST_F(DataSetTest, RecordsAreFetchedInIndexOrderBothWays) {
  struct TCase {
    std::string Index;
    std::vector<std::int32_t> Order;
  };
  const TCase cases[] = {
      {"", {1, 2, 3, 4, 5}},
      {"ById", {1, 2, 3, 4, 5}},
      {"ByGroup", {1, 3, 2, 5, 4}},
      {"ByName", {5, 4, 3, 2, 1}},
  };
  // This call only fills the table. The loop opens datasets of its own on it, one for each index.
  FivePeople().Close();
  for (const TCase& c : cases) {
    TPeopleDataSet& people = NewPeople(c.Index);
    people.Open();
    EXPECT_EQ(Ids(people), c.Order) << c.Index;
    // Ids scrolls through the whole dataset and leaves it at the end, which is also where the
    // backward walk begins.
    EXPECT_TRUE(people.Eof());
    std::vector<std::int32_t> backwards;
    for (people.Last(); !people.Bof(); people.Prior()) backwards.push_back(people.FieldByName("ID")->AsInteger());
    EXPECT_EQ(backwards, std::vector<std::int32_t>(c.Order.rbegin(), c.Order.rend())) << c.Index;
    std::vector<std::int32_t> recNos;
    for (people.First(); !people.Eof(); people.Next()) recNos.push_back(people.RecNo());
    EXPECT_EQ(recNos, (std::vector<std::int32_t>{1, 2, 3, 4, 5})) << c.Index;
    EXPECT_EQ(people.RecordCount(), 5) << c.Index;
    people.Close();
  }
}

// The link asks for three buffers while the table has five records, so scrolling has to fetch
// beyond the window in both directions. Under ByName the fourth place belongs to person 2, which
// is what SetRecNo(4) must reach.
TEST_F(DataSetTest, ABufferListOfSeveralRecordsFollowsTheCursor) {
  TPeopleDataSet& people = FivePeople("ByName");
  TDataSource source;
  source.SetDataSet(&people);
  struct TLink : TDataLink {};
  TLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  people.First();
  EXPECT_EQ(people.BufferedRecordCount(), 3);
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{5, 4, 3, 2, 1}));
  people.SetRecNo(4);
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 2);
  EXPECT_EQ(people.RecNo(), 4);
  // The link and the source are locals while the dataset belongs to the fixture, so the link is
  // taken off before they go.
  link.SetDataSource(nullptr);
}

// The values are compared as text after the table was closed and opened again, so each has gone
// through its stored form and back.
TEST_F(DataSetTest, FieldValuesKeepTheirPlatformForms) {
  struct TCase {
    std::string Field;
    Variant Value;
  };
  const TCase cases[] = {
      {"Name", Variant(std::string("Zoë Ann"))},
      {"Grp", Variant(std::int32_t{-77})},
      {"Born", Variant::FromDate(EngineDateToDateTime(738000))},
      {"Active", Variant(true)},
      {"Score", Variant(2.5)},
  };
  TPeopleDataSet& people = NewPeople();
  people.Open();
  people.Append();
  people.FieldByName("ID")->SetAsInteger(1);
  for (const TCase& c : cases) people.FieldByName(c.Field)->SetValue(c.Value);
  people.Post();
  people.Close();
  people.Open();
  for (const TCase& c : cases) {
    EXPECT_EQ(people.FieldByName(c.Field)->Value().AsString(), c.Value.AsString()) << c.Field;
  }
  // Nothing set Seq or Notes. Seq has a value from the engine all the same, while Notes stays
  // null.
  EXPECT_GT(people.FieldByName("Seq")->AsInteger(), 0);
  EXPECT_TRUE(people.FieldByName("Notes")->IsNull());

  people.Edit();
  people.FieldByName("Name")->Clear();
  people.FieldByName("Born")->Clear();
  people.Post();
  EXPECT_TRUE(people.FieldByName("Name")->IsNull());
  EXPECT_TRUE(people.FieldByName("Born")->IsNull());
  // Clearing two fields must not touch their neighbour in the same record.
  EXPECT_FALSE(people.FieldByName("Grp")->IsNull());
}

// Every stored field reads, present or null, the bytes the cursor's own
// read of the record answers: while browsing, while editing and as the old
// value, over records with values and with nulls, and again after the
// index (and so the record buffers' layout) changed. The fields' own reads
// (null, text, integer, variant) of a browsed record, which take the value
// where the record buffer keeps it, answer as they do while editing, where
// each goes through the dataset's field read.
TEST_F(DataSetTest, StoredFieldsReadAsTheCursorReadsThemInEveryState) {
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 3);
  people.Edit();
  // Person 3 becomes the mixed record: its name is null, while its date, flag and score have
  // values the other people lack.
  people.FieldByName("Name")->Clear();
  people.FieldByName("Born")->SetAsDateTime(EngineDateToDateTime(738000));
  people.FieldByName("Active")->SetAsBoolean(true);
  people.FieldByName("Score")->SetAsFloat(-1.25);
  people.Post();
  // For each stored field the dataset's answer is compared with the cursor's, byte for byte over
  // the column's physical size, together with the null flag. GetFieldData returns true for a value
  // that is present, the reverse of isNull.
  const auto expectAsTheCursor = [&](const std::string& what) {
    TDataCursor& cursor = *people.OpenCursorOfDataSet();
    TRecordBuffer active = nullptr;
    ASSERT_TRUE(people.GetActiveRecordBuffer(active)) << what;
    for (int i = 0; i < people.FieldCount(); ++i) {
      TField* field = people.Fields()[i];
      if (field->FieldNo() <= 0 || field->IsBlob()) continue;
      const std::size_t size = cursor.GetFieldDef(field->FieldNo()).PhysicalSize;
      // Both arrays start with the same filler, so bytes that neither read touches compare equal.
      // The dataset's array has 8 bytes more, and the one right after the value must still be
      // filler, which shows that the read stopped in time.
      std::vector<std::uint8_t> expected(std::max<std::size_t>(size, 8), 0xA5);
      bool isNull = true;
      cursor.GetField(field->FieldNo(), people.RecordPart(active), isNull, expected);
      std::vector<std::uint8_t> read(std::max<std::size_t>(size, 8) + 8, 0xA5);
      EXPECT_EQ(people.GetFieldData(field, read.data()), !isNull) << what << ": " << field->FieldName();
      EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(size), read.begin()))
          << what << ": " << field->FieldName();
      EXPECT_EQ(read[size], 0xA5) << what << ": " << field->FieldName() << " wrote past its value";
      EXPECT_EQ(field->IsNull(), isNull) << what << ": " << field->FieldName();
    }
  };
  const auto fieldReads = [&people] { return FieldReads(people); };
  for (const char* index : {"ById", "ByName"}) {
    // The dataset is already on ById in the first round, so only the second one switches.
    if (std::string(index) != "ById") people.SwitchToIndex(index);
    for (people.First(); !people.Eof(); people.Next()) {
      const std::string record = std::string(index) + ", ID " + people.FieldByName("ID")->AsString();
      expectAsTheCursor(record + ", browsing");
      const std::vector<std::string> browsed = fieldReads();
      people.Edit();
      expectAsTheCursor(record + ", editing");
      // The reads taken while browsing are the yardstick, since Edit alone must not change what a
      // field answers.
      EXPECT_EQ(fieldReads(), browsed) << record;
      // Reading an old value must leave the dataset in the state it was in, so the state is noted
      // before and compared after.
      const TDataSetState saved = people.State();
      people.FieldByName("Grp")->SetAsInteger(99);
      EXPECT_EQ(people.FieldByName("Grp")->AsInteger(), 99) << record;
      EXPECT_FALSE(people.FieldByName("Grp")->OldValue().IsNull()) << record;
      EXPECT_NE(people.FieldByName("Grp")->OldValue().AsInteger(), 99) << record;
      EXPECT_EQ(people.State(), saved);
      // Cancelling takes the 99 back, so the second index meets the same records as the first.
      people.Cancel();
    }
  }
}

// A record whose stored fields are null but its key reads them null and
// empty while browsing, as while editing, beside records with values.
TEST_F(DataSetTest, NullFieldsOfABrowsedRecordReadAsWhileEditing) {
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 2);
  people.Edit();
  for (const char* name : {"Grp", "Name", "Born", "Active", "Score"}) people.FieldByName(name)->Clear();
  people.Post();
  // These repeat the groups FivePeople gives, by ID less one.
  const std::int32_t groups[] = {10, 20, 10, 30, 20};
  for (people.First(); !people.Eof(); people.Next()) {
    const std::int32_t id = people.FieldByName("ID")->AsInteger();
    const std::vector<std::string> browsed = FieldReads(people);
    people.Edit();
    EXPECT_EQ(FieldReads(people), browsed) << "ID " << id;
    people.Cancel();
    const bool cleared = id == 2;
    EXPECT_EQ(people.FieldByName("Grp")->IsNull(), cleared) << "ID " << id;
    EXPECT_EQ(people.FieldByName("Grp")->AsInteger(), cleared ? 0 : groups[id - 1]) << "ID " << id;
    // The expected name is worked out from the ID: 'F' - 1 is E for person 1 and 'F' - 5 is A for
    // person 5. Person 2, whose fields were cleared, reads an empty text and the integer 0.
    EXPECT_EQ(people.FieldByName("Name")->AsString(), cleared ? "" : std::string(1, static_cast<char>('F' - id)))
        << "ID " << id;
  }
}

// A field object narrower than its column (a string field of 5 bytes over
// a column of 20) reads what fits of the value, as it did before any
// shortcut: the leading bytes, ended within the field's room.
TEST_F(DataSetTest, AFieldNarrowerThanItsColumnReadsWhatFits) {
  TPeopleDataSet& writer = FivePeople();
  AddPerson(writer, 6, 10, "Longer than five");
  writer.Close();
  TPeopleDataSet& people = NewPeople("ById");
  // The definitions are read before Open so that the field objects can be made by hand. Open then
  // works with these two, ID and Name, instead of making its own.
  people.FieldDefs().Update();
  std::vector<std::unique_ptr<TField>> fields;
  for (const char* name : {"ID", "Name"}) {
    const TFieldDef* def = people.FieldDefs().Find(name);
    fields.push_back(CreateFieldForType(def->DataType()));
    fields.back()->SetFieldName(def->Name());
    // The ID keeps its defined size; the name gets 5 in place of the column's own.
    fields.back()->SetSize(std::string(name) == "Name" ? 5 : def->Size());
    fields.back()->SetDataSet(&people);
  }
  people.Open();
  std::vector<std::string> names;
  for (people.First(); !people.Eof(); people.Next()) names.push_back(people.FieldByName("Name")->AsString());
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names.front(), "E");
  // "Longer than five" has to come back as "Longe". The first name, "E", fits and is not affected.
  EXPECT_EQ(names.back().substr(0, 5), "Longe");
  EXPECT_LE(names.back().size(), 6u);
  people.Close();
  // The vector owns the field objects and the dataset uses them while open, so they are destroyed
  // after Close.
  fields.clear();
}

// A float field takes no NaN or infinity, whichever way the value comes:
// the field's setters, a parameter assigned to it, or its native bytes,
// which reach the cursor's write unconverted. The record keeps its value,
// and that is what is posted.
TEST_F(DataSetTest, AFloatFieldRefusesNaNAndInfinitiesOnEveryWayIn) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 2);
  // All the refused writes happen within this one edit, after the score was set to 2.5. A refusal
  // must neither end the edit nor change the value.
  people.Edit();
  TField* score = people.FieldByName("Score");
  score->SetAsFloat(2.5);
  TBriselParams params;
  TBriselParam* parameter = params.AddParam("Score");
  parameter->SetAsFloat(-inf);
  struct TCase {
    std::string Name;
    std::function<void()> Write;
    std::string Message;
  };
  // The message names the value as it came in: NAN or INF for a number, the text itself where it
  // was given as text. The word "infinity" is refused as well, but with the message of a failed
  // conversion.
  const TCase cases[] = {
      {"SetAsFloat NaN", [&] { score->SetAsFloat(nan); }, "'NAN' is not a valid floating point value"},
      {"SetAsFloat inf", [&] { score->SetAsFloat(inf); }, "'INF' is not a valid floating point value"},
      {"text nan", [&] { score->SetAsString("nan"); }, "'nan' is not a valid floating point value"},
      {"text inf", [&] { score->SetAsString("inf"); }, "'inf' is not a valid floating point value"},
      {"text -inf", [&] { score->SetAsString("-inf"); }, "'-inf' is not a valid floating point value"},
      {"text infinity", [&] { score->SetAsString("infinity"); },
       "Could not convert variant of type (String) into type (Double)"},
      {"variant", [&] { score->SetValue(Variant(-inf)); }, "'-INF' is not a valid floating point value"},
      {"parameter", [&] { score->Assign(parameter); }, "'-INF' is not a valid floating point value"},
      {"native NaN", [&] { score->SetData(&nan); }, "'NAN' is not a valid floating point value"},
      {"native inf", [&] { score->SetData(&inf); }, "'INF' is not a valid floating point value"},
  };
  for (const TCase& c : cases) {
    std::string message;
    // The message stays empty if nothing is raised, and then the comparison below fails with the
    // case's name.
    try {
      c.Write();
    } catch (const std::exception& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.Message) << c.Name;
    // Read after each attempt, so a write that raised but had already changed the buffer is caught
    // at its own case.
    EXPECT_EQ(score->AsFloat(), 2.5) << c.Name;
  }
  people.Post();
  people.Close();
  people.Open();
  GoTo(people, 2);
  EXPECT_EQ(people.FieldByName("Score")->AsFloat(), 2.5);
}

// Each case starts with FivePeople on an empty table and leaves the dataset browsing. The outcome
// is then read through a second dataset, so it is the table that counts and not what the first one
// still has in its buffers.
TEST_F(DataSetTest, EditInsertAndDeleteEndAsPostedOrCancelled) {
  struct TCase {
    std::string Name;
    std::function<void(TPeopleDataSet&)> Change;
    std::vector<std::int32_t> Ids;
    std::string NameOf3;
  };
  const TCase cases[] = {
      {"edit posted",
       [](TPeopleDataSet& p) {
         GoTo(p, 3);
         p.Edit();
         p.FieldByName("Name")->SetAsString("Cee");
         p.Post();
       },
       {1, 2, 3, 4, 5},
       "Cee"},
      {"edit cancelled",
       [](TPeopleDataSet& p) {
         GoTo(p, 3);
         p.Edit();
         p.FieldByName("Name")->SetAsString("Cee");
         p.Cancel();
         EXPECT_EQ(p.FieldByName("Name")->AsString(), "C");
       },
       {1, 2, 3, 4, 5},
       "C"},
      {"insert posted", [](TPeopleDataSet& p) { AddPerson(p, 6, 40, "F"); }, {1, 2, 3, 4, 5, 6}, "C"},
      {"insert cancelled",
       [](TPeopleDataSet& p) {
         p.Insert();
         p.FieldByName("ID")->SetAsInteger(6);
         p.Cancel();
       },
       {1, 2, 3, 4, 5},
       "C"},
      {"delete",
       [](TPeopleDataSet& p) {
         GoTo(p, 3);
         p.Delete();
         // After a delete the record that followed becomes current, here person 4 after person 3.
         EXPECT_EQ(p.FieldByName("ID")->AsInteger(), 4);
       },
       {1, 2, 4, 5},
       ""},
      {"delete during an edit",
       [](TPeopleDataSet& p) {
         GoTo(p, 3);
         p.Edit();
         p.FieldByName("Name")->SetAsString("Cee");
         p.Delete();
         // Deleting in the middle of an edit drops the edit and the record together, so the
         // changed name is never stored.
         EXPECT_EQ(p.State(), TDataSetState::dsBrowse);
       },
       {1, 2, 4, 5},
       ""},
  };
  for (const TCase& c : cases) {
    TPeopleDataSet& people = FivePeople("ById");
    c.Change(people);
    EXPECT_EQ(people.State(), TDataSetState::dsBrowse) << c.Name;
    people.Close();
    TPeopleDataSet& check = NewPeople("ById");
    check.Open();
    EXPECT_EQ(Ids(check), c.Ids) << c.Name;
    // This stays empty when person 3 is not found, which is what the two delete cases expect.
    std::string nameOf3;
    for (check.First(); !check.Eof(); check.Next()) {
      if (check.FieldByName("ID")->AsInteger() == 3) nameOf3 = check.FieldByName("Name")->AsString();
    }
    EXPECT_EQ(nameOf3, c.NameOf3) << c.Name;
    check.Close();
    // The next case starts from an empty table.
    check.Open();
    while (!check.IsEmpty()) check.Delete();
    check.Close();
  }
}

// With a grid attached the dataset keeps several record buffers, and the
// cursor stands wherever the read-ahead left it, not on the active record.
// A new record that is cancelled (or deleted unposted) must give back the
// record that was current, a posted one must become current, and the next
// Delete must remove the record shown. Append ends on the last record.
TEST_F(DataSetTest, ANewRecordEndsOnTheRightRecordWhateverTheBufferCount) {
  enum class TStart : std::uint8_t { First, Middle, Last, Empty };
  enum class TEnd : std::uint8_t { Cancel, Post, Delete };
  const std::vector<std::int32_t> rows = {10, 20, 30, 40, 50};
  // 25 sorts between 20 and 30, so a posted record lands in the middle of the index, away from
  // where Append or most of the inserts began.
  constexpr std::int32_t newId = 25;
  const char* const startNames[] = {"first", "middle", "last", "empty"};
  const char* const endNames[] = {"cancel", "post", "delete"};
  TPeopleDataSet& people = NewPeople("ById");
  people.Open();
  TDataSource source;
  source.SetDataSet(&people);
  // Shows BufferCount records, as a grid does.
  struct TGrid : TDataLink {
    // Moves the link's active record over its rows to read the ID shown on each, then puts it
    // back, since the dataset's current record follows it. The count is limited by the buffers
    // that hold a record, as there may be fewer than the link asked for.
    std::vector<std::int32_t> Shown() {
      std::vector<std::int32_t> ids;
      const std::int32_t saved = ActiveRecord();
      const std::int32_t count = std::min(BufferCount(), DataSet()->BufferedRecordCount() - FirstRecord());
      for (std::int32_t i = 0; i < count; ++i) {
        SetActiveRecord(i);
        ids.push_back(DataSet()->FieldByName("ID")->AsInteger());
      }
      SetActiveRecord(saved);
      return ids;
    }
  };
  // One buffer is the plain case, five are just filled by the stored rows, and eight are never
  // filled, not even by the six rows after a post.
  for (const std::int32_t bufferCount : {1, 5, 8}) {
    TGrid grid;
    grid.SetBufferCount(bufferCount);
    grid.SetDataSource(&source);
    for (const TStart start : {TStart::First, TStart::Middle, TStart::Last, TStart::Empty}) {
      for (const bool append : {false, true}) {
        for (const TEnd end : {TEnd::Cancel, TEnd::Post, TEnd::Delete}) {
          // The trace names the combination, as the nested loops run 3 * 4 * 2 * 3 = 72 of them
          // through the same checks.
          SCOPED_TRACE("buffers " + std::to_string(bufferCount) + ", " + startNames[static_cast<int>(start)] +
                       (append ? ", append, " : ", insert, ") + endNames[static_cast<int>(end)]);
          people.First();
          while (!people.IsEmpty()) people.Delete();
          std::vector<std::int32_t> stored;
          if (start != TStart::Empty) stored = rows;
          for (const std::int32_t id : stored) AddPerson(people, id, 1, "x");
          people.First();
          if (start == TStart::Middle) people.MoveBy(2);
          if (start == TStart::Last) people.Last();
          // 0 stands for no record, which works because none of the IDs used is 0.
          const std::int32_t before = people.IsEmpty() ? 0 : people.FieldByName("ID")->AsInteger();

          if (append) {
            people.Append();
          } else {
            people.Insert();
          }
          people.FieldByName("ID")->SetAsInteger(newId);
          switch (end) {
            case TEnd::Cancel: people.Cancel(); break;
            case TEnd::Post: people.Post(); break;
            case TEnd::Delete: people.Delete(); break;
          }
          ASSERT_EQ(people.State(), TDataSetState::dsBrowse);

          // A post leads to the new record. Otherwise an insert goes back to the record that was
          // current, and an append to the last one: started on 30, a cancelled insert ends on 30
          // and a cancelled append on 50. On an empty table both end with nothing.
          std::int32_t expected = 0;
          if (end == TEnd::Post) {
            // The expected list is kept in index order, so 25 goes in before the first larger ID:
            // 10, 20, 25, 30, 40, 50.
            stored.insert(std::lower_bound(stored.begin(), stored.end(), newId), newId);
            expected = newId;
          } else if (!stored.empty()) {
            expected = append ? stored.back() : before;
          }
          if (expected == 0) {
            EXPECT_TRUE(people.IsEmpty());
            continue;
          }
          ASSERT_FALSE(people.IsEmpty());
          EXPECT_EQ(people.FieldByName("ID")->AsInteger(), expected);
          // The grid shows consecutive records with the current one on its
          // active row.
          const std::vector<std::int32_t> shown = grid.Shown();
          ASSERT_LT(grid.ActiveRecord(), static_cast<std::int32_t>(shown.size()));
          EXPECT_EQ(shown[static_cast<std::size_t>(grid.ActiveRecord())], expected);
          // If the top row is not a stored record, top is the end of the list and the length check
          // below stops the case, so the comparison never runs past the list.
          const auto top = std::find(stored.begin(), stored.end(), shown.front());
          ASSERT_LE(shown.size(), static_cast<std::size_t>(stored.end() - top));
          EXPECT_TRUE(std::equal(shown.begin(), shown.end(), top));

          // Deletes whatever the dataset takes as current. If the cursor stood on another record
          // than the one shown, a different ID would be missing from the list.
          people.Delete();
          stored.erase(std::find(stored.begin(), stored.end(), expected));
          EXPECT_EQ(Ids(people), stored);
        }
      }
    }
    // The grid ends with this round of the loop, so it is taken off the source first.
    grid.SetDataSource(nullptr);
  }
}

// The failed post leaves the dataset inserting with its field values intact. The user can correct
// the key and post the same record, here as 9.
TEST_F(DataSetTest, AUniqueKeyTakenAlreadyFailsThePostAndKeepsTheInsert) {
  TPeopleDataSet& people = FivePeople("ById");
  people.Append();
  people.FieldByName("ID")->SetAsInteger(3);
  EXPECT_NE(EngineErrorCode([&] { people.Post(); }), 0);
  EXPECT_EQ(people.State(), TDataSetState::dsInsert);
  people.FieldByName("ID")->SetAsInteger(9);
  people.Post();
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 9}));
}

// The same dataset serves all three cases, each refused for another reason: the state, the field's
// own mark, and a key edit that accepts only fields of the index, which under ByGroup do not
// include Name.
TEST_F(DataSetTest, FieldWritesInTheWrongStateOrOnTheWrongFieldAreRefused) {
  TPeopleDataSet& people = FivePeople("ByGroup");
  struct TCase {
    std::string Name;
    std::function<void()> Write;
    std::string Message;
  };
  const TCase cases[] = {
      {"browsing", [&] { people.FieldByName("Name")->SetAsString("x"); }, "Table is not in edit or insert mode"},
      {"read-only field",
       [&] {
         people.Edit();
         people.FieldByName("Name")->SetReadOnly(true);
         people.FieldByName("Name")->SetAsString("x");
       },
       "Field 'Name' cannot be modified"},
      {"key of another index",
       [&] {
         people.SetKeyBuffer(TBriselDataSet::kiLookup, true);
         people.FieldByName("Name")->SetAsString("x");
       },
       "Field 'Name' is not in the current index"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RaisedMessage(c.Write), c.Message) << c.Name;
    // The mark is removed before Cancel, and Cancel then leaves whichever state the case had
    // entered; after the first case the dataset is still browsing and must stay so.
    people.FieldByName("Name")->SetReadOnly(false);
    people.Cancel();
    EXPECT_EQ(people.State(), TDataSetState::dsBrowse) << c.Name;
  }
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{1, 3, 2, 5, 4}));
}

TEST_F(DataSetTest, CalculatedFieldsLiveBesideTheRecordAndRefuseTableWrites) {
  FivePeople().Close();
  TPeopleDataSet& people = NewPeople("ById");
  // The stored fields are made by hand from the definitions, because the two calculated fields
  // have to be added as objects before the dataset opens.
  people.FieldDefs().Update();
  std::vector<std::unique_ptr<TField>> fields;
  for (int i = 0; i < people.FieldDefs().Count(); ++i) {
    const TFieldDef* def = people.FieldDefs().Items(i);
    fields.push_back(CreateFieldForType(def->DataType()));
    fields.back()->SetFieldName(def->Name());
    fields.back()->SetSize(def->Size());
    fields.back()->SetDataSet(&people);
  }
  auto tenfold = std::make_unique<TIntegerField>();
  tenfold->SetFieldName("Tenfold");
  tenfold->SetFieldKind(TFieldKind::fkCalculated);
  tenfold->SetDataSet(&people);
  auto half = std::make_unique<TFloatField>();
  half->SetFieldName("Half");
  half->SetFieldKind(TFieldKind::fkCalculated);
  half->SetDataSet(&people);
  std::string refusal;
  // The handler may write calculated fields although the dataset is only browsing. A stored field
  // such as Name stays closed to it, and the attempt made for person 2 keeps its message in
  // refusal.
  people.OnCalcFields = [&](TDataSet* dataSet) {
    dataSet->FieldByName("Tenfold")->SetAsInteger(dataSet->FieldByName("ID")->AsInteger() * 10);
    // Left null for one record: its text is empty, the others' their value.
    if (dataSet->FieldByName("ID")->AsInteger() != 4) {
      dataSet->FieldByName("Half")->SetAsFloat(dataSet->FieldByName("ID")->AsInteger() / 2.0);
    }
    if (dataSet->FieldByName("ID")->AsInteger() == 2) {
      refusal = RaisedMessage([&] { dataSet->FieldByName("Name")->SetAsString("x"); });
    }
  };
  people.Open();
  std::vector<std::int32_t> tenfolds;
  std::vector<std::string> texts;
  for (people.First(); !people.Eof(); people.Next()) {
    tenfolds.push_back(people.FieldByName("Tenfold")->AsInteger());
    texts.push_back(people.FieldByName("Tenfold")->AsString() + "/" + people.FieldByName("Half")->AsString());
  }
  EXPECT_EQ(tenfolds, (std::vector<std::int32_t>{10, 20, 30, 40, 50}));
  // Half is the ID divided by 2.0, so person 1 gives 0.5 and person 2 gives 1, shown without
  // decimals. Person 4 got no value and shows nothing after the slash.
  EXPECT_EQ(texts, (std::vector<std::string>{"10/0.5", "20/1", "30/1.5", "40/", "50/2.5"}));
  EXPECT_EQ(refusal, "Table is not in edit or insert mode");
  people.First();
  people.Edit();
  people.FieldByName("ID")->SetAsInteger(7);
  // Changing the ID runs the calculation again at once, before any post: 7 * 10 = 70. Cancel
  // calculates from the restored ID.
  EXPECT_EQ(people.FieldByName("Tenfold")->AsInteger(), 70);
  people.Cancel();
  EXPECT_EQ(people.FieldByName("Tenfold")->AsInteger(), 10);
  // Closed while the field objects and the string the handler writes to still exist, since the
  // dataset itself outlives this function.
  people.Close();
  fields.clear();
}

// The old value keeps what was stored when the edit began, beside the new one in the field. It can
// be read but not set, even through the dataset's own call for writing a field in a given state,
// and a record being appended has none.
TEST_F(DataSetTest, OldValuesShowTheRecordAsItWasAndCannotBeWritten) {
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 2);
  people.Edit();
  people.FieldByName("Name")->SetAsString("Dee");
  EXPECT_EQ(people.FieldByName("Name")->OldValue().AsString(), "D");
  EXPECT_EQ(people.FieldByName("Name")->AsString(), "Dee");
  EXPECT_EQ(RaisedMessage([&] {
              people.SetStateFieldValue(TDataSetState::dsOldValue, people.FieldByName("Name"),
                                        Variant(std::string("x")));
            }),
            "Field 'Name' cannot be modified");
  people.Post();
  GoTo(people, 4);
  people.Append();
  EXPECT_TRUE(people.FieldByName("Name")->OldValue().IsNull());
  people.Cancel();
}

TEST_F(DataSetTest, CopyOnAppendStartsTheNewRecordAsACopyOfTheCurrentOne) {
  TPeopleDataSet& people = NewPeople("ById");
  people.Open();
  // The note is long so that copying it takes more than the record's own bytes.
  AddPerson(people, 1, 10, "Ann", "a note that takes several blocks of the BLOB file to hold");
  people.SetCopyOnAppend(true);
  GoTo(people, 1);
  people.Append();
  EXPECT_EQ(people.FieldByName("Name")->AsString(), "Ann");
  EXPECT_EQ(people.FieldByName("Grp")->AsInteger(), 10);
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "a note that takes several blocks of the BLOB file to hold");
  // The copy brings the ID of person 1 along, and ById takes each ID once, so it must be changed
  // before the post.
  people.FieldByName("ID")->SetAsInteger(2);
  people.Post();
  people.SetCopyOnAppend(false);
  people.Append();
  // With the setting off, an appended record starts blank again.
  EXPECT_TRUE(people.FieldByName("Name")->IsNull());
  people.Cancel();
  people.Close();
  people.Open();
  GoTo(people, 2);
  // Read after a reopen, so the copied note is known to have been stored with the new record.
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "a note that takes several blocks of the BLOB file to hold");
  EXPECT_NE(people.FieldByName("Seq")->AsInteger(), 0);
}

TEST_F(DataSetTest, BookmarksFindTheirRecordAndCompareInIndexOrder) {
  TPeopleDataSet& people = FivePeople("ByName");
  GoTo(people, 4);
  const TBookmark b = people.GetBookmark();
  GoTo(people, 2);
  const TBookmark d = people.GetBookmark();
  struct TCase {
    TBookmark A, B;
    std::int32_t Expected;
  };
  // Under ByName person 4, "B", comes before person 2, "D", so b against d gives -1. An empty
  // bookmark compares as later than a real one and equal to another empty one.
  const TCase cases[] = {
      {{}, {}, 0}, {{}, b, 1}, {b, {}, -1}, {b, d, -1}, {d, b, 1}, {b, b, 0},
  };
  for (const TCase& c : cases) EXPECT_EQ(people.CompareBookmarks(c.A, c.B), c.Expected);
  people.GotoBookmark(b);
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 4);
  EXPECT_TRUE(people.BookmarkValid(d));
  GoTo(people, 2);
  people.Delete();
  // The bookmark of the deleted record is no longer valid, while the other one keeps working.
  EXPECT_FALSE(people.BookmarkValid(d));
  EXPECT_TRUE(people.BookmarkValid(b));
}

// A bookmark's size depends on the index the cursor uses, so after the switch the dataset has to
// take the size from the cursor again. The bookmark tested at the end is taken after the switch.
TEST_F(DataSetTest, SwitchingTheIndexReordersAndResizesTheBookmarks) {
  TPeopleDataSet& people = FivePeople();
  EXPECT_EQ(people.IndexFieldCount(), 1);
  people.SwitchToIndex("ByName");
  people.First();
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{5, 4, 3, 2, 1}));
  EXPECT_EQ(people.BookmarkSize(), people.OpenCursorOfDataSet()->GetBookmarkSize());
  EXPECT_EQ(people.GetIndexField(0)->FieldName(), "Name");
  EXPECT_TRUE(people.FieldByName("Name")->IsIndexField());
  EXPECT_FALSE(people.FieldByName("ID")->IsIndexField());
  GoTo(people, 3);
  const TBookmark c = people.GetBookmark();
  people.Last();
  people.GotoBookmark(c);
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 3);
}

TEST_F(DataSetTest, ReadingPastTheEndAnswersEndOfDataWithoutRaising) {
  TPeopleDataSet& people = FivePeople("ById");
  people.Last();
  // Stepping past the last record only sets Eof; person 5 stays current and readable.
  people.Next();
  EXPECT_TRUE(people.Eof());
  EXPECT_EQ(people.FieldByName("ID")->AsInteger(), 5);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(people.RecordBufferSize()));
  // Even with the check flag on, running out of records is an answer and not an error, at either
  // end of the table.
  EXPECT_EQ(people.GetRecord(buffer.data(), TGetMode::gmNext, true), TGetResult::grEOF);
  people.First();
  EXPECT_EQ(people.GetRecord(buffer.data(), TGetMode::gmPrior, true), TGetResult::grBOF);
}

TEST_F(DataSetTest, ARecordDeletedByAnotherProcessIsAnErrorOnlyWhenChecked) {
  Session->SetStrictChangeDetection(true);
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 3);
  const std::string folder = Folder.Path;
  // The cursor moves on to a neighbour of a deleted record; with none left
  // there is no current record at all.
  ASSERT_EQ(InChildProcess([&] {
              TDataCursor& other = PeopleOfOtherProcess(folder);
              for (std::int32_t id = 1; id <= 5; ++id) {
                std::vector<std::uint8_t> record;
                if (!FindPersonOf(other, id, record)) return id;
                other.DeleteRecord(record, true);
              }
              return 0;
            }),
            0);
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(people.RecordBufferSize()));
  // The same read is made twice. Without the check flag it reports grError as its result; with it
  // the engine error is raised, here with code 8709.
  EXPECT_EQ(people.GetRecord(buffer.data(), TGetMode::gmCurrent, false), TGetResult::grError);
  EXPECT_EQ(EngineErrorCode([&] { people.GetRecord(buffer.data(), TGetMode::gmCurrent, true); }), 8709);
  // Refresh makes the dataset see the table as it now is, without records.
  people.Refresh();
  EXPECT_TRUE(people.IsEmpty());
}

TEST_F(DataSetTest, EditOfARecordAnotherProcessChangedRaisesAndShowsTheFreshRecord) {
  TPeopleDataSet& people = FivePeople("ById");
  GoTo(people, 2);
  EXPECT_EQ(people.FieldByName("Name")->AsString(), "D");
  const std::string folder = Folder.Path;
  ASSERT_EQ(InChildProcess([&] { return RenamePersonOf(PeopleOfOtherProcess(folder), 2, "Dora"); }), 0);
  // Edit compares the record with what the dataset last read. Since the child renamed person 2 in
  // between, it raises, stays in browse state and loads the new record, so the next Edit starts
  // from "Dora" and succeeds.
  const EBriselEngineError error = RaisedEngineError([&] { people.Edit(); });
  EXPECT_EQ(error.ErrorCode, 8708);
  // rfind with a start of 0 can match only at the beginning, so this asks whether the message
  // begins with the text.
  EXPECT_EQ(std::string(error.what()).rfind("Brisel Engine Error # 8708 ", 0), 0u) << error.what();
  EXPECT_EQ(people.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(people.FieldByName("Name")->AsString(), "Dora");
  people.Edit();
  people.FieldByName("Name")->SetAsString("Dorothy");
  people.Post();
  EXPECT_EQ(InChildProcess([&] {
              TDataCursor& other = PeopleOfOtherProcess(folder);
              std::vector<std::uint8_t> record;
              if (!FindPersonOf(other, 2, record)) return 1;
              // Looks at the raw record: the text of field 3 starts one byte after the field's
              // offset and is read up to its zero byte. The child returns 1 for a person not found
              // and 2 for a wrong name.
              return std::string(reinterpret_cast<const char*>(record.data()) + other.GetFieldDef(3).Offset + 1) ==
                             "Dorothy"
                         ? 0
                         : 2;
            }),
            0);
}

TEST_F(DataSetTest, AnEditHoldsTheRecordLockUntilCancelOrPost) {
  TPeopleDataSet& people = FivePeople("ById");
  const std::string folder = Folder.Path;
  // A result other than 0 means the other process could not rename person 4. It is tried once
  // while the edit is open and once after it ended.
  auto otherRenames = [&](std::string_view name) {
    return InChildProcess([&] { return RenamePersonOf(PeopleOfOtherProcess(folder), 4, name); });
  };
  struct TCase {
    std::string Name;
    std::function<void()> End;
  };
  const TCase cases[] = {
      {"cancel", [&] { people.Cancel(); }},
      {"close",
       [&] {
         people.Close();
         people.Open();
       }},
      {"post",
       [&] {
         // The post changes the group and not the name, so the "Free" written by the other process
         // afterwards is what the last check finds.
         people.FieldByName("Grp")->SetAsInteger(99);
         people.Post();
       }},
  };
  for (const TCase& c : cases) {
    GoTo(people, 4);
    people.Edit();
    EXPECT_NE(otherRenames("Held"), 0) << c.Name;
    c.End();
    EXPECT_EQ(otherRenames("Free"), 0) << c.Name;
    // The name was changed outside this dataset, so the records have to be read again before the
    // check.
    people.Refresh();
    GoTo(people, 4);
    EXPECT_EQ(people.FieldByName("Name")->AsString(), "Free") << c.Name;
  }
}

// Start and end are both group 20, which leaves people 2 and 5. ApplyRange and ResetRange tell
// whether they changed anything, so repeating either one gives false. A range limits the count
// whether or not FilterRecordCounts is on.
TEST_F(DataSetTest, RecordCountsFollowTheRangeAndTheEngineSetting) {
  TPeopleDataSet& people = FivePeople("ByGroup");
  const std::vector<Variant> group20{Variant(std::int32_t{20})};
  people.SetKeyFields(TBriselDataSet::kiRangeStart, group20, 0);
  people.SetKeyFields(TBriselDataSet::kiRangeEnd, group20, 0);
  EXPECT_TRUE(people.ApplyRange());
  EXPECT_FALSE(people.ApplyRange());
  people.First();
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{2, 5}));
  EXPECT_EQ(people.RecordCount(), 2);
  EXPECT_EQ(people.GetCursorRecordCount(), 2);
  EXPECT_TRUE(people.IsSequenced());
  Engine->FilterRecordCounts = false;
  EXPECT_EQ(people.RecordCount(), 2);
  EXPECT_TRUE(people.IsSequenced());
  // The setting is put back to true before the range is removed and the full count of five is
  // checked.
  Engine->FilterRecordCounts = true;
  EXPECT_TRUE(people.ResetRange());
  EXPECT_FALSE(people.ResetRange());
  people.First();
  EXPECT_EQ(people.RecordCount(), 5);
}

// The filter Grp = 10 leaves people 1 and 3. With FilterRecordCounts on, the count is 2 and the
// dataset is not sequenced; with it off, the count is the full 5 and the dataset is sequenced,
// although scrolling still gives two records.
TEST_F(DataSetTest, CountsOfFilteredCursorsAndLiveResultsFollowTheEngineSetting) {
  struct TCase {
    std::string Name;
    bool LiveResult;
    bool Filtered;
    bool FilterRecordCounts;
    std::int32_t Count;
    bool Sequenced;
  };
  const TCase cases[] = {
      {"table", false, false, true, 5, true},
      {"table, counts not filtered", false, false, false, 5, true},
      {"filtered table", false, true, true, 2, false},
      {"filtered table, counts not filtered", false, true, false, 5, true},
      {"live result", true, false, true, 5, false},
      {"filtered live result", true, true, true, 2, false},
      {"filtered live result, counts not filtered", true, true, false, 5, true},
  };
  FivePeople().Close();
  for (const TCase& c : cases) {
    TPeopleDataSet& people = NewPeople("ByGroup");
    if (c.LiveResult) people.ActAsLiveResult();
    people.Open();
    // A live result has no index fields of its own to offer, even when its cursor was opened on
    // ByGroup.
    EXPECT_EQ(people.IndexFieldCount(), c.LiveResult ? 0 : 1) << c.Name;
    if (c.Filtered) {
      TDataCursor& cursor = *people.OpenCursorOfDataSet();
      cursor.ActivateFilter(
          &cursor.AddFilter(nullptr, "Grp = 10", {}, nullptr, {.EstimateCosts = true, .OwnsExpression = true}));
      // The filter was set on the cursor directly, so the dataset goes to the first record again
      // to fetch records that pass it.
      people.First();
    }
    Engine->FilterRecordCounts = c.FilterRecordCounts;
    EXPECT_EQ(people.RecordCount(), c.Count) << c.Name;
    EXPECT_EQ(people.IsSequenced(), c.Sequenced) << c.Name;
    EXPECT_EQ(Ids(people).size(), c.Filtered ? 2u : 5u) << c.Name;
    // The setting belongs to the engine and not to the dataset, so it is put back before the next
    // case opens one.
    Engine->FilterRecordCounts = true;
    people.Close();
  }
}

TEST_F(DataSetTest, KeyRangesTakeTheirEndsFromTheKeyBuffers) {
  struct TCase {
    std::string Name;
    std::vector<Variant> Start;  // none: open start
    std::vector<Variant> End;    // none: open end
    std::vector<std::int32_t> Ids;
  };
  const TCase cases[] = {
      {"one group", {Variant(std::int32_t{10})}, {Variant(std::int32_t{10})}, {1, 3}},
      {"two groups", {Variant(std::int32_t{15})}, {Variant(std::int32_t{25})}, {2, 5}},
      {"open start", {}, {Variant(std::int32_t{20})}, {1, 3, 2, 5}},
      {"open end", {Variant(std::int32_t{20})}, {}, {2, 5, 4}},
      {"empty", {Variant(std::int32_t{21})}, {Variant(std::int32_t{29})}, {}},
  };
  TPeopleDataSet& people = FivePeople("ByGroup");
  for (const TCase& c : cases) {
    people.ResetRange();
    if (c.Start.empty()) {
      // A key buffer that was only initialized holds no key, and that leaves this end of the range
      // open. It also clears the key the previous case may have left there.
      people.InitKeyBuffer(people.GetKeyBuffer(TBriselDataSet::kiRangeStart));
    } else {
      people.SetKeyFields(TBriselDataSet::kiRangeStart, c.Start, 0);
    }
    if (c.End.empty()) {
      people.InitKeyBuffer(people.GetKeyBuffer(TBriselDataSet::kiRangeEnd));
    } else {
      people.SetKeyFields(TBriselDataSet::kiRangeEnd, c.End, 0);
    }
    EXPECT_TRUE(people.ApplyRange()) << c.Name;
    people.First();
    // From 15 to 25 only group 20 lies between, so the ends need not be existing keys. From 21 to
    // 29 there is no group, and the range is empty without an error.
    EXPECT_EQ(Ids(people), c.Ids) << c.Name;
    EXPECT_EQ(people.RecordCount(), static_cast<std::int32_t>(c.Ids.size())) << c.Name;
  }
}

// Both datasets read the same table. The master's group sets both ends of the detail's range:
// person 2 is in group 20, so the detail shows 2 and 5, and person 4 is alone in group 30.
TEST_F(DataSetTest, ALinkRangeFollowsTheMasterFields) {
  TPeopleDataSet& detail = FivePeople("ByGroup");
  TPeopleDataSet& master = NewPeople("ById");
  master.Open();
  struct TCase {
    std::int32_t MasterId;
    std::vector<std::int32_t> Ids;
  };
  const TCase cases[] = {{2, {2, 5}}, {1, {1, 3}}, {4, {4}}};
  for (const TCase& c : cases) {
    GoTo(master, c.MasterId);
    detail.SetLinkRanges({master.FieldByName("Grp")});
    EXPECT_TRUE(detail.ApplyRange()) << c.MasterId;
    EXPECT_EQ(Ids(detail), c.Ids) << c.MasterId;
  }
}

// There is no current record to read in an empty table, nor while a new one is being appended,
// because it is not stored yet. Both answer false and do not raise.
TEST_F(DataSetTest, TheCurrentRecordIsReadAgainOnlyWhenThereIsOne) {
  TPeopleDataSet& people = NewPeople("ById");
  people.Open();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(people.RecordBufferSize()));
  EXPECT_FALSE(people.GetCurrentRecord(buffer.data()));
  AddPerson(people, 1, 10, "Ann");
  AddPerson(people, 2, 20, "Bob");
  GoTo(people, 1);
  ASSERT_TRUE(people.GetCurrentRecord(buffer.data()));
  // Only the first RecordSize bytes are compared, the record's own part of a buffer that is larger
  // than that.
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + people.RecordSize(), people.ActiveBuffer()));
  people.Append();
  EXPECT_FALSE(people.GetCurrentRecord(buffer.data()));
  people.Cancel();
}

// Post and Cancel here end the editing of a key and write nothing to the table. The second
// argument of SetKeyBuffer decides whether the buffer starts cleared; with false the 20 posted
// before is still there.
TEST_F(DataSetTest, AKeyBufferEditIsKeptByPostAndUndoneByCancel) {
  TPeopleDataSet& people = FivePeople("ByGroup");
  people.SetKeyBuffer(TBriselDataSet::kiRangeStart, true);
  EXPECT_EQ(people.State(), TDataSetState::dsSetKey);
  people.FieldByName("Grp")->SetAsInteger(20);
  people.Post();
  EXPECT_EQ(people.State(), TDataSetState::dsBrowse);
  const std::uint8_t* start = people.GetKeyBuffer(TBriselDataSet::kiRangeStart);
  EXPECT_TRUE(TBriselDataSet::KeyModified(start));

  people.SetKeyBuffer(TBriselDataSet::kiRangeStart, false);
  EXPECT_EQ(people.FieldByName("Grp")->AsInteger(), 20);
  people.FieldByName("Grp")->SetAsInteger(30);
  people.Cancel();
  people.SetKeyBuffer(TBriselDataSet::kiRangeStart, false);
  // The 30 was cancelled, so the buffer has gone back to the posted 20, and this is the value the
  // range below uses as its start.
  EXPECT_EQ(people.FieldByName("Grp")->AsInteger(), 20);
  people.Cancel();

  people.SetKeyBuffer(TBriselDataSet::kiRangeEnd, true);
  people.FieldByName("Grp")->SetAsInteger(20);
  people.Post();
  EXPECT_TRUE(people.ApplyRange());
  people.First();
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{2, 5}));

  // Closing while a key is edited cancels it.
  people.SetKeyBuffer(TBriselDataSet::kiLookup, true);
  people.Close();
  EXPECT_FALSE(people.Active());
}

// ByGroup has a single index field, so position 1 and a second key value are already too many. A
// refused call leaves the dataset browsing.
TEST_F(DataSetTest, KeyBufferMisuseIsReported) {
  TPeopleDataSet& people = FivePeople("ByGroup");
  const std::vector<Variant> values{Variant(std::int32_t{1}), Variant(std::int32_t{2})};
  struct TCase {
    std::string Name;
    std::function<void()> Use;
    std::string Message;
  };
  const TCase cases[] = {
      {"position past the index fields", [&] { people.GetIndexField(1); }, "Field index out of range"},
      {"negative position", [&] { people.GetIndexField(-1); }, "Field index out of range"},
      {"more values than index fields", [&] { people.SetKeyFields(TBriselDataSet::kiLookup, values, 1); },
       "Field index out of range"},
  };
  for (const TCase& c : cases) EXPECT_EQ(RaisedMessage(c.Use), c.Message) << c.Name;
  EXPECT_EQ(people.State(), TDataSetState::dsBrowse);
  people.Close();

  TPeopleDataSet& inRecordOrder = NewPeople();
  inRecordOrder.Open();
  EXPECT_EQ(inRecordOrder.IndexFieldCount(), 1);
  // Without a named index the dataset still counts one index field, but no field object can be
  // given for it, so asking for position 0 raises with that field's name.
  EXPECT_EQ(RaisedMessage([&] { inRecordOrder.GetIndexField(0); }), "Cannot access index field 'RecordID'");
}

// With no index at all there is nothing to set key values by, and SetKeyFields says so. The
// records come in the order they were added, and a bookmark needs just the four bytes of a record
// number.
TEST_F(DataSetTest, InRecordOrderThereAreNoIndexFieldsAndBookmarksAreRecordNumbers) {
  FivePeople("ByName").Close();
  TPeopleDataSet& people = NewPeople();
  people.InRecordOrder = true;
  people.Open();
  EXPECT_EQ(people.IndexFieldCount(), 0);
  EXPECT_EQ(people.BookmarkSize(), 4);
  EXPECT_EQ(Ids(people), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(people.FieldByName("ID")->IsIndexField());
  const std::vector<Variant> values{Variant(std::int32_t{1})};
  EXPECT_EQ(RaisedMessage([&] { people.SetKeyFields(TBriselDataSet::kiLookup, values, 0); }),
            "No fields defined for the current index");
  // Without index fields any field may take a key value.
  people.SetKeyBuffer(TBriselDataSet::kiLookup, true);
  people.FieldByName("Name")->SetAsString("x");
  people.Cancel();
  GoTo(people, 4);
  const TBookmark fourth = people.GetBookmark();
  people.First();
  people.GotoBookmark(fourth);
  EXPECT_EQ(people.FieldByName("Name")->AsString(), "B");
}

TEST_F(DataSetTest, DisplayLabelsAndOriginsComeFromTheEngineDefinitions) {
  TPeopleDataSet& people = NewPeople();
  people.Open();
  EXPECT_EQ(people.FieldByName("Name")->DisplayLabel(), "Name");
  EXPECT_EQ(people.FieldByName("Name")->Origin(), "People.Name");
  // Switching the setting on changes the labels of a dataset that is already open. Name has a
  // label in the engine's definitions, while ID has none and keeps its field name.
  people.SetAutoDisplayLabels(true);
  EXPECT_EQ(people.FieldByName("Name")->DisplayLabel(), "Full name");
  EXPECT_EQ(people.FieldByName("ID")->DisplayLabel(), "ID");
  people.Close();
  people.Open();
  // The setting outlasts closing, and the fields of the reopened dataset get the same labels.
  EXPECT_EQ(people.FieldByName("Name")->DisplayLabel(), "Full name");
}

// That the table cannot be changed is known from the cursor once it is open, and Edit is refused
// before any field is written.
TEST_F(DataSetTest, AReadOnlyCursorGivesAReadOnlyDataSet) {
  FivePeople().Close();
  TPeopleDataSet& people = NewPeople();
  people.ReadOnlyCursor = true;
  people.Open();
  EXPECT_FALSE(people.CanModify());
  EXPECT_EQ(RaisedMessage([&] { people.Edit(); }), "Cannot modify a read-only dataset");
}

TEST_F(DataSetTest, FlushBuffersNeedsAnOpenDataSet) {
  TPeopleDataSet& people = NewPeople();
  EXPECT_EQ(RaisedMessage([&] { people.FlushBuffers(); }), "Cannot perform this operation on a closed dataset");
  people.Open();
  AddPerson(people, 1, 1, "A");
  people.FlushBuffers();
  EXPECT_EQ(people.RecordCount(), 1);
}

// Giving the updater to the second dataset has to take it from the first, on both sides: the
// updater's pointer moves on and the first dataset lets go of its own.
TEST_F(DataSetTest, UpdateObjectsBelongToOneDataSetAtATime) {
  struct TUpdater : TBriselDataSetUpdateObject {
    TBriselDataSet* Of = nullptr;
    TBriselDataSet* GetDataSet() override { return Of; }
    void SetDataSet(TBriselDataSet* dataSet) override { Of = dataSet; }
    void Apply(TUpdateKind) override {}
  };
  TUpdater updater;
  TPeopleDataSet& first = NewPeople();
  TPeopleDataSet& second = NewPeople();
  first.SetUpdateObject(&updater);
  EXPECT_EQ(updater.Of, &first);
  second.SetUpdateObject(&updater);
  EXPECT_EQ(updater.Of, &second);
  EXPECT_EQ(first.UpdateObject(), nullptr);
  // Destroys the second dataset, the last one the fixture made, which must clear the updater's
  // pointer to it. The reference second may not be used after this.
  DataSets.pop_back();
  EXPECT_EQ(updater.Of, nullptr);
}

}  // namespace
}  // namespace brisel
