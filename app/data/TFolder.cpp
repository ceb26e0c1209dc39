#include "app/data/TFolder.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "app/data/DeletionMarkers.h"
#include "app/data/EngineNames.h"
#include "app/data/TDocType.h"
#include "app/data/TNextID.h"
#include "app/data/TextsByID.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselReadBatch.h"

namespace cartavelo {

namespace {

constexpr std::string_view UnassignedType = "<Unassigned Document Type>";
constexpr std::string_view NoCategory = "<No Document Category>";
constexpr std::string_view UnknownPeriod = "<Unknown Period>";
constexpr std::string_view UnknownLocation = "<Unknown Location>";
constexpr std::int32_t DefaultRetentionMonths = 12;

brisel::TBriselDatabase& DeletedDatabase(const TDataContext& context) {
  return TwinDatabase(*context.DeletedModule().tblFolderDelete);
}

// A document type as the folder needs it.
struct TDocTypeRow {
  std::string TypeDesc;
  std::int32_t DocCategoryID = 0;
  std::int32_t RetentionMonths = 0;
};

std::optional<TDocTypeRow> ReadDocType(const TDataContext& context, std::int32_t docTypeID) {
  if (docTypeID == 0) return std::nullopt;
  TDocTypeRecClass type(context);
  type.SetDocTypeID(docTypeID);
  try {
    type.Load();
  } catch (const ERecNotFoundError&) {
    return std::nullopt;
  }
  return TDocTypeRow{type.TypeDesc(), type.DocCategoryID, type.RetentionMonths()};
}

std::optional<std::string> ReadCategoryDesc(const TDataContext& context, std::int32_t docCategoryID) {
  return ReferenceDescription(context, DocCategoryList, docCategoryID);
}

std::optional<std::string> ReadPeriodDesc(const TDataContext& context, std::int32_t periodID) {
  return ReferenceDescription(context, PeriodList, periodID);
}

// A document type's own category text: "<No Document Category>" for none.
std::string TypeCategoryDesc(const TDataContext& context, std::int32_t docCategoryID) {
  if (docCategoryID == 0) return std::string(NoCategory);
  return ReadCategoryDesc(context, docCategoryID).value_or(std::string(NoCategory));
}

std::string FolderKeyText(std::int32_t folderID) { return "FolderID " + std::to_string(folderID); }

}  // namespace

// --- the record

TFolderRecClass::TFolderRecClass(const TDataContext& context)
    : TSQLRecClass(context, "Folder", "tblFolder"), Contents(context) {
  TFolderRecClass::Clear();
  FolderID = 0;
}

TFolderRecClass::~TFolderRecClass() = default;

void TFolderRecClass::Clear() {
  TSQLRecClass::Clear();
  Contents.Clear();
  DocTypeID = 0;
  DocCategoryID = 0;
  PeriodID = 0;
  BoxID = 0;
  CachedRetentionMonths = 0;
  FolderDesc.clear();
  Comments.clear();
  CachedTypeDesc.clear();
  CachedCategoryDesc.clear();
  ShreadedFlag = false;
}

void TFolderRecClass::SetDocTypeID(std::int32_t value) { SetField(DocTypeID, value); }
void TFolderRecClass::SetDocCategoryID(std::int32_t value) { SetField(DocCategoryID, value); }
void TFolderRecClass::SetPeriodID(std::int32_t value) { SetField(PeriodID, value); }
void TFolderRecClass::SetFolderDesc(std::string_view value) { SetField(FolderDesc, value); }
void TFolderRecClass::SetBoxID(std::int32_t value) { SetField(BoxID, value); }
void TFolderRecClass::SetShreadedFlag(bool value) { SetField(ShreadedFlag, value); }
void TFolderRecClass::SetComments(std::string_view value) { SetField(Comments, value); }

std::string TFolderRecClass::GetDocTypeDesc() {
  if (!CachedTypeDesc.empty()) return CachedTypeDesc;
  const std::optional<TDocTypeRow> type = ReadDocType(Context, DocTypeID);
  if (!type) {
    CachedRetentionMonths = DefaultRetentionMonths;
    return std::string(UnassignedType);
  }
  CachedTypeDesc = type->TypeDesc;
  CachedCategoryDesc = type->DocCategoryID == DocCategoryID ? TypeCategoryDesc(Context, type->DocCategoryID) : "";
  CachedRetentionMonths = type->RetentionMonths;
  return type->TypeDesc;
}

std::string TFolderRecClass::GetDocCategoryDesc() {
  if (!CachedCategoryDesc.empty()) return CachedCategoryDesc;
  const std::optional<std::string> desc = ReadCategoryDesc(Context, DocCategoryID);
  if (!desc) return std::string(NoCategory);
  CachedCategoryDesc = *desc;
  return *desc;
}

std::int32_t TFolderRecClass::GetRetentionMonths() {
  if (!CachedTypeDesc.empty()) return CachedRetentionMonths;
  const std::optional<TDocTypeRow> type = ReadDocType(Context, DocTypeID);
  if (!type) return DefaultRetentionMonths;
  CachedTypeDesc = type->TypeDesc;
  CachedRetentionMonths = type->RetentionMonths;
  return CachedRetentionMonths;
}

std::string TFolderRecClass::GetPeriodDesc() const {
  if (PeriodID == 0) return std::string(UnknownPeriod);
  return ReadPeriodDesc(Context, PeriodID).value_or(std::string(UnknownPeriod));
}

std::string TFolderRecClass::GetDisplayName() const {
  if (Contents.GetCount() != 1) return FolderDesc;
  try {
    if (std::optional<std::string> name = ReadLabelName(Context.Data, Contents.GetItem(0)->LabelID)) return *name;
  } catch (...) {
    // A label that cannot be read leaves the folder's own name.
  }
  return FolderDesc;
}

void TFolderRecClass::Load() {
  Clear();
  if (FolderID == 0) return;
  TBriselTable& table = *Context.Data.tblFolder;
  if (!FindRow(table, {Variant(FolderID)})) RaiseLoadNotFound(FolderKeyText(FolderID) + ".");
  DocTypeID = table.FieldByName("DocTypeID")->AsInteger();
  DocCategoryID = table.FieldByName("DocCategoryID")->AsInteger();
  PeriodID = table.FieldByName("PeriodID")->AsInteger();
  BoxID = table.FieldByName("BoxID")->AsInteger();
  FolderDesc = table.FieldByName("FolderDesc")->AsString();
  ShreadedFlag = table.FieldByName("ShreadedFlag")->AsBoolean();
  Comments = table.FieldByName("Comments")->AsString();
  LockHolder = table.FieldByName("LockedBy")->AsString();
  Contents.FolderID = FolderID;
  Contents.Load();
}

bool TFolderRecClass::Save(std::string_view userName) {
  if (!GetModified()) return true;
  CheckTextsFit({{"FolderDesc", FolderDesc}});
  const std::int32_t oldID = FolderID;
  const auto contentsBefore = Contents.SaveState();
  const bool changedBefore = Context.State.DataChanged;
  TBriselTable& table = *Context.Data.tblFolder;
  bool startedHere = false;
  bool saved = false;
  // Whatever this call rolls back, the object goes back to: its ID and its
  // contents' stored keys and marks, so that saving again repeats the save.
  const auto putBack = [&] {
    if (!startedHere) return;
    FolderID = oldID;
    Contents.RestoreState(contentsBefore);
    Context.State.DataChanged = changedBefore;
  };
  try {
    TTransactionScope transaction(*Context.Data.CartaveloDB);
    startedHere = transaction.StartedHere();
    if (FolderID != 0) {
      const bool found = FindRow(table, {Variant(FolderID)});
      if (!EditOrRecreate(table, found, userName, "Folder record is missing",
                          "The " + DisplayName +
                              " record no longer exists in the database.  Do you want to re-create the record?")) {
        putBack();
        return false;
      }
      if (!found) table.FieldByName("FolderID")->SetAsInteger(FolderID);
    } else {
      table.SetIndexName("");
      table.Append();
      FolderID = GetNextID(Context.Data, "Folder");
      table.FieldByName("FolderID")->SetAsInteger(FolderID);
    }
    try {
      table.FieldByName("DocTypeID")->SetAsInteger(DocTypeID);
      table.FieldByName("DocCategoryID")->SetAsInteger(DocCategoryID);
      table.FieldByName("PeriodID")->SetAsInteger(PeriodID);
      table.FieldByName("BoxID")->SetAsInteger(BoxID);
      table.FieldByName("FolderDesc")->SetAsString(FolderDesc);
      table.FieldByName("ShreadedFlag")->SetAsBoolean(ShreadedFlag);
      table.FieldByName("Comments")->SetAsString(Comments);
      table.Post();
      FolderID = table.FieldByName("FolderID")->AsInteger();

      Contents.FolderID = FolderID;
      Contents.PeriodID = PeriodID;
      Contents.DocTypeID = DocTypeID;
      Contents.DocCategoryID = DocCategoryID;
      if (Contents.SaveAll(userName) != -1) {
        putBack();
        return false;
      }
      transaction.Commit();
      saved = true;
    } catch (const EDupFolderContentError&) {
      CancelPending(table);
      throw;
    } catch (const std::exception& error) {
      CancelPending(table);
      ShowMessage("Folder record save error",
                  FailureText("saving") + error.what() + "." + "\n\n" + "The record was NOT saved.");
      putBack();
      return false;
    }
  } catch (...) {
    if (!saved) putBack();
    throw;
  }
  Modified = false;
  Contents.SetModified(false);
  Context.State.DataChanged = true;
  return true;
}

bool TFolderRecClass::Delete(std::string_view userName, bool) {
  TBriselTable& table = *Context.Data.tblFolder;
  if (!FindRow(table, {Variant(FolderID)})) RaiseDeleteNotFound(FolderKeyText(FolderID) + ".");
  // Named before the contents go: the duplicate message shows the folder so.
  const std::string shownAs = GetDisplayName();
  const std::string ownMarker = DeletionMarker('F', FolderID);
  const std::string markerBefore = DeletedByMarker;
  const auto contentsBefore = Contents.SaveState();
  // The contents' deletes mark the data changed; a rolled-back delete
  // changed nothing.
  const bool changedBefore = Context.State.DataChanged;
  TBriselTable& contentTwin = *Context.DeletedModule().tblFolderContentDelete;
  bool done = false;
  {
    TTransactionScope live(*Context.Data.CartaveloDB);
    TTransactionScope deleted(DeletedDatabase(Context));
    try {
      // Contents deleted earlier (with a label name) carry this delete's
      // marker too, so that the folder's restore leaves them with it.
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("FolderID = " + std::to_string(FolderID));
      contentTwin.SetFilteredValue(true);
      for (contentTwin.First(); !contentTwin.Eof(); contentTwin.Next()) {
        const std::string by = AppendMarker(contentTwin.FieldByName("DeletedBy")->AsString(), ownMarker);
        contentTwin.Edit();
        contentTwin.FieldByName("DeletedBy")->SetAsString(by);
        contentTwin.Post();
      }
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("");

      if (DeletedByMarker.empty()) DeletedByMarker = ownMarker;
      Contents.DeletedByMarker = DeletedByMarker;
      if (Contents.DeleteAll(userName) == -1) {
        if (FindRow(table, {Variant(FolderID)}) && TSQLRecClass::Delete(userName, false)) {
          live.Commit();
          deleted.Commit();
          done = true;
        }
      }
    } catch (const ERecDeleteDuplicateError&) {
      CancelPending(table);
      ShowDeleteDuplicate("Folder duplicate delete", shownAs);
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecDeleteFailedError& error) {
      ShowCarriedRowMissing(table, "Folder delete error", "deleting", error);
    } catch (const EBriselEngineError& error) {
      ShowMessage("Folder delete error", FailureText("deleting") + error.what() + ".");
    } catch (...) {
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("");
      DeletedByMarker = markerBefore;
      Contents.RestoreState(contentsBefore);
      Context.State.DataChanged = changedBefore;
      throw;
    }
    if (!done) {
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("");
    }
  }
  if (!done) {
    DeletedByMarker = markerBefore;
    Contents.RestoreState(contentsBefore);
    Context.State.DataChanged = changedBefore;
    return false;
  }
  Clear();
  FolderID = 0;
  Context.State.DataChanged = true;
  return true;
}

bool TFolderRecClass::Restore(std::string_view userName) {
  TBriselTable& twin = *Context.DeletedModule().tblFolderDelete;
  if (!FindRow(twin, {Variant(FolderID)})) RaiseRestoreNotFound(FolderKeyText(FolderID) + ".");
  const std::string twinDesc = twin.FieldByName("FolderDesc")->AsString();
  const std::string marker = DeletionMarker('F', FolderID);
  TBriselTable& contentTwin = *Context.DeletedModule().tblFolderContentDelete;
  const auto unfilter = [&]() noexcept {
    try {
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("");
    } catch (...) {
      // Left filtered: the next filler sets its own filter.
    }
  };
  bool done = false;
  {
    TTransactionScope live(*Context.Data.CartaveloDB);
    TTransactionScope deleted(DeletedDatabase(Context));
    try {
      // The filter narrows by text; whether a row carries this folder's
      // marker is decided by whole markers (F12 is not within F123).
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("DeletedBy LIKE '%" + marker + "%'");
      contentTwin.SetFilteredValue(true);
      std::vector<std::pair<std::int32_t, std::int32_t>> carriedElsewhere;
      Contents.Clear();
      for (contentTwin.First(); !contentTwin.Eof(); contentTwin.Next()) {
        const std::string by = contentTwin.FieldByName("DeletedBy")->AsString();
        const std::int32_t folderID = contentTwin.FieldByName("FolderID")->AsInteger();
        const std::int32_t labelID = contentTwin.FieldByName("LabelID")->AsInteger();
        if (IsOnlyMarker(by, marker)) {
          auto content = std::make_unique<TFolderContentRecClass>(Context);
          content->FolderID = FolderID;
          content->LabelID = labelID;
          Contents.Add(std::move(content));
        } else if (HasMarker(by, marker)) {
          carriedElsewhere.emplace_back(folderID, labelID);
        }
      }
      unfilter();
      contentTwin.SetIndexName("");
      for (const auto& [folderID, labelID] : carriedElsewhere) {
        if (!contentTwin.FindKeyValues({Variant(folderID), Variant(labelID)})) continue;
        const std::string by = RemoveMarker(contentTwin.FieldByName("DeletedBy")->AsString(), marker);
        contentTwin.Edit();
        contentTwin.FieldByName("DeletedBy")->SetAsString(by);
        contentTwin.Post();
      }

      if (Contents.RestoreAll(userName) == -1) {
        if (FindRow(twin, {Variant(FolderID)}) && TSQLRecClass::Restore(userName)) {
          live.Commit();
          deleted.Commit();
          done = true;
        }
      }
    } catch (const ERecRestoreDuplicateError&) {
      CancelPending(twin);
      const std::string shownAs =
          twinDesc.empty() && Contents.GetCount() == 1 ? Contents.GetItem(0)->GetLabelName() : twinDesc;
      ShowRestoreDuplicate("Folder already exists", shownAs);
      Context.Ui.SetBusyCursor(true);
    } catch (const ERecRestoreFailedError& error) {
      ShowCarriedRowMissing(twin, "Folder restore error", "restoring", error);
    } catch (const EBriselEngineError& error) {
      ShowMessage("Folder restore error", FailureText("restoring") + error.what() + ".");
      Context.Ui.SetBusyCursor(true);
    } catch (...) {
      unfilter();
      Contents.Clear();
      throw;
    }
    unfilter();
  }
  Contents.Clear();
  if (!done) return false;
  Clear();
  FolderID = 0;
  return true;
}

void TFolderRecClass::DropUnsaved() {
  if (FolderID <= 0) return;
  TBriselTable& table = *Context.Data.tblFolder;
  CancelPending(table);
  if (FindRow(table, {Variant(FolderID)})) table.Delete();
  TBriselTable& contents = *Context.Data.tblFolderContent;
  CancelPending(contents);
  for (const auto& content : Contents.Items) {
    if (FindRow(contents, {Variant(FolderID), Variant(content->LabelID)})) contents.Delete();
  }
}

bool TFolderRecClass::Lock(std::string_view userName) {
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  if (!LockFound(FindRow(*Context.Data.tblFolder, {Variant(FolderID)}), userName)) return false;
  transaction.Commit();
  return true;
}

bool TFolderRecClass::Unlock(std::string_view userName) {
  TTransactionScope transaction(*Context.Data.CartaveloDB);
  if (!UnlockFound(FindRow(*Context.Data.tblFolder, {Variant(FolderID)}), userName)) return false;
  transaction.Commit();
  return true;
}

// --- fillers

namespace {

// The joins of every folder filler: each folder with its type, period,
// category and contents; the label of the contents is joined in too, so
// that a folder with one label is named by it from the same row.
constexpr std::string_view FolderJoins =
    "   from Folder F LEFT OUTER JOIN DocType T        on F.DocTypeID = T.DocTypeID        LEFT OUTER JOIN Period P"
    "        on F.PeriodID = P.PeriodID        LEFT OUTER JOIN DocCategory D        on F.DocCategoryID = "
    "D.DocCategoryID        LEFT OUTER JOIN FolderContent C        on F.FolderID = C.FolderID        LEFT OUTER "
    "JOIN LabelName L        on C.LabelID = L.LabelID";

// The conditions of the filter IDs, each a bound parameter; the parameters
// are set by BindFilters once the SQL is in place.
struct TFolderFilters {
  std::int32_t PeriodID = 0;
  std::int32_t DocTypeID = 0;
  std::int32_t DocCategoryID = 0;

  std::vector<std::string> Conditions() const {
    std::vector<std::string> conditions;
    if (PeriodID > 0) conditions.emplace_back("F.PeriodID = :PeriodID");
    if (DocTypeID > 0) conditions.emplace_back("F.DocTypeID = :DocTypeID");
    if (DocCategoryID > 0) conditions.emplace_back("D.DocCategoryID = :DocCategoryID");
    return conditions;
  }
  void Bind(TBriselQuery& query) const {
    if (PeriodID > 0) query.ParamByName("PeriodID")->SetAsInteger(PeriodID);
    if (DocTypeID > 0) query.ParamByName("DocTypeID")->SetAsInteger(DocTypeID);
    if (DocCategoryID > 0) query.ParamByName("DocCategoryID")->SetAsInteger(DocCategoryID);
  }
};

std::string JoinConditions(const std::vector<std::string>& conditions) {
  std::string joined;
  for (const std::string& condition : conditions) joined += (joined.empty() ? " " : " and ") + condition;
  return joined;
}

// The name a folder row is shown by: the current name of its only label,
// else its own name. A one-label folder may still hold a name of its own
// (older sample packs wrote one), which is the label's name as it was then.
std::string RowName(const brisel::TField& labelCount, const brisel::TField& label, const brisel::TField& folderDesc) {
  if (labelCount.AsInteger() == 1 && !label.IsNull()) return label.AsString();
  const std::string desc = folderDesc.AsString();
  return desc.empty() ? label.AsString() : desc;
}

std::string RowName(TBriselQuery& query) {
  return RowName(*query.FieldByName("LabelCount"), *query.FieldByName("OneLabel"), *query.FieldByName("FolderDesc"));
}

std::string TextOr(const brisel::TField* field, std::string_view ifNull) {
  return field->IsNull() ? std::string(ifNull) : field->AsString();
}

// The search text as a LIKE pattern that matches it literally: the
// wildcards and the escape character itself escaped.
constexpr char LikeEscape = '\\';
std::string LiteralPattern(std::string_view text) {
  std::string pattern;
  for (const char c : text) {
    if (c == '%' || c == '_' || c == LikeEscape) pattern += LikeEscape;
    pattern += c;
  }
  return pattern;
}

}  // namespace

namespace {

// A folder content as its key gives it.
struct TContentKey {
  std::int32_t FolderID = 0;
  std::int32_t LabelID = 0;
};

// Every folder content's key in key order (by FolderID, then LabelID),
// read once as a stream through the primary index.
std::vector<TContentKey> ReadContentKeys(const TDataContext& context) {
  auto contents = context.Data.NewQuery("select FolderID, LabelID from FolderContent order by FolderID, LabelID");
  contents->SetRequestLive(true);
  contents->Open();
  const brisel::TField* folderID = contents->FieldByName("FolderID");
  const brisel::TField* labelID = contents->FieldByName("LabelID");
  std::vector<TContentKey> keys;
  // One hold of the table's read lock a stretch of rows, not one a cache
  // miss.
  brisel::TBriselReadBatch batch({contents.get()});
  for (; !contents->Eof(); contents->Next()) {
    batch.Step();
    keys.push_back({folderID->AsInteger(), labelID->AsInteger()});
  }
  batch.Release();
  contents->Close();
  return keys;
}

// The keys of the contents of the folders of these IDs (sorted, each once),
// in key order: read by the folders' keys through the primary index.
std::vector<TContentKey> ReadContentKeys(const TDataContext& context, std::span<const std::int32_t> folderIDs) {
  std::unique_ptr<TBriselTable> contents = context.Data.NewTable("FolderContent");
  contents->Open();
  const brisel::TField* folderID = contents->FieldByName("FolderID");
  const brisel::TField* labelID = contents->FieldByName("LabelID");
  std::vector<TContentKey> keys;
  ReadRowsOfIDs(*contents, "FolderID", folderIDs, false, [&](std::size_t) {
    keys.push_back({folderID->AsInteger(), labelID->AsInteger()});
  });
  contents->Close();
  return keys;
}

// The names of the labels of these contents.
TTextsOfIDs LabelNamesOf(const TDataContext& context, const std::vector<TContentKey>& contents) {
  std::vector<std::int32_t> labelIDs(contents.size());
  std::transform(contents.begin(), contents.end(), labelIDs.begin(),
                 [](const TContentKey& content) { return content.LabelID; });
  return TTextsOfIDs(context, "LabelName", "LabelID", "LabelName", std::move(labelIDs));
}

// The name a folder of these contents (its keys, all of one folder) is shown
// by, as the grouped query over the folder joins gives it, into name (whose
// room is used again): the name of its only label, else its own name (desc()
// gives it), else the largest name of its labels; the labels without a row
// or name count for its number of labels, not for the names. The largest is
// the query's MAX: the program's tables are made in the default locale,
// whose order is that of the bytes.
template <typename TDesc>
void NameFolder(std::span<const TContentKey> contents, const TTextsOfIDs& labels, const TDesc& desc,
                std::string& name) {
  if (contents.size() == 1)
    if (const std::optional<std::string_view> label = labels.Find(contents.front().LabelID)) {
      name.assign(*label);
      return;
    }
  name = desc();
  if (!name.empty() || contents.size() < 2) return;
  std::optional<std::string_view> largest;
  for (const TContentKey& content : contents) {
    const std::optional<std::string_view> label = labels.Find(content.LabelID);
    if (label && (!largest || brisel::LocaleCompareStr(brisel::DefaultLocale, *label, *largest, false, 0) > 0))
      largest = label;
  }
  if (largest) name.assign(*largest);
}

// How many folders the table holds (with unboxedOnly, those of BoxID 0 or
// less: counted through the index of folders by box).
std::int32_t FolderCount(const TDataContext& context, bool unboxedOnly = false) {
  auto query = context.Data.NewQuery(std::string("select count(*) as Folders from Folder") +
                                     (unboxedOnly ? " where BoxID <= 0" : ""));
  query->Open();
  const std::int32_t count = query->FieldByName("Folders")->AsInteger();
  query->Close();
  return std::max(0, count);
}

// Reading the few unboxed folders by their keys (their rows, contents and
// labels) costs a few times what a folder of the scan that streams every
// folder, content and label name costs. Below one folder in this many it is
// the cheaper way to them.
constexpr std::int64_t KeyedReadShare = 16;

// One folder as the grouped query over the folder joins gives it: the name
// the lists show, and the joined texts, nullptr where the outer join gives
// none.
struct TJoinedFolder {
  std::int32_t ID = 0;
  std::string Name;
  const std::string* Period = nullptr;
  const std::string* Type = nullptr;
  const std::string* Category = nullptr;
  bool Shreaded = false;
};

// The reference texts of the folder joins, read once for a fill.
struct TJoinedTexts {
  explicit TJoinedTexts(const TDataContext& context)
      : Periods(context, "Period", "PeriodID", "PeriodDesc"),
        Types(context, "DocType", "DocTypeID", "TypeDesc"),
        Categories(context, "DocCategory", "DocCategoryID", "CategoryDesc") {}

  TTextsByID Periods;
  TTextsByID Types;
  TTextsByID Categories;
};

// The folder columns the joins read, and their fields in an open dataset of
// them.
constexpr std::string_view JoinedFolderColumns =
    "select FolderID, FolderDesc, PeriodID, DocTypeID, DocCategoryID, ShreadedFlag from Folder";
struct TJoinedFolderFields {
  explicit TJoinedFolderFields(TDataSet& folders)
      : ID(*folders.FieldByName("FolderID")),
        Desc(*folders.FieldByName("FolderDesc")),
        PeriodID(*folders.FieldByName("PeriodID")),
        TypeID(*folders.FieldByName("DocTypeID")),
        CategoryID(*folders.FieldByName("DocCategoryID")),
        Shreaded(*folders.FieldByName("ShreadedFlag")) {}

  // The current folder's ID, its joined texts and its destroyed flag, into
  // folder.
  void Read(TJoinedFolder& folder, const TJoinedTexts& texts) const {
    folder.ID = ID.AsInteger();
    folder.Period = PeriodID.IsNull() ? nullptr : texts.Periods.Find(PeriodID.AsInteger());
    folder.Type = TypeID.IsNull() ? nullptr : texts.Types.Find(TypeID.AsInteger());
    folder.Category = CategoryID.IsNull() ? nullptr : texts.Categories.Find(CategoryID.AsInteger());
    folder.Shreaded = Shreaded.AsBoolean();
  }

  const brisel::TField& ID;
  const brisel::TField& Desc;
  const brisel::TField& PeriodID;
  const brisel::TField& TypeID;
  const brisel::TField& CategoryID;
  const brisel::TField& Shreaded;
};

// The contents of the folder of folderID among contents (in key order) from
// at on, which is left past them.
std::span<const TContentKey> ContentsOf(std::int32_t folderID, const std::vector<TContentKey>& contents,
                                        std::vector<TContentKey>::const_iterator& at) {
  while (at != contents.end() && at->FolderID < folderID) ++at;
  const auto first = at;
  while (at != contents.end() && at->FolderID == folderID) ++at;
  return {first, at};
}

// The folders of the filter (with unboxedOnly, only those of BoxID 0 or
// less) in FolderID order, handed to each one at a time; the same object,
// written over.
void ScanJoinedFolders(const TDataContext& context, const TFolderFilter& filter, bool unboxedOnly,
                       const std::function<void(TJoinedFolder&)>& each) {
  // The rows are those of the grouped query over the folder joins, made
  // without it: the folder contents' keys are read first, in FolderID
  // order, then the names of the labels they hold by their keys, and then
  // the folders in FolderID order, walked side by side with the contents;
  // the reference texts are looked up in memory. The grouped query builds
  // its whole result before the first row; this reads each table once, as
  // a stream (of the label table, only the stretches that hold the folders'
  // labels), in a fraction of the time and memory.
  const TJoinedTexts texts(context);
  // The category filter is on the joined category: a folder of a category
  // without its row passes no category filter.
  if (filter.DocCategoryID > 0 && texts.Categories.Find(filter.DocCategoryID) == nullptr) return;
  const std::vector<TContentKey> contents = ReadContentKeys(context);
  const TTextsOfIDs labels = LabelNamesOf(context, contents);
  std::vector<std::string> conditions;
  if (unboxedOnly) conditions.emplace_back("BoxID <= 0");
  if (filter.PeriodID > 0) conditions.emplace_back("PeriodID = :PeriodID");
  if (filter.DocTypeID > 0) conditions.emplace_back("DocTypeID = :DocTypeID");
  if (filter.DocCategoryID > 0) conditions.emplace_back("DocCategoryID = :DocCategoryID");
  auto folders = context.Data.NewQuery(std::string(JoinedFolderColumns) +
                                       (conditions.empty() ? std::string() : " where" + JoinConditions(conditions)) +
                                       " order by FolderID");
  if (filter.PeriodID > 0) folders->ParamByName("PeriodID")->SetAsInteger(filter.PeriodID);
  if (filter.DocTypeID > 0) folders->ParamByName("DocTypeID")->SetAsInteger(filter.DocTypeID);
  if (filter.DocCategoryID > 0) folders->ParamByName("DocCategoryID")->SetAsInteger(filter.DocCategoryID);
  // Read through the primary index as the table stands, not a copy of every
  // row.
  folders->SetRequestLive(true);
  folders->Open();
  const TJoinedFolderFields fields(*folders);
  // The scan reads the folders under one hold of their read lock a stretch
  // of rows, not one lock a cache miss.
  brisel::TBriselReadBatch batch({folders.get()});
  TJoinedFolder folder;
  auto content = contents.cbegin();
  for (; !folders->Eof(); folders->Next()) {
    batch.Step();
    fields.Read(folder, texts);
    NameFolder(
        ContentsOf(folder.ID, contents, content), labels, [&fields] { return fields.Desc.AsString(); }, folder.Name);
    each(folder);
  }
  batch.Release();
  folders->Close();
}

// The folders of BoxID 0 or less, in FolderID order, handed to each one at a
// time as ScanJoinedFolders hands them, when they are few among many: found
// through the index of folders by box, and their contents and label names
// read by their keys, each table in key order.
void ListFewJoinedFolders(const TDataContext& context, const std::function<void(TJoinedFolder&)>& each) {
  const TJoinedTexts texts(context);
  auto query = context.Data.NewQuery(std::string(JoinedFolderColumns) + " where BoxID <= 0");
  query->Open();
  const TJoinedFolderFields fields(*query);
  // The folders as the joins give them, named once their contents are read.
  std::vector<std::pair<TJoinedFolder, std::string>> folders;
  for (; !query->Eof(); query->Next()) {
    TJoinedFolder folder;
    fields.Read(folder, texts);
    folders.emplace_back(std::move(folder), fields.Desc.AsString());
  }
  query->Close();
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.first.ID < b.first.ID; });
  std::vector<std::int32_t> ids(folders.size());
  std::transform(folders.begin(), folders.end(), ids.begin(), [](const auto& folder) { return folder.first.ID; });
  const std::vector<TContentKey> contents = ReadContentKeys(context, ids);
  const TTextsOfIDs labels = LabelNamesOf(context, contents);
  auto content = contents.cbegin();
  for (auto& [folder, desc] : folders) {
    NameFolder(
        ContentsOf(folder.ID, contents, content), labels, [&desc = desc] { return std::move(desc); }, folder.Name);
    each(folder);
  }
}

}  // namespace

bool FillFolderGrid(const TDataContext& context, const TFolderFilter& filter, const TGridRowSink& sink) {
  TGridRow row;
  ScanJoinedFolders(context, filter, false, [&](TJoinedFolder& folder) {
    // The row's cells are written over, not made anew, unless the sink took
    // them.
    row.ID = folder.ID;
    row.Cells.resize(6);
    // The name changes places with the last row's, so that neither string
    // is made anew.
    std::swap(row.Cells[0], folder.Name);
    row.Cells[1] = folder.Period != nullptr ? std::string_view(*folder.Period) : UnknownPeriod;
    row.Cells[2] = folder.Type != nullptr ? std::string_view(*folder.Type) : UnassignedType;
    row.Cells[3] = folder.Category != nullptr ? std::string_view(*folder.Category) : NoCategory;
    row.Cells[4] = folder.Shreaded ? "Y" : "N";
    row.Cells[5] = std::to_string(folder.ID);
    sink(row);
  });

  auto deleted = context.DeletedModule().NewQuery(
      "select count(*) as RecCount from DeletedFolder F where DeletedBy LIKE 'F%' and FolderID in (select FolderID "
      "from DeletedFolderContent                  where not DeletedBy LIKE '%L%')");
  deleted->Open();
  const bool hasDeleted = deleted->FieldByName("RecCount")->AsInteger() > 0;
  deleted->Close();
  return hasDeleted;
}

TGridFill FillFolderGrid(const TDataContext& context, const TFolderFilter& filter) {
  TGridFill fill;
  // Room for every folder at once when all are read, so that no row moves
  // as the list grows; a filtered grid grows as it goes.
  if (filter.PeriodID <= 0 && filter.DocTypeID <= 0 && filter.DocCategoryID <= 0)
    fill.Rows.reserve(static_cast<std::size_t>(FolderCount(context)));
  fill.HasDeleted = FillFolderGrid(context, filter, [&fill](TGridRow& row) { fill.Rows.push_back(std::move(row)); });
  return fill;
}

std::vector<TFolderListRow> FillFolderList(const TDataContext& context, std::int32_t periodID, std::int32_t docTypeID,
                                           bool unassignedOnly, std::int32_t docCategoryID) {
  std::vector<TFolderListRow> rows;
  const auto add = [&rows](TFolderListRow& row) {
    row.Row.ID = row.Detail.FolderID;
    // Made in one piece of room, not through a string for each part.
    const TFolderDetailClass& detail = row.Detail;
    row.Row.Text.reserve(detail.Name.size() + 3 + detail.PeriodDesc.size() + 1 + detail.TypeDesc.size());
    row.Row.Text.append(detail.Name).append(" - ").append(detail.PeriodDesc).append(" ").append(detail.TypeDesc);
    rows.push_back(std::move(row));
  };
  const auto addJoined = [&add](TJoinedFolder& folder) {
    const auto text = [](const std::string* joined) { return joined != nullptr ? *joined : std::string(); };
    TFolderListRow row;
    row.Detail.FolderID = folder.ID;
    row.Detail.Name = std::move(folder.Name);
    row.Detail.PeriodDesc = text(folder.Period);
    row.Detail.TypeDesc = text(folder.Type);
    row.Detail.CategoryDesc = text(folder.Category);
    add(row);
  };
  const bool unfiltered = periodID <= 0 && docTypeID <= 0 && docCategoryID <= 0;
  if (unfiltered) {
    const std::int32_t folders = FolderCount(context);
    const std::int32_t unboxed = unassignedOnly ? FolderCount(context, true) : folders;
    if (unboxed * KeyedReadShare < std::int64_t{folders}) {
      // A few unboxed folders among many are found through the index of
      // folders by box and read by their keys, not by reading every folder.
      rows.reserve(static_cast<std::size_t>(unboxed));
      ListFewJoinedFolders(context, addJoined);
    } else {
      // Else every folder is read: as a stream, as the grid reads them, not
      // through a grouped result. The list takes room for every folder at
      // once, so that no row moves as it grows; what the unboxed ones leave
      // unused is never touched.
      rows.reserve(static_cast<std::size_t>(folders));
      ScanJoinedFolders(context, {}, unassignedOnly, addJoined);
    }
    return rows;
  }
  const TFolderFilters filters{periodID, docTypeID, docCategoryID};
  std::vector<std::string> conditions = filters.Conditions();
  if (unassignedOnly) conditions.insert(conditions.begin(), "F.BoxID <= 0");
  auto query = context.Data.NewQuery(
      "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc,        D.CategoryDesc, Count(C.LabelID) as LabelCount,"
      "        Max(L.LabelName) as OneLabel, F.BoxID" +
      std::string(FolderJoins) + (conditions.empty() ? "" : " where" + JoinConditions(conditions)) + " group by 1");
  filters.Bind(*query);
  query->Open();
  for (; !query->Eof(); query->Next()) {
    TFolderListRow row;
    row.Detail.FolderID = query->FieldByName("FolderID")->AsInteger();
    row.Detail.Name = RowName(*query);
    row.Detail.PeriodDesc = query->FieldByName("PeriodDesc")->AsString();
    row.Detail.TypeDesc = query->FieldByName("TypeDesc")->AsString();
    row.Detail.CategoryDesc = query->FieldByName("CategoryDesc")->AsString();
    add(row);
  }
  query->Close();
  return rows;
}

std::vector<TListRow> ListDeletedFolders(const TDataContext& context) {
  auto query = context.DeletedModule().NewQuery(
      "select FolderID, FolderDesc, PeriodID, DocTypeID from DeletedFolder where DeletedBy LIKE 'F%'   and FolderID "
      "in   (select FolderID from DeletedFolderContent     where not DeletedBy LIKE '%L%')");
  query->Open();
  std::vector<TListRow> rows;
  TBriselTable& contentTwin = *context.DeletedModule().tblFolderContentDelete;
  for (; !query->Eof(); query->Next()) {
    const std::int32_t folderID = query->FieldByName("FolderID")->AsInteger();
    std::string name = query->FieldByName("FolderDesc")->AsString();
    if (name.empty()) {
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("FolderID = " + std::to_string(folderID));
      contentTwin.SetFilteredValue(true);
      contentTwin.First();
      if (!contentTwin.Eof())
        name = ReadLabelName(context.Data, contentTwin.FieldByName("LabelID")->AsInteger()).value_or("");
      contentTwin.SetFilteredValue(false);
      contentTwin.SetFilter("");
    }
    const std::int32_t periodID = query->FieldByName("PeriodID")->AsInteger();
    const std::int32_t docTypeID = query->FieldByName("DocTypeID")->AsInteger();
    std::string text = periodID == 0 ? std::string(UnknownPeriod) : ReadPeriodDesc(context, periodID).value_or("");
    if (docTypeID == 0) {
      text += " - " + std::string(UnassignedType);
    } else {
      const std::optional<TDocTypeRow> type = ReadDocType(context, docTypeID);
      text += " - " + (type ? type->TypeDesc : std::string());
    }
    rows.push_back({name + "|" + text, folderID, true});
  }
  query->Close();
  return rows;
}

TGridFill FillFolderSearchGrid(const TDataContext& context, std::string_view searchText, std::string_view searchField,
                               std::int32_t docCategoryID, std::int32_t docTypeID, std::int32_t periodID,
                               std::string_view matchMode) {
  const TFolderFilters filters{periodID, docTypeID, docCategoryID};
  std::vector<std::string> conditions = filters.Conditions();
  std::string pattern;
  if (!searchText.empty()) {
    std::string upper(searchText);
    brisel::LocaleUpperCase(brisel::DefaultLocale, upper);
    pattern = (matchMode == "Start" ? "" : "%") + LiteralPattern(upper) + "%";
    // The text reaches the engine only as the value of :Pattern.
    const std::string like = " like :Pattern ESCAPE '\\'";
    const std::string byLabel =
        "F.FolderID in (select C.FolderID       from FolderContent C LEFT OUTER JOIN LabelName L         on "
        "C.LabelID = L.LabelID      where UPPER(L.LabelName)" +
        like + ")";
    if (searchField == SearchByFolder) {
      conditions.push_back("((" + byLabel + "        and (F.FolderDesc = ''))  or UPPER(FolderDesc)" + like + ")");
    } else if (searchField == SearchByBoxDesc) {
      conditions.push_back(
          "F.FolderID in (select F1.FolderID       from Folder F1 LEFT OUTER JOIN Box B         on F1.BoxID = "
          "B.BoxID      where UPPER(B.BoxDesc)" +
          like + ")");
    } else if (searchField == SearchByBoxComment) {
      conditions.push_back(
          "F.FolderID in (select F1.FolderID       from Folder F1 LEFT OUTER JOIN Box B         on F1.BoxID = "
          "B.BoxID      where UPPER(B.Comments)" +
          like + ")");
    } else if (searchField == SearchByFolderComment) {
      conditions.push_back("F.FolderID in (select F1.FolderID       from Folder F1      where UPPER(F1.Comments)" +
                           like + ")");
    } else {
      conditions.push_back(byLabel);
    }
  }
  auto query = context.Data.NewQuery(
      "select F.FolderID, PeriodDesc, FolderDesc, T.TypeDesc,        D.CategoryDesc, Count(C.LabelID) as LabelCount,"
      "        Max(L.LabelName) as OneLabel, F.BoxID, F.ShreadedFlag, B.BoxNum, B.BoxDesc, Lo.LocationDesc, "
      "B.Comments as BoxComments" +
      std::string(FolderJoins) +
      "        LEFT OUTER JOIN Box B        on F.BoxID = B.BoxID        LEFT OUTER JOIN Location Lo        on "
      "B.LocationID = Lo.LocationID" +
      (conditions.empty() ? "" : " where" + JoinConditions(conditions)) + " group by 1");
  filters.Bind(*query);
  for (int i = 0; i < query->Params().Count(); ++i) {
    if (query->Params().Item(i)->Name() == "Pattern") query->Params().Item(i)->SetAsString(pattern);
  }
  query->Open();
  TGridFill fill;
  for (; !query->Eof(); query->Next()) {
    TGridRow row;
    row.ID = query->FieldByName("FolderID")->AsInteger();
    const std::int32_t boxID = query->FieldByName("BoxID")->AsInteger();
    const bool inBox = boxID > 0;
    row.Cells = {RowName(*query),
                 TextOr(query->FieldByName("PeriodDesc"), UnknownPeriod),
                 query->FieldByName("TypeDesc")->AsString(),
                 inBox ? query->FieldByName("BoxNum")->AsString() : "",
                 inBox ? query->FieldByName("BoxDesc")->AsString() : "",
                 inBox ? TextOr(query->FieldByName("LocationDesc"), UnknownLocation) : "",
                 query->FieldByName("ShreadedFlag")->AsBoolean() ? "Y" : "N",
                 inBox ? std::to_string(boxID) : "",
                 std::to_string(row.ID)};
    if (inBox) row.Hints[3] = query->FieldByName("BoxComments")->AsString();
    fill.Rows.push_back(std::move(row));
  }
  query->Close();
  return fill;
}

}  // namespace cartavelo
