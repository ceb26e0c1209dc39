#include "app/data/TDocType.h"

#include "app/data/AppDataMod.h"
#include "app/data/DelDataMod.h"
#include "app/data/TDocCategory.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

namespace {

constexpr std::string_view NoCategoryText = "<No Document Category>";

constexpr std::string_view YearsCode = "Y";

}  // namespace

TDocTypeRecClass::TDocTypeRecClass() : TReferenceRecClass(DocTypeList) { Clear(); }

void TDocTypeRecClass::ClearOwn() {
  DocCategoryID = 0;
  Retention = 1;
  // Assigned from a string object: GCC 12 at -O2 warns falsely (restrict)
  // on assigning a literal to a string member here.
  RetentionPeriod = std::string(YearsCode);
}

void TDocTypeRecClass::ReadOwn(const brisel::TDataSet& row) {
  DocCategoryID = row.FieldByName("DocCategoryID")->AsInteger();
  Retention = row.FieldByName("Retention")->AsInteger();
  LoadedRetention = Retention;
  RetentionPeriod = row.FieldByName("RetentionPeriod")->AsString();
  LoadedRetentionPeriod = RetentionPeriod;
}

void TDocTypeRecClass::WriteOwn(brisel::TDataSet& row) const {
  row.FieldByName("DocCategoryID")->SetAsInteger(DocCategoryID);
  row.FieldByName("Retention")->SetAsInteger(Retention);
  row.FieldByName("RetentionPeriod")->SetAsString(RetentionPeriod);
}

void TDocTypeRecClass::SetDocCategoryID(std::int32_t value) {
  if (value != DocCategoryID) SetModified(true);
  DocCategoryID = value;
}

void TDocTypeRecClass::SetRetention(std::int32_t value) {
  if (value != Retention) SetModified(true);
  Retention = value;
}

void TDocTypeRecClass::SetRetentionPeriod(std::string_view value) {
  if (value != RetentionPeriod) SetModified(true);
  RetentionPeriod = std::string(value);
}

bool TDocTypeRecClass::RetentionChanged() const {
  return (RetentionPeriod != LoadedRetentionPeriod || Retention != LoadedRetention) && LoadedRetention != 0 &&
         !LoadedRetentionPeriod.empty();
}

std::string TDocTypeRecClass::GetCategoryDesc() const {
  if (DocCategoryID == 0) return std::string(NoCategoryText);
  TDocCategoryRecClass category;
  category.SetDocCategoryID(DocCategoryID);
  try {
    category.Load();
  } catch (const ERecNotFoundError&) {
    return std::string(NoCategoryText);
  }
  return category.CategoryDesc();
}

TGridFill FillDocTypeGrid() {
  TGridFill fill;
  brisel::TBriselQuery& query = *AppDBDataMod->qryBlank;
  query.Close();
  query.SetSQL(
      "select C.CategoryDesc, T.ActiveFlag, T.DocTypeID, T.Retention,       T.RetentionPeriod, T.TypeDesc   from "
      "DocType T LEFT OUTER JOIN DocCategory C        on T.DocCategoryID = C.DocCategoryID");
  try {
    query.PrepareStatement();
    query.Open();
    for (query.First(); !query.Eof(); query.Next()) {
      TGridRow row;
      row.ID = query.FieldByName("DocTypeID")->AsInteger();
      const brisel::TField* category = query.FieldByName("CategoryDesc");
      row.Cells = {query.FieldByName("TypeDesc")->AsString(),
                   category->IsNull() ? std::string(NoCategoryText) : category->AsString(),
                   std::to_string(query.FieldByName("Retention")->AsInteger()) +
                       (query.FieldByName("RetentionPeriod")->AsString() == "M" ? " Months" : " Years"),
                   query.FieldByName("ActiveFlag")->AsString() == "Y" ? "Yes" : "No", std::to_string(row.ID)};
      fill.Rows.push_back(std::move(row));
    }
    query.Close();
    query.UnprepareStatement();
  } catch (...) {
    query.Close();
    query.UnprepareStatement();
    throw;
  }
  brisel::TBriselTable& twin = *DeletedDataMod->tblDocTypeDelete;
  twin.Refresh();
  fill.HasDeleted = !twin.IsEmpty();
  return fill;
}

}  // namespace cartavelo
