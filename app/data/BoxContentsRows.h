// The boxes with their folders as the box reports print them, read in bulk:
// the selected boxes' rows in one query and their folders, each folder's
// label names joined in, in a second, both over a range of box IDs, instead
// of a query per box, per folder and per folder's contents.
//
//   TBoxContentsRows rows = ReadBoxContents(context, selection.IDs, true);
//   for (const std::int32_t id : selection.IDs)
//     if (const TBoxContentsRow* box = rows.Find(id)) Print(*box);
//     // none: the box was deleted meanwhile
//
// The IDs are read in ascending batches of consecutive selected IDs; a
// batch's range may hold boxes that are not selected, which are read and
// dropped, so a selection reads each box and folder row at most once. What
// is read is what the tables held when each query ran: the two queries of a
// batch see the same boxes unless another workstation writes between them.
// Plain values without a data context; main thread only, as the queries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/components/BriselTypes.h"

namespace cartavelo {

class TDataContext;

struct TBoxFolderLabel {
  std::int32_t LabelID = 0;
  // "<No Label Name>" when the label name's row is gone.
  std::string Name;
};

struct TBoxFolderRow {
  std::int32_t FolderID = 0;
  std::int32_t PeriodID = 0;
  std::int32_t DocTypeID = 0;
  std::string FolderDesc;
  // In label-name order, as the folder lists them.
  std::vector<TBoxFolderLabel> Labels;
};

struct TBoxContentsRow {
  std::int32_t BoxID = 0;
  std::int32_t LocationID = 0;
  std::string BoxNum;
  std::string BoxDesc;
  // 0 for an empty date, as in the box record.
  brisel::TDateTime CreateDate = 0;
  brisel::TDateTime ShreadDate = 0;
  brisel::TDateTime DateShreaded = 0;
  std::string CreatedBy;
  std::string ShreadedBy;
  std::string Comments;
  // In FolderID order; empty unless read with the folders.
  std::vector<TBoxFolderRow> Folders;

  // BoxNum + " (" + BoxDesc + ")", as the box record gives it.
  std::string GetDisplayName() const { return BoxNum + " (" + BoxDesc + ")"; }
};

class TBoxContentsRows {
 public:
  // The box of the ID, or none when it was not read (no such box).
  const TBoxContentsRow* Find(std::int32_t boxID) const {
    const auto it = Boxes.find(boxID);
    return it == Boxes.end() ? nullptr : &it->second;
  }
  std::size_t Size() const { return Boxes.size(); }

 private:
  friend TBoxContentsRows ReadBoxContents(const TDataContext&, const std::vector<std::int32_t>&, bool, std::size_t);
  std::unordered_map<std::int32_t, TBoxContentsRow> Boxes;
};

// The boxes of boxIDs (any order, repeats allowed), with their folders when
// withFolders; an ID without a box has no row. batchSize selected IDs per
// pair of queries: a few queries for any selection, and a range narrow
// enough that a small selection reads little besides its own boxes.
TBoxContentsRows ReadBoxContents(const TDataContext& context, const std::vector<std::int32_t>& boxIDs, bool withFolders,
                                 std::size_t batchSize = 1024);

}  // namespace cartavelo
