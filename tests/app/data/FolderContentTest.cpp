// Folder contents on their own: load, save of a content whose row went, the
// list's lookups, and the list's restore stopping at the first content that
// cannot come back.
#include "app/data/TFolderContent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/DataErrors.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

using testing_support::TContentRow;

// Labels 5, 6 and 7 are in the same order by ID and by name. The tests use 8 and 9 as label IDs
// that have no row.
class FolderContentTest : public testing_support::FolderTablesTest {
 protected:
  FolderContentTest() {
    AddLabel(5, "Ann");
    AddLabel(6, "Bob");
    AddLabel(7, "Cy");
  }
};

TEST_F(FolderContentTest, TheListLoadsInLabelOrderAndFindsByIDAndName) {
  // The labels are given out of order on purpose, so that the order of the loaded list cannot come
  // from the order of saving.
  const std::int32_t id = SaveFolder("F", 1, 1, 0, {7, 5, 6});
  TFolderContentListClass list(Context());
  list.FolderID = id;
  ASSERT_TRUE(list.Load());
  ASSERT_EQ(list.GetCount(), 3);
  std::vector<std::string> names;
  for (int i = 0; i < list.GetCount(); ++i) names.push_back(list.GetItem(i)->GetLabelName());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
  // The lookups give the list's own item, not a copy, and null when nothing matches. Names are
  // compared with case: "Cy" is found, "cy" is not.
  EXPECT_EQ(list.FindByLabelID(6), list.GetItem(1));
  EXPECT_EQ(list.FindByLabelName("Cy"), list.GetItem(2));
  EXPECT_EQ(list.FindByLabelName("cy"), nullptr);
  EXPECT_EQ(list.FindByLabelID(8), nullptr);
  EXPECT_FALSE(list.IsModified());
  EXPECT_TRUE(list.DeleteAt(0));
  EXPECT_EQ(list.GetCount(), 2);

  TFolderContentRecClass missing(Context());
  missing.FolderID = id;
  missing.LabelID = 8;
  // A missing label gives a placeholder name, whereas loading a content without a row throws.
  EXPECT_EQ(missing.GetLabelName(), "<No Label Name>");
  try {
    missing.Load();
    ADD_FAILURE() << "no error";
  } catch (const ERecNotFoundError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not locate the Folder Content record for FolderID " + std::to_string(id) + " and LabelID 8");
  }
}

TEST_F(FolderContentTest, SavingAContentWhoseRowWentAsksBeforeWritingItAgain) {
  const std::int32_t id = SaveFolder("F", 1, 1, 0, {5});
  for (const TModalResult answer : {mrNo, mrYes}) {
    SCOPED_TRACE(answer == mrYes ? "yes" : "no");
    // Both answers start from the same single row with period 1, whatever the pass before left
    // behind.
    Execute("DELETE FROM FolderContent");
    Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID) VALUES (" + std::to_string(id) + ", 5, 1)");
    TFolderContentRecClass content(Context());
    content.FolderID = id;
    content.LabelID = 5;
    content.Load();
    // The row is removed behind the loaded object, and the period is then changed so that there is
    // something to save.
    Execute("DELETE FROM FolderContent");
    content.SetPeriodID(2);
    Ui.Messages.clear();
    Ui.Answers.push_back(answer);
    EXPECT_EQ(content.Save("tester"), answer == mrYes);
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, "Folder Contents no longer exists");
    EXPECT_EQ(Ui.Messages[0].Text,
              "The Folder Content record no longer exists in the database.  Do you want to re-create the record?");
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo);
    // After Yes the row returns with period 2, the value held in memory, not the 1 that was
    // loaded. After No, Save gives false and writes nothing.
    const std::vector<TContentRow> expected =
        answer == mrYes ? std::vector<TContentRow>{{id, 5, 2, ""}} : std::vector<TContentRow>{};
    EXPECT_EQ(ContentRows(), expected);
  }
}

TEST_F(FolderContentTest, RestoreAllStopsAtTheFirstContentThatCannotComeBack) {
  const std::int32_t id = SaveFolder("F", 1, 1, 0, {5, 6, 7});
  TFolderContentListClass list(Context());
  list.FolderID = id;
  ASSERT_TRUE(list.Load());
  // Must be set before DeleteAll, which writes it into the DeletedBy of each row it moves.
  list.DeletedByMarker = "B4";
  // Here -1 means that no content failed; otherwise the result is the failing content's index, as
  // with RestoreAll below.
  ASSERT_EQ(list.DeleteAll("tester"), -1);
  EXPECT_TRUE(ContentRows().empty());
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 5, 1, "B4"}, {id, 6, 1, "B4"}, {id, 7, 1, "B4"}}));
  // Label 6 is filed again meanwhile.
  Execute("INSERT INTO FolderContent (FolderID, LabelID, PeriodID) VALUES (" + std::to_string(id) + ", 6, 1)");

  // Filled by hand, because labels 5 and 7 now have only deleted rows.
  TFolderContentListClass again(Context());
  for (const std::int32_t label : {5, 6, 7}) {
    auto content = std::make_unique<TFolderContentRecClass>(Context());
    content->FolderID = id;
    content->LabelID = label;
    again.Add(std::move(content));
  }
  // Index 1 is label 6, whose live row blocks the restore.
  EXPECT_EQ(again.RestoreAll("tester"), 1);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Folder Contents already exists");
  EXPECT_EQ(Ui.Messages[0].Text,
            "The Folder Content record has already been re-created for this Folder and Name Label.  This record can "
            "not be restored.");
  // Label 5, restored before the failure, stays restored; the failure does not undo it.
  EXPECT_EQ(ContentRows(), (std::vector<TContentRow>{{id, 5, 1, ""}, {id, 6, 1, ""}}));
  EXPECT_EQ(DeletedContentRows(), (std::vector<TContentRow>{{id, 6, 1, "B4"}, {id, 7, 1, "B4"}}))
      << "nothing after the failed one was restored";
  EXPECT_FALSE(AnyTransaction());

  // Label 9 has neither a live nor a deleted row, so both calls throw instead of returning false.
  TFolderContentRecClass gone(Context());
  gone.FolderID = id;
  gone.LabelID = 9;
  EXPECT_THROW(gone.Restore("tester"), ERecRestoreFailedError);
  EXPECT_THROW(gone.Delete("tester", false), ERecDeleteFailedError);
}

}  // namespace
}  // namespace cartavelo
