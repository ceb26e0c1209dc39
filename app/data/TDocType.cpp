/*
 * Keeps the document type records and works out when a retention ends. Load, clear and save reach
 * the type's own columns through ReadOwn, ClearOwn and WriteOwn, while the setters mark the record
 * modified. ReadOwn also keeps a second copy of the retention, against which Save decides whether
 * to check the range and RetentionChanged whether it differs. The grid filler does not use the
 * record class: it reads types and categories in one join.
 */
#include "app/data/TDocType.h"

#include <algorithm>

#include "app/data/AppDataMod.h"
#include "app/data/DataScopes.h"
#include "app/data/DelDataMod.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

constexpr std::string_view NoCategoryText = "<No Document Category>";

constexpr std::string_view YearsCode = "Y";

// December of the year 9999, in months from January of the year 0.
constexpr std::int64_t LastCalendarMonth = std::int64_t{9999} * 12 + 11;

// Any period other than "Y" is measured against the limit in months: 9999 with "Y" is refused
// (limit 9998), while 119976 with "M" just passes.
void CheckRetention(std::int32_t retention, std::string_view period) {
  if (retention < 0) throw ERetentionRangeError("The retention period cannot be negative.");
  const std::int32_t limit = period == YearsCode ? MaxRetentionYears : MaxRetentionMonths;
  if (retention > limit) {
    throw ERetentionRangeError("The retention period cannot be longer than " + std::to_string(MaxRetentionYears) +
                               " years (" + std::to_string(MaxRetentionMonths) + " months).");
  }
}

}  // namespace

brisel::TDateTime RetentionEndDate(brisel::TDateTime from, std::int32_t months) {
  const std::int32_t kept = std::clamp(months, 0, MaxRetentionMonths);
  // AddMonths takes a date before the calendar as January of the year 0.
  const std::int64_t start = std::int64_t{qsutil::Year(from)} * 12 + std::max<int>(qsutil::Month(from), 1) - 1;
  // Months are counted from year 0, so June 9990 is 119885. Adding 114 gives 119999, December
  // 9999, which is still computed; adding 120 gives 120005 and returns the last day.
  if (start + kept > LastCalendarMonth) return brisel::EncodeDate(9999, 12, 31);
  return qsutil::AddMonths(from, kept);
}

// Clear is called here because virtual calls made in the base constructor do not reach this
// class's overrides.
TDocTypeRecClass::TDocTypeRecClass(const TDataContext& context) : TReferenceRecClass(context, DocTypeList) { Clear(); }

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
  // The setters leave this copy alone, so it stays the baseline for comparison while the record is
  // edited.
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

// The text is copied into a new string before the assignment, so a view into RetentionPeriod
// itself is fine.
void TDocTypeRecClass::SetRetentionPeriod(std::string_view value) {
  if (value != RetentionPeriod) SetModified(true);
  RetentionPeriod = std::string(value);
}

std::int32_t TDocTypeRecClass::RetentionMonths() const {
  // Counted wide: a count of years times twelve may pass 32 bits.
  const std::int64_t months = RetentionPeriod == YearsCode ? std::int64_t{Retention} * 12 : Retention;
  // The clamp also makes the narrowing cast exact: 7 with "Y" gives 84, a negative count gives 0.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(months, 0, MaxRetentionMonths));
}

bool TDocTypeRecClass::Save(std::string_view userName) {
  // The loaded copies outlast a clear, so a new record (ID 0) could match them by chance; the ID
  // test has its retention checked all the same.
  const bool asLoaded = ID != 0 && Retention == LoadedRetention && RetentionPeriod == LoadedRetentionPeriod;
  if (GetModified() && !asLoaded) CheckRetention(Retention, RetentionPeriod);
  return TReferenceRecClass::Save(userName);
}

// Compares number and unit, not length: 7 "Y" changed to 84 "M" counts as changed, though both are
// 84 months.
bool TDocTypeRecClass::RetentionChanged() const {
  return (RetentionPeriod != LoadedRetentionPeriod || Retention != LoadedRetention) && LoadedRetention != 0 &&
         !LoadedRetentionPeriod.empty();
}

std::string TDocTypeRecClass::GetCategoryDesc() const {
  return ReferenceDesc(Context, DocCategoryList, DocCategoryID, NoCategoryText);
}

TGridFill FillDocTypeGrid(const TDataContext& context) {
  TGridFill fill;
  {
    TScratchQuery scratch(
        context.Data,
        "select C.CategoryDesc, T.ActiveFlag, T.DocTypeID, T.Retention,       T.RetentionPeriod, T.TypeDesc   from "
        "DocType T LEFT OUTER JOIN DocCategory C        on T.DocCategoryID = C.DocCategoryID");
    brisel::TBriselQuery& query = *scratch;
    query.PrepareStatement();
    query.Open();
    query.First();
    AddGridRows(fill, query, "DocTypeID", [](const brisel::TDataSet& type, std::int32_t id) {
      // The outer join keeps types without a matching category row; their CategoryDesc is null.
      const brisel::TField* category = type.FieldByName("CategoryDesc");
      return std::vector<std::string>{
          type.FieldByName("TypeDesc")->AsString(),
          category->IsNull() ? std::string(NoCategoryText) : category->AsString(),
          std::to_string(type.FieldByName("Retention")->AsInteger()) +
              (type.FieldByName("RetentionPeriod")->AsString() == "M" ? " Months" : " Years"),
          type.FieldByName("ActiveFlag")->AsString() == "Y" ? "Yes" : "No", std::to_string(id)};
    });
  }
  fill.HasDeleted = TwinHasRows(*context.DeletedModule().tblDocTypeDelete);
  return fill;
}

}  // namespace cartavelo
