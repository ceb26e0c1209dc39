// The reference lists that folders, folder contents, label names and storage
// boxes point to (label name categories, document categories, document
// types, folder periods, box locations): one record class, TReferenceRecClass,
// driven by a descriptor per list that names its table, columns, texts, what
// a delete detaches and the in-use tests; and the list, grid and deleted-list
// fillers over any descriptor. The thin member classes (TLabelCategory.h,
// TDocCategory.h, TDocType.h, TPeriod.h, TBoxLocation.h) give each list its
// own names.
//
//   TPeriodRecClass period(context);
//   period.SetPeriodID(id);
//   period.Load();                          // ERecNotFoundError when gone
//   period.SetPeriodDesc("2024");           // locks the row on the first change
//   period.Save(context.State.CurrentUser); // EDupPeriodError on a duplicate
//
// A delete keeps the row in its twin of the deleted-records module and
// detaches the rows that point to it by negating their key; a restore turns
// back exactly the keys its delete negated. A document category and a
// document type can both hold a folder's category key negated: the key comes
// back only when neither holds it any more, whatever the order of the deletes
// and restores.
//
// Record objects and fillers belong to the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/FillerRows.h"
#include "app/data/TSQLRec.h"

namespace brisel {
class TDataSet;
}

namespace cartavelo {

// The texts of one list's messages and exceptions.
struct TReferenceTexts {
  std::string_view Duplicate;         // the EDup...Error's message
  std::string_view MissingHeading;    // save of a row another user deleted
  std::string_view SaveErrorHeading;  // engine error of a save
  std::string_view DeleteRefused;     // another workstation holds the table
  std::string_view DuplicateDeleteHeading;
  std::string_view DeleteErrorHeading;
  std::string_view RestoreErrorHeading;
  std::string_view RestoreDuplicateHeading;
  std::string_view RestoreFailedHeading;
  // The start of an engine error's restore message.
  std::string_view RestoreErrorPrefix = "The following error occurred restoring the ";
};

// One statement that detaches (on delete) or reattaches (on restore) the
// rows pointing to a list row: it negates a key column where the column
// equals :ID. ByCategory statements are document types' own: they negate the
// category key of the type's folders (:ID is the type, :C the category) and
// run only while the category they name is live.
struct TDetachStatement {
  std::string_view Sql;
  bool ByCategory = false;
};

// An in-use test: rows of the table component whose column holds the ID.
struct TInUseTest {
  std::string_view Name;  // the member's name for it, e.g. "HasLabelNames"
  std::string_view ComponentName;
  std::string_view Column;
};

struct TReferenceList {
  std::string_view TableName;      // the live table
  std::string_view ComponentName;  // its component; the twin's is this + "Delete"
  std::string_view DisplayName;
  std::string_view IDColumn;
  std::string_view DescColumn;
  std::string_view DescIndex;  // the description index of table and twin
  std::string_view NextIDKey;
  std::string_view NewItemText;
  TReferenceTexts Texts;
  std::span<const TDetachStatement> Detach;
  std::span<const TInUseTest> InUse;
  // For a list whose rows point to a category of another list (document
  // types): the column, and that list's table. Empty: none.
  std::string_view CategoryColumn{};
  std::string_view CategoryTable{};
  // A list whose deleted rows keep rows detached from this list's row
  // (document types, for document categories), or none.
  const TReferenceList* DetachingChild = nullptr;
};

extern const TReferenceList LabelCategoryList;
extern const TReferenceList DocCategoryList;
extern const TReferenceList DocTypeList;
extern const TReferenceList PeriodList;
extern const TReferenceList BoxLocationList;

// The five lists, in the order above.
std::span<const TReferenceList* const> ReferenceLists();

// The record class of one reference list. The member classes derive from it
// and name its fields as their columns.
class TReferenceRecClass : public TSQLRecClass {
 public:
  TReferenceRecClass(const TDataContext& context, const TReferenceList& list);

  const TReferenceList& List() const { return Descriptor; }

  std::int32_t ID = 0;  // 0: a record not stored yet
  std::string Description;
  bool Active = true;

  void Clear() override;
  // Reads the row of ID (nothing more for ID 0); raises ERecNotFoundError
  // when it is gone.
  void Load();
  // Writes a modified record: a new row for ID 0, else the row of ID (a row
  // deleted meanwhile is re-created under ID when the user says so). Raises
  // the member's EDup...Error on a duplicate description.
  bool Save(std::string_view userName) override;
  // Moves the row to its twin and detaches the rows pointing to it; needs
  // the live table to itself. noCopy is ignored: a copy is always kept.
  bool Delete(std::string_view userName, bool noCopy) override;
  // Brings the twin's row of ID back and reattaches the rows pointing to it.
  bool Restore(std::string_view userName) override;
  // The base lock on a stored row; a new record only notes the holder.
  bool Lock(std::string_view userName) override;
  bool Unlock(std::string_view userName) override;

  // Marks the record modified; the first mark locks it for the current user.
  void SetModified(bool value) { MarkModified(value); }
  bool GetModified() const { return Modified; }
  void SetDescription(std::string_view value);
  void SetActiveFlag(bool value);

  // Whether rows of the test's table hold the record's ID.
  bool InUse(const TInUseTest& test);
  bool InUse(std::string_view testName);

 protected:
  // A member's own columns: reset, read from the current row, written to
  // the pending row.
  virtual void ClearOwn() {}
  virtual void ReadOwn(const brisel::TDataSet&) {}
  virtual void WriteOwn(brisel::TDataSet&) const {}
  [[noreturn]] virtual void RaiseDuplicate() const;

 private:
  // The record's key as the not-found messages name it.
  std::string KeyText() const;

  const TReferenceList& Descriptor;
};

// Fillers over a list. List rows come in description order: the new-item
// entry (ID 0) first when addNew; with activeOnly, inactive rows only when
// their ID is currentID; with a CategoryColumn, only rows of categoryID
// unless it is -1.
std::vector<TListRow> FillReferenceList(const TDataContext& context, const TReferenceList& list, bool addNew,
                                        bool activeOnly, std::int32_t currentID, std::int32_t categoryID = -1);
// One grid row per row in description order: the description, "Yes"/"No"
// and the ID in decimal; no rows for an empty table (the view shows its one
// empty row). HasDeleted: the twin holds rows.
TGridFill FillReferenceGrid(const TDataContext& context, const TReferenceList& list);
// The twin's rows in description order: description and ID.
std::vector<TListRow> FillDeletedReferenceList(const TDataContext& context, const TReferenceList& list);
// The description of the list's record of id, loaded on its own; fallback
// for id 0 and for a record that is gone.
std::string ReferenceDesc(const TDataContext& context, const TReferenceList& list, std::int32_t id,
                          std::string_view fallback);

// The description of the list's row of id; none when no row has that ID
// (0 and deleted, negated keys included).
std::optional<std::string> ReferenceDescription(const TDataContext& context, const TReferenceList& list,
                                                std::int32_t id);

}  // namespace cartavelo
