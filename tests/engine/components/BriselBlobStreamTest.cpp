// The BLOB stream of the engine's datasets: reading, writing, seeking,
// sizing and truncating a BLOB in the record buffer, what a post or a
// cancel keeps of it, the old value beside the new one, and the streams a
// dataset refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/BriselBlobStream.h"
#include "engine/components/BriselDataSet.h"
#include "engine/cursor/blobs/CursorBlobs.h"
#include "tests/engine/components/DataSetTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

using testing_support::RaisedMessage;

// The whole of a stream's BLOB from its start; the position is left at the
// end.
std::string Contents(TStream& stream) {
  // The size is taken before the position moves, and an empty BLOB is not read at all.
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  if (!text.empty()) stream.ReadBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  return text;
}

// PersonWithNotes supplies the one record these tests work on, and Stream opens a BLOB stream on
// its Notes field in a given mode. The stream works on the record buffer of the dataset, so a test
// that writes has to call Edit first and ends with Post or Cancel.
class BlobStreamTest : public TDataSetTest {
 protected:
  // One person whose notes are "0123456789", the dataset on it.
  TPeopleDataSet& PersonWithNotes() {
    TPeopleDataSet& people = NewPeople();
    people.Open();
    AddPerson(people, 1, 10, "Ann", "0123456789");
    // The dataset is put on the record just added, since a stream takes the BLOB of the current
    // record.
    people.First();
    return people;
  }

  TBlobField* Notes(TBriselDataSet& people) { return static_cast<TBlobField*>(people.FieldByName("Notes")); }

  std::unique_ptr<TBriselBlobStream> Stream(TBriselDataSet& people, TBlobStreamMode mode) {
    return std::make_unique<TBriselBlobStream>(Notes(people), mode);
  }
};

// Each step starts from the bytes the step before left, so the order of the table matters. "ab" at
// 2 gives 01ab456789; 2 + 6 = 8 is where XYZ goes, which makes 11 bytes; 3 back from that end is 8
// again; cutting at 4 leaves 01ab, and growing to 6 adds two zero bytes.
TEST_F(BlobStreamTest, StepsOnOneStreamChangeTheBlobInPlace) {
  struct TStep {
    std::string Name;
    std::function<void(TBriselBlobStream&)> Do;
    std::string Contents;
    std::int64_t Position;  // after the step, before Contents reads
    bool Modified;
  };
  const TStep steps[] = {
      {"open", [](TBriselBlobStream&) {}, "0123456789", 0, false},
      {"read four",
       [](TBriselBlobStream& s) {
         char bytes[4];
         EXPECT_EQ(s.Read(bytes, 4), 4);
         EXPECT_EQ(std::string(bytes, 4), "0123");
       },
       "0123456789", 4, false},
      {"read past the end",
       [](TBriselBlobStream& s) {
         char bytes[20];
         s.Seek(7, TSeekOrigin::soBeginning);
         EXPECT_EQ(s.Read(bytes, 20), 3);
       },
       "0123456789", 10, false},
      {"size unchanged", [](TBriselBlobStream& s) { s.SetSize(10); }, "0123456789", 0, false},
      {"overwrite in the middle",
       [](TBriselBlobStream& s) {
         s.Seek(2, TSeekOrigin::soBeginning);
         EXPECT_EQ(s.Write("ab", 2), 2);
       },
       "01ab456789", 4, true},
      {"seek from current and write past the end",
       [](TBriselBlobStream& s) {
         s.Seek(2, TSeekOrigin::soBeginning);
         EXPECT_EQ(s.Seek(6, TSeekOrigin::soCurrent), 8);
         s.Write("XYZ", 3);
       },
       "01ab4567XYZ", 11, true},
      {"seek from the end", [](TBriselBlobStream& s) { EXPECT_EQ(s.Seek(-3, TSeekOrigin::soEnd), 8); }, "01ab4567XYZ",
       8, true},
      {"truncate at the position",
       [](TBriselBlobStream& s) {
         s.Seek(4, TSeekOrigin::soBeginning);
         s.Truncate();
       },
       "01ab", 4, true},
      {"grow", [](TBriselBlobStream& s) { s.SetSize(6); }, std::string("01ab\0\0", 6), 0, true},
      {"shrink", [](TBriselBlobStream& s) { s.SetSize(1); }, "0", 0, true},
  };
  TPeopleDataSet& people = PersonWithNotes();
  people.Edit();
  // A fresh stream per step, as the platform makes them; the BLOB stays open
  // between them once it was modified.
  for (const TStep& step : steps) {
    auto stream = Stream(people, TBlobStreamMode::bmReadWrite);
    ASSERT_TRUE(stream->Opened()) << step.Name;
    step.Do(*stream);
    // The position is checked before Contents runs, because Contents moves it to the end.
    EXPECT_EQ(stream->Position(), step.Position) << step.Name;
    // The stream is new in each step, so one that only seeks has not modified anything itself. The
    // field remembers the change made through an earlier stream, which is why either may answer.
    EXPECT_EQ(stream->Modified() || Notes(people)->Modified(), step.Modified) << step.Name;
    EXPECT_EQ(Contents(*stream), step.Contents) << step.Name;
    EXPECT_EQ(stream->GetBlobSize(), static_cast<std::int32_t>(step.Contents.size())) << step.Name;
  }
  people.Post();
  people.Close();
  people.Open();
  // The last step shrank the BLOB to one byte, and that byte is what the reopened table must give.
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "0");
}

TEST_F(BlobStreamTest, SeekingToTheEndGivesTheSizeAndNothingToRead) {
  TPeopleDataSet& people = PersonWithNotes();
  auto stream = Stream(people, TBlobStreamMode::bmRead);
  EXPECT_EQ(stream->Seek(0, TSeekOrigin::soEnd), 10);
  char byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  EXPECT_FALSE(stream->Modified());
}

// Opening in bmWrite drops the contents at once, before a byte is written, but only in the record
// being edited. The old value keeps the earlier notes, and Cancel brings them back.
TEST_F(BlobStreamTest, AWriteStreamStartsEmptyAndOnlyAPostKeepsIt) {
  struct TCase {
    std::string Name;
    bool Post;
    std::string Kept;
  };
  const TCase cases[] = {{"posted", true, "new notes"}, {"cancelled", false, "0123456789"}};
  for (const TCase& c : cases) {
    // Each case adds person 1 again, which is why the loop ends by deleting all records.
    TPeopleDataSet& people = PersonWithNotes();
    people.Edit();
    {
      // The stream lives in a block of its own so that it is gone before the field is read and the
      // record posted or cancelled.
      auto stream = Stream(people, TBlobStreamMode::bmWrite);
      EXPECT_EQ(stream->GetBlobSize(), 0) << c.Name;
      stream->WriteBuffer("new notes", 9);
    }
    EXPECT_TRUE(Notes(people)->Modified()) << c.Name;
    EXPECT_EQ(people.FieldByName("Notes")->AsString(), "new notes") << c.Name;
    EXPECT_EQ(people.FieldByName("Notes")->OldValue().AsString(), "0123456789") << c.Name;
    if (c.Post) {
      people.Post();
    } else {
      people.Cancel();
    }
    EXPECT_EQ(people.FieldByName("Notes")->AsString(), c.Kept) << c.Name;
    // Closing and opening again makes the second check read the stored record, not the buffer that
    // was just edited.
    people.Close();
    people.Open();
    EXPECT_EQ(people.FieldByName("Notes")->AsString(), c.Kept) << c.Name;
    while (!people.IsEmpty()) people.Delete();
    people.Close();
  }
}

// Writing the notes opens a BLOB in the cursor, whichever way the record came into edit or insert
// mode. Both endings must release it, and the count is read from the cursor itself.
TEST_F(BlobStreamTest, PostAndCancelLeaveNoBlobOpenInTheCursor) {
  struct TCase {
    std::string Name;
    std::function<void(TPeopleDataSet&)> Start;
    bool Post;
  };
  const TCase cases[] = {
      {"edit cancelled", [](TPeopleDataSet& p) { p.Edit(); }, false},
      {"edit posted", [](TPeopleDataSet& p) { p.Edit(); }, true},
      {"insert cancelled", [](TPeopleDataSet& p) { p.Append(); }, false},
      {"insert posted",
       [](TPeopleDataSet& p) {
         p.Append();
         // This record is posted and needs an ID of its own beside person 1; the cancelled inserts
         // can do without.
         p.FieldByName("ID")->SetAsInteger(2);
       },
       true},
      {"copied append cancelled",
       [](TPeopleDataSet& p) {
         p.SetCopyOnAppend(true);
         p.Append();
         p.SetCopyOnAppend(false);
       },
       false},
  };
  TPeopleDataSet& people = PersonWithNotes();
  for (const TCase& c : cases) {
    c.Start(people);
    Notes(people)->SetAsString("written " + c.Name);
    if (c.Post) {
      people.Post();
    } else {
      people.Cancel();
    }
    EXPECT_FALSE(Notes(people)->Modified()) << c.Name;
    EXPECT_EQ(people.OpenCursorOfDataSet()->Blobs().OpenBlobCount(), 0u) << c.Name;
  }
  // Were they left open, the cursor's list of open BLOBs would fill up.
  for (std::size_t i = 0; i <= TCursorBlobs::MaxOpenBlobs; ++i) {
    // The loop runs MaxOpenBlobs + 1 times, so a single BLOB left open per round would be one more
    // than the list holds.
    people.Edit();
    Notes(people)->SetAsString("never kept");
    people.Cancel();
  }
  people.First();
  // Of the cases that changed person 1, "edit posted" is the one that was kept; the other post
  // went to person 2.
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "written edit posted");
}

// The refusal comes when the stream is created, not at the first write. A bmRead stream needs
// neither edit mode nor a writable field, and its empty message stands for nothing raised.
TEST_F(BlobStreamTest, StreamsThatWouldWriteWhereNoWriteIsAllowedAreRefused) {
  TPeopleDataSet& people = PersonWithNotes();
  struct TCase {
    std::string Name;
    TBlobStreamMode Mode;
    bool Editing;
    bool ReadOnlyField;
    std::string Message;
  };
  const TCase cases[] = {
      {"write on a browsing table", TBlobStreamMode::bmWrite, false, false, "Table is not in edit or insert mode"},
      {"read-write on a browsing table", TBlobStreamMode::bmReadWrite, false, false,
       "Table is not in edit or insert mode"},
      {"write on a read-only field", TBlobStreamMode::bmWrite, true, true, "Field 'Notes' cannot be modified"},
      {"read on a read-only field", TBlobStreamMode::bmRead, false, true, ""},
      {"read on a browsing table", TBlobStreamMode::bmRead, false, false, ""},
  };
  for (const TCase& c : cases) {
    // The read-only mark is set before Edit and taken off after each case, so that it does not
    // reach the next one.
    Notes(people)->SetReadOnly(c.ReadOnlyField);
    if (c.Editing) people.Edit();
    EXPECT_EQ(RaisedMessage([&] { Stream(people, c.Mode); }), c.Message) << c.Name;
    if (c.Editing) people.Cancel();
    Notes(people)->SetReadOnly(false);
  }
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "0123456789");
}

// With no record there is no BLOB to open. The stream is still created, and reading, sizing and
// seeking answer 0 without raising.
TEST_F(BlobStreamTest, AnEmptyDataSetGivesAnUnopenedStreamThatDoesNothing) {
  TPeopleDataSet& people = NewPeople();
  people.Open();
  auto stream = Stream(people, TBlobStreamMode::bmRead);
  EXPECT_FALSE(stream->Opened());
  char byte = 0;
  EXPECT_EQ(stream->Read(&byte, 1), 0);
  EXPECT_EQ(stream->GetBlobSize(), 0);
  EXPECT_EQ(stream->Seek(0, TSeekOrigin::soEnd), 0);
}

TEST_F(BlobStreamTest, BlobFieldDataReadsTheWholeBlobIntoAGrowingArray) {
  TPeopleDataSet& people = PersonWithNotes();
  // The array starts shorter than the ten bytes of the BLOB and filled with another value, so both
  // its growth and the overwriting of its old bytes are seen.
  std::vector<std::uint8_t> bytes(3, 0xAA);
  EXPECT_EQ(people.GetBlobFieldData(people.FieldByName("Notes")->FieldNo(), bytes), 10);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  // The BLOB was freed again: an edit and a post of another field keep it.
  people.Edit();
  people.FieldByName("Name")->SetAsString("Anna");
  people.Post();
  EXPECT_EQ(people.FieldByName("Notes")->AsString(), "0123456789");
}

}  // namespace
}  // namespace brisel
