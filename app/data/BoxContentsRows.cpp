/*
 * Reads boxes, and on request their folders and label names, into rows keyed by box ID.
 * ReadBoxContents sorts the IDs, drops duplicates and cuts them into batches, each read with one
 * query per kind over the range from its first to its last ID. ReadBoxRows must run before
 * ReadFolderRows, which only attaches folders to boxes already in the map. An ID without a Box
 * record is simply missing from the result.
 */
#include "app/data/BoxContentsRows.h"

#include <algorithm>

#include "app/data/AppDataMod.h"
#include "app/data/DataContext.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselQuery.h"

namespace cartavelo {

namespace {

constexpr std::string_view NoLabelName = "<No Label Name>";

// A null date becomes 0, so a row cannot tell the two apart.
brisel::TDateTime DateOf(const brisel::TField* field) { return field->IsNull() ? 0 : field->AsDateTime(); }

void ReadBoxRows(const TDataContext& context, std::int32_t firstID, std::int32_t lastID,
                 const std::vector<std::int32_t>& selected, std::unordered_map<std::int32_t, TBoxContentsRow>& boxes) {
  auto query = context.Data.NewQuery(
      "select BoxID, LocationID, BoxNum, BoxDesc, CreateDate, ShreadDate, CreatedBy, DateShreaded, ShreadedBy, "
      "Comments from Box where BoxID between :FirstID and :LastID");
  query->ParamByName("FirstID")->SetAsInteger(firstID);
  query->ParamByName("LastID")->SetAsInteger(lastID);
  query->Open();
  const brisel::TField* boxID = query->FieldByName("BoxID");
  const brisel::TField* locationID = query->FieldByName("LocationID");
  const brisel::TField* boxNum = query->FieldByName("BoxNum");
  const brisel::TField* boxDesc = query->FieldByName("BoxDesc");
  const brisel::TField* createDate = query->FieldByName("CreateDate");
  const brisel::TField* shreadDate = query->FieldByName("ShreadDate");
  const brisel::TField* createdBy = query->FieldByName("CreatedBy");
  const brisel::TField* dateShreaded = query->FieldByName("DateShreaded");
  const brisel::TField* shreadedBy = query->FieldByName("ShreadedBy");
  const brisel::TField* comments = query->FieldByName("Comments");
  for (; !query->Eof(); query->Next()) {
    const std::int32_t id = boxID->AsInteger();
    // The range also returns boxes that were not asked for: a batch of 3 and 9 brings 4 to 8 as
    // well, and they are dropped here. The search needs the sorted batch that ReadBoxContents
    // passes.
    if (!std::binary_search(selected.begin(), selected.end(), id)) continue;
    TBoxContentsRow& box = boxes[id];
    box.BoxID = id;
    box.LocationID = locationID->AsInteger();
    box.BoxNum = boxNum->AsString();
    box.BoxDesc = boxDesc->AsString();
    box.CreateDate = DateOf(createDate);
    box.ShreadDate = DateOf(shreadDate);
    box.CreatedBy = createdBy->AsString();
    box.DateShreaded = DateOf(dateShreaded);
    box.ShreadedBy = shreadedBy->AsString();
    box.Comments = comments->AsString();
  }
  query->Close();
}

// The label names ride on the folders' rows: a folder of n label names comes
// n times, one without any once with an empty label.
void ReadFolderRows(const TDataContext& context, std::int32_t firstID, std::int32_t lastID,
                    std::unordered_map<std::int32_t, TBoxContentsRow>& boxes) {
  auto query = context.Data.NewQuery(
      "select F.BoxID, F.FolderID, F.FolderDesc, F.PeriodID, F.DocTypeID, C.LabelID, N.LabelID as NameID, "
      "N.LabelName from Folder F left outer join FolderContent C on C.FolderID = F.FolderID "
      "left outer join LabelName N on N.LabelID = C.LabelID "
      "where F.BoxID between :FirstID and :LastID order by F.BoxID, F.FolderID, N.LabelName");
  query->ParamByName("FirstID")->SetAsInteger(firstID);
  query->ParamByName("LastID")->SetAsInteger(lastID);
  query->Open();
  const brisel::TField* boxID = query->FieldByName("BoxID");
  const brisel::TField* folderID = query->FieldByName("FolderID");
  const brisel::TField* folderDesc = query->FieldByName("FolderDesc");
  const brisel::TField* periodID = query->FieldByName("PeriodID");
  const brisel::TField* docTypeID = query->FieldByName("DocTypeID");
  const brisel::TField* labelID = query->FieldByName("LabelID");
  const brisel::TField* nameID = query->FieldByName("NameID");
  const brisel::TField* labelName = query->FieldByName("LabelName");
  TBoxContentsRow* box = nullptr;
  for (; !query->Eof(); query->Next()) {
    const std::int32_t boxOf = boxID->AsInteger();
    // Rows arrive ordered by box, so the map is searched only when the box changes. The pointer
    // stays good because nothing is inserted into the map during this loop.
    if (box == nullptr || box->BoxID != boxOf) {
      const auto it = boxes.find(boxOf);
      box = it == boxes.end() ? nullptr : &it->second;
    }
    // A folder of a box inside the range that was not selected, or has no Box record.
    if (box == nullptr) continue;
    const std::int32_t id = folderID->AsInteger();
    // Comparing with the last folder is enough, as the query's order keeps the rows of one folder
    // together.
    if (box->Folders.empty() || box->Folders.back().FolderID != id) {
      TBoxFolderRow& folder = box->Folders.emplace_back();
      folder.FolderID = id;
      folder.PeriodID = periodID->AsInteger();
      folder.DocTypeID = docTypeID->AsInteger();
      folder.FolderDesc = folderDesc->AsString();
    }
    // No FolderContent row joined: the folder stays, with an empty label list.
    if (labelID->IsNull()) continue;
    // A null NameID means the folder refers to a label that has no LabelName record; it keeps its
    // ID and gets the placeholder text.
    box->Folders.back().Labels.push_back(
        {labelID->AsInteger(), nameID->IsNull() ? std::string(NoLabelName) : labelName->AsString()});
  }
  query->Close();
}

}  // namespace

TBoxContentsRows ReadBoxContents(const TDataContext& context, const std::vector<std::int32_t>& boxIDs, bool withFolders,
                                 std::size_t batchSize) {
  // A size of 0 would never advance the loop below.
  batchSize = std::max<std::size_t>(batchSize, 1);
  std::vector<std::int32_t> ids = boxIDs;
  std::sort(ids.begin(), ids.end());
  // unique removes only neighbouring duplicates, hence the sort before it.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  TBoxContentsRows rows;
  for (std::size_t first = 0; first < ids.size(); first += batchSize) {
    // The last index is inclusive, as it picks the upper bound for the query's between. Five IDs
    // in batches of 2 give the index pairs 0 to 1, 2 to 3 and 4 to 4.
    const std::size_t last = std::min(first + batchSize, ids.size()) - 1;
    const std::vector<std::int32_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(first),
                                          ids.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    ReadBoxRows(context, ids[first], ids[last], batch, rows.Boxes);
    if (withFolders) ReadFolderRows(context, ids[first], ids[last], rows.Boxes);
  }
  return rows;
}

}  // namespace cartavelo
