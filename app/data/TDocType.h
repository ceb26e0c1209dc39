// The reference list of document types: its record class, named as its
// columns, with the retention time a type gives its folders; its duplicate
// error and its fillers (see TReferenceList.h). A type belongs to a document
// category; while that category is deleted the type holds its ID negated and
// shows no category.
//
//   TDocTypeRecClass type(context);
//   type.SetDocTypeID(id);
//   type.Load();
//   type.SetRetention(7);
//   if (type.Save(user) && type.RetentionChanged()) ... recompute destroy dates ...
//   (ERetentionRangeError from Save: a retention the calendar cannot hold)
//
// Record objects belong to the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataErrors.h"
#include "app/data/TReferenceList.h"
#include "engine/components/BriselTypes.h"

namespace cartavelo {

// The longest retention: what the calendar (the years 1 to 9999) can hold
// after a box's storage date, in either unit.
inline constexpr std::int32_t MaxRetentionYears = 9998;
inline constexpr std::int32_t MaxRetentionMonths = MaxRetentionYears * 12;

// A save met a retention that is negative or longer than the calendar can
// hold; the message says which, for the user.
class ERetentionRangeError : public EDataLayerError {
 public:
  using EDataLayerError::EDataLayerError;
};

// The date a retention of months from date ends: AddMonths, with the months
// taken between 0 and MaxRetentionMonths, and the calendar's last day
// (31 December 9999) for one that runs past it, so that no retention wraps
// round into a date that is due already.
brisel::TDateTime RetentionEndDate(brisel::TDateTime from, std::int32_t months);

// A save met a type description in use already (in any letter case).
class EDupDocTypeError : public EDupRecordError {
 public:
  using EDupRecordError::EDupRecordError;
};

class TDocTypeRecClass : public TReferenceRecClass {
 public:
  explicit TDocTypeRecClass(const TDataContext& context);

  std::int32_t DocTypeID() const { return ID; }
  void SetDocTypeID(std::int32_t value) { ID = value; }
  const std::string& TypeDesc() const { return Description; }
  void SetTypeDesc(std::string_view value) { SetDescription(value); }

  std::int32_t DocCategoryID = 0;  // 0: none
  // The retention as the row held it at the last load; a clear keeps them.
  std::int32_t LoadedRetention = 0;
  std::string LoadedRetentionPeriod;
  std::int32_t Retention = 1;
  std::string RetentionPeriod = "Y";  // "Y" years, "M" months

  void SetDocCategoryID(std::int32_t value);
  void SetRetention(std::int32_t value);
  void SetRetentionPeriod(std::string_view value);

  // The retention in months ("Y" counts twelve a year), between 0 and
  // MaxRetentionMonths: a retention stored before the limit was kept counts
  // as the longest one.
  std::int32_t RetentionMonths() const;
  // The retention differs from the loaded one, and one was loaded.
  bool RetentionChanged() const;
  // The category's description; "<No Document Category>" for none, or for a
  // category that is gone.
  std::string GetCategoryDesc() const;
  bool HasFolderContents() { return InUse("HasFolderContents"); }

  // Raises ERetentionRangeError, with nothing written, for a retention that
  // is negative or longer than MaxRetentionYears (MaxRetentionMonths): the
  // dates of the type's boxes would leave the calendar. A retention that is
  // still the one loaded is saved as it is, so that one stored before the
  // limit keeps no other change of the type out.
  bool Save(std::string_view userName) override;

 protected:
  void ClearOwn() override;
  void ReadOwn(const brisel::TDataSet& row) override;
  void WriteOwn(brisel::TDataSet& row) const override;
  [[noreturn]] void RaiseDuplicate() const override { throw EDupDocTypeError(std::string(List().Texts.Duplicate)); }
};

// The types in description order; only those of categoryID unless it is -1.
inline std::vector<TListRow> FillDocTypeList(const TDataContext& context, bool addNew, bool activeOnly,
                                             std::int32_t currentID, std::int32_t categoryID) {
  return FillReferenceList(context, DocTypeList, addNew, activeOnly, currentID, categoryID);
}
// Rows of five cells: type, category (or "<No Document Category>"),
// retention ("7 Years", "18 Months"), "Yes"/"No", ID; in the order the join
// gives them.
TGridFill FillDocTypeGrid(const TDataContext& context);
inline std::vector<TListRow> FillDeletedDocTypeList(const TDataContext& context) {
  return FillDeletedReferenceList(context, DocTypeList);
}

}  // namespace cartavelo
