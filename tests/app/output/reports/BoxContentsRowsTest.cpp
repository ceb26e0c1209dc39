// The box reports' bulk read: whatever the batch size, the selected boxes
// come each once with their folders in ID order and their label names in
// the order the folder record's own read gives; boxes inside a batch's
// range that are not selected, and IDs without a box, come not at all.
#include "app/data/BoxContentsRows.h"

#include <gtest/gtest.h>

#include <ostream>

#include "app/data/TStorageBox.h"
#include "tests/app/data/FolderTestSupport.h"

namespace cartavelo {
namespace {

struct TFolderSeen {
  std::string Desc;
  std::vector<std::string> Labels;
  bool operator==(const TFolderSeen&) const = default;
  friend void PrintTo(const TFolderSeen& folder, std::ostream* out) {
    *out << folder.Desc << " {";
    for (const std::string& label : folder.Labels) *out << " " << label;
    *out << " }";
  }
};

std::vector<TFolderSeen> FoldersOf(const TBoxContentsRow& box) {
  std::vector<TFolderSeen> seen;
  std::int32_t previousID = 0;
  for (const TBoxFolderRow& folder : box.Folders) {
    EXPECT_LT(previousID, folder.FolderID);
    previousID = folder.FolderID;
    TFolderSeen& one = seen.emplace_back();
    one.Desc = folder.FolderDesc;
    for (const TBoxFolderLabel& label : folder.Labels) one.Labels.push_back(label.Name);
  }
  return seen;
}

// The same as the box record's own load gives.
std::vector<TFolderSeen> FoldersLoaded(const TDataContext& context, std::int32_t boxID) {
  TStorageBoxRecClass box(context);
  box.BoxID = boxID;
  box.Load();
  std::vector<TFolderSeen> seen;
  for (std::int32_t i = 0; i < box.GetContentCount(); ++i) {
    const TFolderRecClass& folder = box.GetContent(i)->FolderRec;
    TFolderSeen& one = seen.emplace_back();
    one.Desc = folder.FolderDesc;
    for (std::int32_t l = 0; l < folder.Contents.GetCount(); ++l)
      one.Labels.push_back(folder.Contents.GetItem(l)->GetLabelName());
  }
  return seen;
}

class BoxContentsRowsTest : public testing_support::FolderTablesTest {
 protected:
  BoxContentsRowsTest() {
    // A period of its own per folder: a label name comes once per period
    // and type.
    for (std::int32_t id = 1; id <= 7; ++id) AddPeriod(id, std::to_string(2020 + id));
    AddCategory(1, "Finance");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddLabel(1, "Zeta");
    AddLabel(2, "alpha");
    AddLabel(3, "Mid");
    AddLabel(4, "Gone");
    for (std::int32_t id = 1; id <= 6; ++id)
      AddBox(id, "B-" + std::to_string(id), "Box " + std::to_string(id), 1, id == 4 ? "Fragile" : "");
    SaveFolder("Third's", 1, 1, 1, {1}, 3);
    SaveFolder("Five A", 2, 1, 1, {1, 2, 3}, 5);
    SaveFolder("Two A", 3, 1, 1, {}, 2);
    SaveFolder("Five B", 4, 1, 1, {4}, 5);
    SaveFolder("Two B", 5, 1, 1, {3, 4}, 2);
    SaveFolder("Sixth's", 6, 1, 1, {2}, 6);
    SaveFolder("Loose", 7, 1, 1, {3}, 0);
    Execute("DELETE FROM LabelName WHERE LabelID = 4");
  }
};

TEST_F(BoxContentsRowsTest, SelectedBoxesComeOnceWithTheirFoldersWhateverTheBatches) {
  // Selected out of order, one twice, one without a box; 1, 3 and 6 lie
  // inside the batches' ranges but are not selected.
  const std::vector<std::int32_t> selected = {5, 2, 99, 4, 2};
  for (const std::size_t batch : {1, 2, 3, 1024}) {
    SCOPED_TRACE(batch);
    const TBoxContentsRows rows = ReadBoxContents(Context(), selected, true, batch);
    EXPECT_EQ(rows.Size(), 3u);
    for (const std::int32_t absent : {1, 3, 6, 99}) EXPECT_EQ(rows.Find(absent), nullptr) << absent;
    ASSERT_NE(rows.Find(2), nullptr);
    ASSERT_NE(rows.Find(4), nullptr);
    ASSERT_NE(rows.Find(5), nullptr);
    EXPECT_EQ(FoldersOf(*rows.Find(2)),
              (std::vector<TFolderSeen>{{"Two A", {}}, {"Two B", {"<No Label Name>", "Mid"}}}));
    EXPECT_EQ(FoldersOf(*rows.Find(4)), std::vector<TFolderSeen>{});
    EXPECT_EQ(FoldersOf(*rows.Find(5)),
              (std::vector<TFolderSeen>{{"Five A", {"Mid", "Zeta", "alpha"}}, {"Five B", {"<No Label Name>"}}}));
    for (const std::int32_t id : {2, 4, 5}) EXPECT_EQ(FoldersOf(*rows.Find(id)), FoldersLoaded(Context(), id)) << id;
    const TBoxContentsRow& four = *rows.Find(4);
    EXPECT_EQ(four.BoxID, 4);
    EXPECT_EQ(four.GetDisplayName(), "B-4 (Box 4)");
    EXPECT_EQ(four.LocationID, 1);
    EXPECT_EQ(four.Comments, "Fragile");
    EXPECT_EQ(four.CreateDate, 0);
    EXPECT_EQ(four.DateShreaded, 0);
  }
}

TEST_F(BoxContentsRowsTest, WithoutFoldersOnlyTheBoxesAreRead) {
  const TBoxContentsRows rows = ReadBoxContents(Context(), {5, 2}, false);
  ASSERT_EQ(rows.Size(), 2u);
  EXPECT_TRUE(rows.Find(5)->Folders.empty());
  EXPECT_EQ(rows.Find(2)->BoxNum, "B-2");
  EXPECT_EQ(ReadBoxContents(Context(), {}, true).Size(), 0u);
}

}  // namespace
}  // namespace cartavelo
