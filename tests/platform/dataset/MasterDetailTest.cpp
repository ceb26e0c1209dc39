// Master/detail through a data source and the master data link: the detail
// follows the master's record, new detail records take the master's key, and
// links never run in a circle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/dataset/DataSetFixture.h"

namespace brisel::testing_support {
namespace {

using Strings = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so a test may move, edit or close these datasets
// without affecting the next one. Both datasets are filled before they are linked, because a new
// Folders record would otherwise have its BoxID filled from the master.
class MasterDetailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Boxes.SetName("Boxes");
    Boxes.Columns = {{"BoxID", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}};
    Folders.SetName("Folders");
    Folders.Columns = {
        {"FolderID", TFieldType::ftInteger}, {"BoxID", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}};
    Boxes.Open();
    for (const auto& [id, name] : std::vector<std::pair<int, std::string>>{{1, "B1"}, {2, "B2"}, {3, "B3"}}) {
      Boxes.Append();
      Boxes.FieldByName("BoxID")->SetAsInteger(id);
      Boxes.FieldByName("Name")->SetAsString(name);
      Boxes.Post();
    }
    Folders.Open();
    int folderId = 0;
    // The boxes are interleaved on purpose. The folders of box 2 are the second, fourth and fifth
    // stored rows, so a detail that merely showed a run of neighbouring rows would fail these
    // tests.
    for (const auto& [box, name] :
         std::vector<std::pair<int, std::string>>{{1, "F1a"}, {2, "F2a"}, {1, "F1b"}, {2, "F2b"}, {2, "F2c"}}) {
      Folders.Append();
      Folders.FieldByName("FolderID")->SetAsInteger(++folderId);
      Folders.FieldByName("BoxID")->SetAsInteger(box);
      Folders.FieldByName("Name")->SetAsString(name);
      Folders.Post();
    }
    // Appending left Boxes on its last record. Going back to box 1 here makes the link start with
    // F1a and F1b.
    Boxes.First();
    BoxSource.SetDataSet(&Boxes);
    // Both field lists are set before the source, since the detail filters only when it knows its
    // own key fields and those of the master.
    Folders.DetailFields = "BoxID";
    Folders.SetMasterFields("BoxID");
    Folders.SetMasterSource(&BoxSource);
  }

  TMemoryDataSet Boxes;
  TMemoryDataSet Folders;
  TDataSource BoxSource;
};

TEST_F(MasterDetailTest, TheDetailShowsTheRecordsOfTheMastersCurrentRecord) {
  EXPECT_EQ(Names(Folders), (Strings{"F1a", "F1b"}));
  Boxes.Next();
  EXPECT_EQ(Names(Folders), (Strings{"F2a", "F2b", "F2c"}));
  Boxes.Next();
  EXPECT_TRUE(Folders.IsEmpty()) << "box 3 holds no folders";
  Boxes.First();
  // RecordCount counts the rows in the current view, while StoredRowCount still reports all five,
  // so following the master hides rows and removes none.
  EXPECT_EQ(Folders.RecordCount(), 2);
  EXPECT_EQ(Folders.StoredRowCount(), 5u);
}

TEST_F(MasterDetailTest, ANewDetailRecordTakesTheMastersKeyBeforeOnNewRecord) {
  Boxes.Next();
  int seenBox = 0;
  // The handler reads BoxID while the record is being set up, which shows that the key is there
  // before user code runs and not only after Post.
  Folders.OnNewRecord = [&](TDataSet* d) { seenBox = d->FieldByName("BoxID")->AsInteger(); };
  Folders.Append();
  EXPECT_EQ(seenBox, 2);
  Folders.FieldByName("FolderID")->SetAsInteger(9);
  Folders.FieldByName("Name")->SetAsString("F2d");
  Folders.Post();
  EXPECT_EQ(Names(Folders), (Strings{"F2a", "F2b", "F2c", "F2d"}));
}

TEST_F(MasterDetailTest, ChangingTheMastersKeyMovesTheDetailWhileOtherFieldsDoNot) {
  Boxes.Edit();
  int moves = 0;
  // The counter is attached after Edit, so it sees only the scrolls caused by the two field
  // changes below.
  Folders.AfterScroll = [&](TDataSet*) { ++moves; };
  Boxes.FieldByName("Name")->SetAsString("Renamed");
  EXPECT_EQ(moves, 0) << "not a master field";
  // The change is not posted. The detail reads the master's edit buffer, finds 2 there and shows
  // three folders; Cancel brings back 1 and with it two folders.
  Boxes.FieldByName("BoxID")->SetAsInteger(2);
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(Folders.RecordCount(), 3) << "the detail follows the key being edited";
  Boxes.Cancel();
  EXPECT_EQ(Folders.RecordCount(), 2);
  // The fixture's teardown scrolls the detail once more, after moves is gone.
  Folders.AfterScroll = nullptr;
}

TEST_F(MasterDetailTest, DisabledMasterControlsHoldTheDetailUntilEnabled) {
  Boxes.DisableControls();
  Boxes.Next();
  EXPECT_EQ(Names(Folders), (Strings{"F1a", "F1b"})) << "the detail hears nothing while controls are disabled";
  Boxes.EnableControls();
  EXPECT_EQ(Names(Folders), (Strings{"F2a", "F2b", "F2c"}));
}

TEST_F(MasterDetailTest, ClosingTheMasterReleasesTheDetailAndReopeningBindsItAgain) {
  Boxes.Close();
  EXPECT_EQ(Folders.RecordCount(), 5) << "without an open master the detail shows every record";
  // Closing keeps the stored rows, so reopening lands on box 1 again and the detail narrows from
  // five records to two.
  Boxes.Open();
  EXPECT_EQ(Names(Folders), (Strings{"F1a", "F1b"}));
}

TEST_F(MasterDetailTest, CircularLinksAreRefused) {
  TDataSource folderSource;
  // Folders already follows Boxes through BoxSource. Making Boxes follow Folders through this
  // source would close the circle.
  folderSource.SetDataSet(&Folders);
  try {
    Boxes.SetMasterSource(&folderSource);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Boxes: Circular data links are not allowed");
  }
  EXPECT_TRUE(Folders.IsLinkedTo(&BoxSource) == false) << "Folders follows BoxSource; it is not its dataset";
  EXPECT_TRUE(Boxes.IsLinkedTo(&BoxSource));
  EXPECT_TRUE(BoxSource.IsLinkedTo(&Folders));
  EXPECT_FALSE(folderSource.IsLinkedTo(&Boxes));
  // The check comes before the link is changed, so the refused source leaves no trace in Boxes.
  EXPECT_EQ(Boxes.GetDataSource(), nullptr);
}

TEST_F(MasterDetailTest, AMasterDestroyedFirstLeavesItsDataSourceAndDetailUsable) {
  // Allocated by hand so that it can be deleted while the source and the detail that use it are
  // still alive.
  auto* master = new TMemoryDataSet();
  master->Columns = {{"BoxID", TFieldType::ftInteger}};
  master->Open();
  master->Append();
  master->FieldByName("BoxID")->SetAsInteger(2);
  master->Post();
  TDataSource source;
  source.SetDataSet(master);
  Folders.SetMasterSource(&source);
  EXPECT_EQ(Folders.RecordCount(), 3);
  delete master;
  EXPECT_EQ(source.DataSet(), nullptr);
  EXPECT_EQ(source.State(), TDataSetState::dsInactive);
  EXPECT_EQ(Folders.RecordCount(), 5) << "the detail lets go of its vanished master";
  // The source is a local that ends with this test, while Folders lives on in the fixture, so the
  // link is taken off first.
  Folders.SetMasterSource(nullptr);
}

TEST_F(MasterDetailTest, AnUnknownMasterFieldRaisesWhenTheLinkResolvesIt) {
  // With no source there is no dataset to look the name up in, so setting the unknown name raises
  // nothing yet.
  Folders.SetMasterSource(nullptr);
  Folders.SetMasterFields("Missing");
  try {
    Folders.SetMasterSource(&BoxSource);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    // The message names Boxes, not Folders, because master fields are looked up in the master's
    // dataset.
    EXPECT_STREQ(e.what(), "Boxes: Field 'Missing' not found");
  }
}

}  // namespace
}  // namespace brisel::testing_support
