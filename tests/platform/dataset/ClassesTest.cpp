// The general classes: string-list change events, line splitting, memory
// streams, collection update brackets, component ownership and removal
// notification.
#include "platform/dataset/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brisel {
namespace {

TEST(StringListTest, ChangeEventsComeOncePerChangeOrUpdateBracket) {
  TStringList list;
  std::vector<std::string> events;
  list.OnChanging = [&](TObject*) { events.push_back("changing"); };
  // Logging the count along with the event shows that OnChange comes after the lines are in place:
  // the first Add logs 1, and the bracket of two adds and one delete logs 2.
  list.OnChange = [&](TObject*) { events.push_back("change " + std::to_string(list.Count())); };
  list.Add("a");
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change 1"}));
  events.clear();
  list.BeginUpdate();
  list.Add("b");
  list.Add("c");
  list.Delete(0);
  EXPECT_EQ(events, (std::vector<std::string>{"changing"}));
  list.EndUpdate();
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change 2"}));
  events.clear();
  list.SetText("x\ny");
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change 2"}));
  events.clear();
  list.Clear();
  list.Clear();  // already empty: no change
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "change 0"}));
}

TEST(StringListTest, TextSplitsAtEveryKindOfLineBreak) {
  struct TTextCase {
    std::string Text;
    std::vector<std::string> Lines;
  };
  // A break ends a line and does not start another, so "one\n" holds one line and a lone "\n" one
  // empty line. The pair \r\n counts as a single break; otherwise "a\r\n\r\nb" would give more
  // than three lines.
  const std::vector<TTextCase> cases = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"one\rtwo", {"one", "two"}},
      {"one\n\ntwo", {"one", "", "two"}},
      {"\n", {""}},
      {"a\r\n\r\nb", {"a", "", "b"}},
  };
  for (const TTextCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TStringList list;
    list.SetText(c.Text);
    std::vector<std::string> lines;
    for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
    EXPECT_EQ(lines, c.Lines);
    // The written text is not compared with c.Text, because different texts can hold the same
    // lines: "one" and "one\n" both read as one line. Only the lines have to survive the round
    // trip.
    TStringList again;
    again.SetText(list.Text());
    EXPECT_TRUE(again.Equals(list)) << "Text reads back to the same lines";
  }
}

TEST(StringListTest, EqualsTextAndTextSizeAgreeWithTheSplitLines) {
  // Every text against the lines of every other: EqualsText answers as
  // Equals of a list split from the text would.
  const std::vector<std::string> texts = {"",           "one",        "one\n",   "one\r\n", "one\r",   "one\ntwo",
                                          "one\r\ntwo", "one\rtwo",   "one\n\n", "\n",      "\r\n",    "\n\n",
                                          "one\n\ntwo", "one\ntwo\n", "two",     "on",      "one\ntw", "a\r\n\r\nb"};
  // Eighteen texts make 324 pairs. Among them "on" and "one\ntw" are beginnings of other texts, so
  // a comparison that stops where the shorter side ends would be caught.
  for (const std::string& held : texts) {
    TStringList list;
    list.SetText(held);
    SCOPED_TRACE("held: " + held);
    EXPECT_EQ(list.TextSize(), list.Text().size());
    for (const std::string& text : texts) {
      SCOPED_TRACE("text: " + text);
      TStringList split;
      split.SetText(text);
      EXPECT_EQ(list.EqualsText(text), list.Equals(split));
    }
  }
}

TEST(StringListTest, SetTextTakesOneOfTheListsOwnLines) {
  // The text may lie in the lines it replaces; a line this long keeps its
  // characters apart from the list, where clearing the list frees them.
  const std::string second = "a second line, too long to be kept inside its string";
  TStringList list;
  list.SetText("first line\n" + second);
  list.SetText(list.Strings(1));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), second);
}

TEST(StringListTest, SetTextOverEarlierLinesLeavesOnlyTheNewOnes) {
  // The new lines are written over the old ones: every pair of texts gives
  // the lines a fresh list would, with no line, tail or object left over.
  const std::vector<std::string> texts = {
      "", "one", "one\ntwo\nthree", "a line long enough to live outside its string\nb", "x\r\n\r\ny\n", "on"};
  for (const std::string& before : texts) {
    for (const std::string& after : texts) {
      SCOPED_TRACE("before: " + before + " after: " + after);
      TStringList list;
      list.SetText(before);
      TObject marker;
      if (list.Count() > 0) list.SetObject(0, &marker);
      list.SetText(after);
      TStringList fresh;
      fresh.SetText(after);
      EXPECT_TRUE(list.Equals(fresh));
      for (int i = 0; i < list.Count(); ++i) EXPECT_EQ(list.Objects(i), nullptr) << i;
    }
  }
  // A text from inside a line other than the first, and one spanning the
  // tail of a line, are read before anything is written over them.
  TStringList list;
  list.SetText("first\nsecond line, long enough to live outside its string\nthird");
  list.SetText(std::string_view(list.Strings(1)).substr(7, 4));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "line");
  list.SetText("alpha\nbeta");
  list.SetText(std::string_view(list.Strings(0)).substr(2));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Strings(0), "pha");
}

TEST(StringListTest, IndexOfIgnoresCaseAndAssignCopiesLines) {
  TStringList list;
  list.Add("Alpha");
  list.Add("beta");
  EXPECT_EQ(list.IndexOf("BETA"), 1);
  EXPECT_EQ(list.IndexOf("gamma"), -1);
  TStringList copy;
  // Assign brings two lines but has to report them as one change, like an update bracket.
  int changes = 0;
  copy.OnChange = [&](TObject*) { ++changes; };
  copy.Assign(&list);
  EXPECT_TRUE(copy.Equals(list));
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(list.Strings(2), std::out_of_range);
}

TEST(MemoryStreamTest, ReadWriteSeekAndSizeAgree) {
  TMemoryStream stream;
  stream.WriteBuffer("hello world", 11);
  EXPECT_EQ(stream.Size(), 11);
  EXPECT_EQ(stream.Position(), 11);
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 6);
  // The sixth byte stays zero and ends the string for the comparison below, since Read stores only
  // the five bytes that are left. Read reports a short count, while ReadBuffer raises when it
  // cannot deliver the full amount.
  char word[6] = {};
  EXPECT_EQ(stream.Read(word, 10), 5) << "a read stops at the end";
  EXPECT_STREQ(word, "world");
  EXPECT_EQ(stream.Read(word, 1), 0);
  EXPECT_THROW(stream.ReadBuffer(word, 1), EStreamError);
  // Moving past the end does not grow the stream by itself; the write at 20 does. Bytes 11 to 19
  // become the zero-filled gap, and byte 15 is checked as one of them.
  stream.SetPosition(20);
  stream.WriteBuffer("!", 1);
  EXPECT_EQ(stream.Size(), 21) << "writing past the end grows the stream, zero-filled";
  EXPECT_EQ(stream.Bytes()[15], 0);
  // Shrinking pulls the position back from 21 to the new end at 5. CopyFrom with a count of 0
  // still copies all five bytes, so it starts from the beginning of the source and not from its
  // position.
  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  TMemoryStream copy;
  EXPECT_EQ(copy.CopyFrom(stream, 0), 5);
  EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), "hello");
}

// Counts the calls of the Update hook, whichever item they name, so that a test can tell one
// report from several.
class TCountingCollection : public TCollection {
 public:
  int Updates = 0;

 protected:
  void Update(TCollectionItem*) override { ++Updates; }
};

TEST(CollectionTest, ChangesInsideAnUpdateBracketAreReportedOnce) {
  TCountingCollection collection;
  collection.Add();
  EXPECT_EQ(collection.Updates, 1);
  collection.BeginUpdate();
  collection.Add();
  collection.Add();
  collection.Delete(0);
  // The inner bracket closes while the outer one is still open, so nothing may be reported yet.
  // Only the outer EndUpdate raises the count from 1 to 2.
  collection.BeginUpdate();
  collection.EndUpdate();
  EXPECT_EQ(collection.Updates, 1);
  collection.EndUpdate();
  EXPECT_EQ(collection.Updates, 2);
  EXPECT_EQ(collection.Count(), 2);
  // The three items got the ids 0, 1 and 2. Deleting the first leaves id 1 at index 0: the index
  // follows the position, the id stays with the item.
  EXPECT_EQ(collection.Items(0)->ID(), 1) << "ids are not reused";
  EXPECT_EQ(collection.Items(1)->Index(), 1);
  collection.Clear();
  EXPECT_EQ(collection.Updates, 3);
  EXPECT_EQ(collection.Count(), 0);
}

// Collects the components whose removal it is told about. The base handles the notification first,
// and operations other than removal are not recorded.
class TWatcher : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<TComponent*> Removed;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == TOperation::opRemove) Removed.push_back(component);
  }
};

TEST(ComponentTest, AnOwnerFreesWhatItOwnsAndWatchersHearOfIt) {
  TWatcher watcher;
  auto* owner = new TComponent();
  auto* child = new TComponent(owner);
  child->SetName("Child");
  EXPECT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->FindComponent("CHILD"), child);
  // The watcher does not own child, so it has to ask for the notice. It did not ask about owner,
  // which is why the list holds child alone.
  watcher.FreeNotification(child);
  delete owner;  // frees child too
  // Compares addresses only. Both components are freed by now, so the pointers must not be
  // followed.
  EXPECT_EQ(watcher.Removed, (std::vector<TComponent*>{child}));
}

TEST(ComponentTest, DatabaseErrorsNameTheComponent) {
  TComponent named;
  named.SetName("tblBox");
  TComponent anonymous;
  const auto message = [](const TComponent& component) {
    try {
      DatabaseErrorFmt("Field '%s' not found", {"X"}, &component);
    } catch (const EDatabaseError& e) {
      return std::string(e.what());
    }
    // Reached only if nothing was raised; the empty text then fails the comparison with the
    // expected message.
    return std::string();
  };
  EXPECT_EQ(message(named), "tblBox: Field 'X' not found");
  EXPECT_EQ(message(anonymous), "Field 'X' not found");
  EXPECT_EQ(FormatMessage("%s and %s and %s", {"a", "b"}), "a and b and %s");
}

}  // namespace
}  // namespace brisel
