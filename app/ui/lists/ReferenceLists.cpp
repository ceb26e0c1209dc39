/*
 * Builds the reference list windows from one table of descriptors and runs their commands against
 * the database records. Forms() makes the table once; MakeReferenceList picks an entry or a
 * subclass, and the window then keeps a reference to its descriptor and one record object that its
 * New, Edit and Delete commands reuse. A command sets the ID in that record, loads it, locks it,
 * works on it and clears it, so whatever is needed from the record must be read before the clear.
 * The subclasses hook into this path through OpenRecord, RecordFormClosed, RestoreClosed,
 * MayDelete and Deleted. The grid is reread after a change, and the current row is then set again
 * by ID or by a clamped row number.
 */
#include "app/ui/lists/ReferenceLists.h"

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <algorithm>
#include <map>
#include <stdexcept>

#include "app/data/AppState.h"
#include "app/data/DataErrors.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/QSHeaderDesign.h"

namespace cartavelo {

namespace {

// The settings path in front of a descriptor's InUseKey; MayDelete joins the two, so the trailing
// backslash is needed.
constexpr std::string_view AskKey = "\\Software\\Quillan\\Cartavelo\\Initialization\\";

// A reference list's record, the member of its record class that holds
// its ID named by Key.
template <class TRec, auto Key = &TRec::ID>
class TReferenceListRecord : public TListRecord {
 public:
  explicit TReferenceListRecord(const TDataContext& context) : Rec(context) {}
  TSQLRecClass& Record() override { return Rec; }
  std::int32_t ID() const override { return Rec.*Key; }
  void SetID(std::int32_t id) override { Rec.*Key = id; }
  // The result of Rec.Load() is dropped here, so callers learn of a missing row from
  // ERecNotFoundError alone, never from a false return.
  bool Load() override {
    Rec.Load();
    return true;
  }
  TRec Rec;
};

using TLabelNameListRecord = TReferenceListRecord<TLabelNameRecClass, &TLabelNameRecClass::LabelID>;

// Unlike the template's Load, this one passes the record's own result on, so false can reach the
// delete loop and end it there.
class TUserListRecord : public TReferenceListRecord<TUserRecClass, &TUserRecClass::UserID> {
 public:
  using TReferenceListRecord::TReferenceListRecord;
  // A new user has no row to read.
  bool Load() override { return Rec.UserID == 0 || Rec.Load(); }
};

// Gives a descriptor its record factory. The lambda captures nothing, so one descriptor can serve
// several windows, each getting its own record object on its own context.
template <class TRecord>
std::function<std::unique_ptr<TListRecord>(const TDataContext&)> Maker() {
  return [](const TDataContext& context) { return std::make_unique<TRecord>(context); };
}

// Columns from the header sections' widths; the grid's are one less.
std::vector<TGridColumn> Columns(std::initializer_list<std::pair<const char*, int>> sections) {
  std::vector<TGridColumn> columns;
  // A section of 218 gives a grid column of 217. The header and the grid must keep this difference
  // of one to stay lined up.
  for (const auto& [title, width] : sections) columns.push_back({title, width - 1, TSortKind::Text, false});
  // The hidden ID column goes last, where the list base expects it; its title is empty because it
  // has no header section.
  columns.push_back({"", 41, TSortKind::Text, true});
  return columns;
}

// Like the other prompt functions, this returns an empty text when nothing refers to the row,
// which MayDelete takes as leave to delete without asking. The delete loop calls it before the
// record is loaded, with just the ID freshly set, so the check must not depend on other fields.
// The cast holds because the descriptor pairs this function with the maker of the same record
// class.
std::string LabelCategoryPrompt(TSQLRecClass& record, const std::string& name, bool) {
  if (!static_cast<TLabelCategoryRecClass&>(record).HasLabelNames()) return {};
  return "Label Names for the label name category " + name +
         " have been created and will be marked as <No Label Name Category>.\r\rAre you sure you want to delete "
         "this Label Name Category?";
}

// Asks when folders use the type. The name comes from the grid's first column, not from the
// record, which is not loaded yet.
std::string DocTypePrompt(TSQLRecClass& record, const std::string& name, bool) {
  if (!static_cast<TDocTypeRecClass&>(record).HasFolderContents()) return {};
  return "File Folders for the document type " + name +
         " have been created and will be marked as <Unassigned Document Type> and <No Document Category>.  Store "
         "Until dates for storage boxes containing this document type may also be affected.\r\rAre you sure you "
         "want to delete this Document Type?";
}

// Chooses among three questions by what uses the category: document types, folders or both. With a
// multi-row marking the text names the category, as the question can come up for several rows in
// one run; for a single row it says "this document category".
std::string DocCategoryPrompt(TSQLRecClass& record, const std::string& name, bool multiRow) {
  auto& category = static_cast<TDocCategoryRecClass&>(record);
  const bool folders = category.HasFolderContents();
  const bool types = category.HasDocTypes();
  std::string text;
  // The combined case has to be tested first; after either single test it could not be reached.
  if (folders && types) {
    text = multiRow ? "Both Document Types and File Folders for the document category " + name +
                          " have been created and will be marked as <No Document Category>."
                    : "Both Document Types and File Folders for this document category have been created and will "
                      "be marked as <No Document Category>.";
  } else if (folders) {
    text = multiRow ? "File Folders for the document category " + name +
                          " have been created and will be marked as <No Document Category>."
                    : "File Folders for this document category have been created and will be marked as <No "
                      "Document Category>.";
  } else if (types) {
    text = multiRow ? "Document Types for the document category " + name +
                          " have been created and will be marked as <No Document Category>."
                    : "Document Types for this document category have been created and will be marked as <No "
                      "Document Category>.";
  } else {
    // Neither folders nor types use the category, so no question is asked and the closing sentence
    // below must not be added.
    return {};
  }
  return text + "\r\rAre you sure you want to delete this Document Category?";
}

// Asks when boxes stand at the location. The wording names the location for single and multiple
// rows alike, so the last parameter is unused.
std::string BoxLocationPrompt(TSQLRecClass& record, const std::string& name, bool) {
  if (!static_cast<TBoxLocationRecClass&>(record).HasBoxes()) return {};
  return "Storage Boxes for the box location " + name +
         " have been created and will be marked as <Unknown Location>.\r\rAre you sure you want to delete this Box "
         "Location?";
}

// Asks when folders carry the period; an empty text lets the delete go ahead.
std::string PeriodPrompt(TSQLRecClass& record, const std::string& name, bool) {
  if (!static_cast<TPeriodRecClass&>(record).HasFolderContents()) return {};
  return "File Folders for the folder period " + name +
         " have been created and will be marked as <No Folder Period>.\r\rAre you sure you want to delete this "
         "Folder Period?";
}

// A list's hints and messages, where they name its record as one and many:
// "New Document Type", "Print Document Types", "Missing Document Type
// record" and so on; the messages name it inMessages where that is given.
// The lists worded otherwise change theirs after.
TReferenceListForm NamingRecords(TReferenceListForm form, const std::string& one, const std::string& many,
                                 std::string inMessages = {}) {
  // Done before the texts are built, since they all read inMessages. The periods pass "Period" and
  // "Folder Period", which gives the hint "New Period" but the message heading "Delete Folder
  // Period".
  if (inMessages.empty()) inMessages = one;
  form.HelpHint = many + " Help";
  form.NewHint = "New " + one;
  form.EditHint = "Edit " + one;
  form.PrintHint = "Print " + many;
  form.DeleteHint = "Delete " + one;
  form.MissingHeading = "Missing " + inMessages + " record";
  form.MissingText = "This " + inMessages + " has been deleted by another user and is no longer available.";
  form.DeleteErrorHeading = inMessages + " delete error";
  form.InUseHeading = "Delete " + inMessages;
  return form;
}

// The table is built on the first call and must not change afterwards: open windows hold
// references into the vector, and adding an entry could move them. The string_view fields point at
// string literals, which live as long as the program.
const std::vector<TReferenceListForm>& Forms() {
  static const std::vector<TReferenceListForm> forms = [] {
    std::vector<TReferenceListForm> made;
    // Designated initializers must follow the order of the members in TReferenceListForm. A member
    // left out keeps its default, such as the design width of 297 here.
    made.push_back(NamingRecords({.FormName = "TfrmLabelCategories",
                                  .Caption = "Label Name Categories",
                                  .HelpContext = 316000,
                                  .StateName = "LabelCategory",
                                  .ReportKey = "LabelNameCategoryList",
                                  .RestoreLetter = 'C',
                                  .Columns = Columns({{"Catagory", 218}, {"Active", 57}}),
                                  .Fill = FillLabelCategoryGrid,
                                  .MakeRecord = Maker<TReferenceListRecord<TLabelCategoryRecClass>>(),
                                  .InUsePrompt = LabelCategoryPrompt,
                                  .InUseKey = "LabelCategoryAsk"},
                                 "Label Name Category", "Label Name Categories"));
    // The design width is the sum of the section widths plus 22: 154 + 154 + 104 + 55 = 467, and
    // 489 with the 22. The default 297 fits the two-column lists in the same way, 275 + 22. A
    // change to a section's width should be carried over to it.
    made.push_back(NamingRecords(
        {.FormName = "TfrmDocTypes",
         .Caption = "Document Types",
         .HelpContext = 313000,
         .StateName = "DocType",
         .ReportKey = "DocTypeList",
         .RestoreLetter = 'T',
         .DesignWidth = 489,
         .Columns = Columns({{"Document Type", 154}, {"Category", 154}, {"Retention Period", 104}, {"Active", 55}}),
         .Fill = FillDocTypeGrid,
         .MakeRecord = Maker<TReferenceListRecord<TDocTypeRecClass>>(),
         .InUsePrompt = DocTypePrompt,
         .InUseKey = "DocTypeAsk"},
        "Document Type", "Document Types"));
    made.push_back(NamingRecords({.FormName = "TfrmDocCategories",
                                  .Caption = "Document Categories",
                                  .HelpContext = 320000,
                                  .StateName = "DocCategory",
                                  .ReportKey = "DocCategoryList",
                                  .RestoreLetter = 'D',
                                  .Columns = Columns({{"Document Category", 218}, {"Active", 57}}),
                                  .Fill = FillDocCategoryGrid,
                                  .MakeRecord = Maker<TReferenceListRecord<TDocCategoryRecClass>>(),
                                  .InUsePrompt = DocCategoryPrompt,
                                  .InUseKey = "DocCategoryAsk"},
                                 "Document Category", "Document Categories"));
    // The message as the program has always worded it.
    made.back().MissingText = "This Dcoument Category has been deleted by another user and is no longer available.";
    made.push_back(NamingRecords({.FormName = "TfrmBoxLocations",
                                  .Caption = "Storage Box Locations",
                                  .HelpContext = 309000,
                                  .StateName = "BoxLocation",
                                  .ReportKey = "BoxLocationList",
                                  .RestoreLetter = 'L',
                                  .Columns = Columns({{"Location", 218}, {"Active", 57}}),
                                  .Fill = FillBoxLocationGrid,
                                  .MakeRecord = Maker<TReferenceListRecord<TBoxLocationRecClass>>(),
                                  .InUsePrompt = BoxLocationPrompt,
                                  .InUseKey = "BoxLocationAsk"},
                                 "Box Location", "Box Locations"));
    // Without an InUsePrompt the base MayDelete lets each row go without a question, and no
    // InUseKey is needed.
    made.push_back(NamingRecords({.FormName = "TfrmLabelNames",
                                  .Caption = "Label Names",
                                  .HelpContext = 300000,
                                  .StateName = "LabelName",
                                  .ReportKey = "LabelNameList",
                                  .RestoreLetter = 'N',
                                  .DesignWidth = 409,
                                  .Columns = Columns({{"Label Name", 198}, {"Category", 140}, {"Active", 49}}),
                                  .Fill = FillLabelNameGrid,
                                  .MakeRecord = Maker<TLabelNameListRecord>()},
                                 "Label Name", "Label Names"));
    // The third name makes the messages say "Folder Period" while the hints say "Period".
    made.push_back(NamingRecords({.FormName = "TfrmPeriods",
                                  .Caption = "Folder Periods",
                                  .HelpContext = 307000,
                                  .StateName = "Period",
                                  .ReportKey = "PeriodList",
                                  .RestoreLetter = 'P',
                                  .Columns = Columns({{"Period", 200}, {"Active", 75}}),
                                  .Fill = FillPeriodGrid,
                                  .MakeRecord = Maker<TReferenceListRecord<TPeriodRecClass>>(),
                                  .InUsePrompt = PeriodPrompt,
                                  .InUseKey = "FolderPeriodAsk"},
                                 "Period", "Periods", "Folder Period"));
    // Replaces the "Print Periods" that NamingRecords made. This and the next line work on back(),
    // so they must stay ahead of the next push_back.
    made.back().PrintHint = "Print Period List";
    made.back().MissingHeading = "Missing Folder Period";
    // No InUsePrompt here either; TfrmUsers overrides MayDelete with a check of its own. The
    // record type is the one whose Load skips reading for a new user.
    made.push_back(NamingRecords({.FormName = "TfrmUsers",
                                  .Caption = "Cartavelo Users",
                                  .HelpContext = 323000,
                                  .StateName = "Users",
                                  .ReportKey = "UserList",
                                  .RestoreLetter = 'U',
                                  .Columns = Columns({{"User ID", 160}, {"Access Type", 115}}),
                                  .Fill = FillUserGrid,
                                  .MakeRecord = Maker<TUserListRecord>()},
                                 "Cartavelo User", "Cartavelo Users"));
    return made;
  }();
  return forms;
}

// Passes the length explicitly, because a string_view need not end in a null character.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// Throws for an unknown name, where MakeReferenceList returns null. The reference stays valid for
// the rest of the program, so a window may keep it.
const TReferenceListForm& ReferenceListForm(std::string_view formName) {
  for (const TReferenceListForm& form : Forms())
    if (form.FormName == formName) return form;
  throw std::out_of_range("no reference list " + std::string(formName));
}

// The names come in the order in which Forms() adds the lists.
std::vector<std::string_view> ReferenceListNames() {
  std::vector<std::string_view> names;
  for (const TReferenceListForm& form : Forms()) names.push_back(form.FormName);
  return names;
}

// The descriptor is kept by reference and must outlive the window, as the entries of Forms() do.
// The record object is made once here and reused by the commands, which is why they clear it when
// they finish.
TfrmReferenceList::TfrmReferenceList(const TReferenceListForm& form, TFormDialogs& dialogs, const TDataContext& context,
                                     QWidget* owner)
    : TfrmRecList(dialogs, context, std::string(form.StateName), form.Columns, owner),
      Form(form),
      Rec(form.MakeRecord(context)) {
  // Drops the leading T of the class name: "TfrmPeriods" gives the object name "frmPeriods".
  setObjectName(Text(form.FormName.substr(1)));
  setWindowTitle(Text(form.Caption));
  HelpContext = form.HelpContext;
  SetDesignWidth(form.DesignWidth);
  spdHelp->setToolTip(Text(form.HelpHint));
  spdNewRec->setToolTip(Text(form.NewHint));
  spdEdit->setToolTip(Text(form.EditHint));
  spdPrint->setToolTip(Text(form.PrintHint));
  spdDelete->setToolTip(Text(form.DeleteHint));
}

TfrmReferenceList::~TfrmReferenceList() = default;

TGridFill TfrmReferenceList::Fill() { return Form.Fill(Context); }

// The flags are local, so what the form puts in them is lost here. TfrmDocTypes keeps them in a
// member, and TfrmUsers fills one in before opening.
TModalResult TfrmReferenceList::OpenRecord() {
  TReferenceFormFlags flags;
  return Dialogs.ReferenceRecord(Rec->Record(), flags);
}

// Loads the record, then locks it, then opens the form. The row is noted first so that a form
// closed without OK can return to it.
void TfrmReferenceList::spdRecClick(bool isNew, bool byDoubleClick) {
  if (!OpensRecord(isNew, byDoubleClick)) return;
  TBusyCursor busy(Context.Ui);
  const int row = CurrentRow();
  // The condition groups as (isNew || IsEmpty()), so Edit on an empty list works like New, with ID
  // 0, and RowID is not asked for a row that does not exist.
  Rec->SetID(isNew || IsEmpty() ? 0 : RowID(row));
  try {
    Rec->Load();
  } catch (const ERecNotFoundError&) {
    // The row has gone since the grid was filled. The shared record is cleared so that the failed
    // ID does not linger, and the busy cursor is taken off before the message waits for the user.
    Rec->Record().Clear();
    Context.Ui.SetBusyCursor(false);
    ShowOkMessage(Context.Ui, Form.MissingHeading, Form.MissingText, mkWarning);
    return;
  }
  // WithRecordLocked clears the record after this function returns, so the ID has to be used
  // inside it.
  WithRecordLocked(Rec->Record(), [&] {
    const TModalResult result = OpenRecord();
    // Called for every result, not just OK; an override must test the result itself.
    RecordFormClosed(result);
    if (result == mrOk) {
      // The refill may put the saved row elsewhere in the sort order, so it is found again by ID
      // rather than by its old row number.
      Refill();
      SelectID(Rec->ID());
    } else {
      SetCurrentRow(row);
    }
  });
}

// Called with the ID set but the record not yet loaded. It returns true at once when the list has
// no question or nothing uses the row.
bool TfrmReferenceList::MayDelete(int row, bool& stop) {
  if (!Form.InUsePrompt) return true;
  const std::string prompt = Form.InUsePrompt(Rec->Record(), Model->Cell(row, 0), MultiSelect);
  if (prompt.empty()) return true;
  Context.Ui.SetBusyCursor(false);
  // The remembered answer is kept under AskKey plus the list's InUseKey, for example a path ending
  // in "DocTypeAsk", so each list that asks has its own setting.
  const TModalResult answer =
      ShowDontShowAgainDialog(Context.Ui, prompt, Form.InUseHeading, mkConfirmation, mbYes | mbNo,
                              std::string(AskKey) + std::string(Form.InUseKey), "", 0);
  // The delete run goes on after the question, so the busy cursor that was taken off for it is put
  // back.
  Context.Ui.SetBusyCursor(true);
  if (answer == mrYes) return true;
  // A box closed without an answer ends a marking's run; a single row ends
  // as if answered No.
  stop = answer != mrNo && MultiSelect;
  return false;
}

// Works through the rows one by one: question, load, lock, delete, follow-up, clear. A row refused
// with No is skipped and the run goes on; a failed load, lock or delete ends it, leaving the rows
// deleted so far deleted.
void TfrmReferenceList::spdDeleteClick() {
  TfrmRecList::spdDeleteClick();
  if (Cancelled || !CanChange()) return;
  TBusyCursor busy(Context.Ui);
  const std::string& user = Context.State.CurrentUser;
  int last = -1;
  // Ends the run without a refill: the shared record is cleared, and the grid keeps its rows as
  // they were.
  const auto endEarly = [this] { Rec->Record().Clear(); };
  // The row numbers are taken once, before the first delete. They stay right through the loop
  // because the grid is not refilled until it is over.
  for (const int row : RowsToProcess()) {
    Rec->SetID(RowID(row));
    bool stop = false;
    if (!MayDelete(row, stop)) {
      if (stop) return endEarly();
      // A skipped row counts as the last one handled, so the selection ends up near it.
      last = row;
      continue;
    }
    TSQLRecClass& record = Rec->Record();
    try {
      // False can come from the user record alone; the other records report a missing row by the
      // exception below.
      if (!Rec->Load()) return endEarly();
    } catch (const ERecNotFoundError& error) {
      Context.Ui.SetBusyCursor(false);
      ShowOkMessage(Context.Ui, Form.DeleteErrorHeading, error.what(), mkWarning);
      return endEarly();
    }
    // Without the lock there is nothing to unlock, so clearing the record is enough. From here on,
    // each failing path has to unlock before it leaves.
    if (!record.Lock(user)) return endEarly();
    // A delete forgets the record's key.
    const std::int32_t id = Rec->ID();
    try {
      if (!record.Delete(user, false)) {
        record.Unlock(user);
        return endEarly();
      }
    } catch (const ERecDeleteFailedError& error) {
      // Unlocked before the message, so the record is not held while the box waits for the user.
      record.Unlock(user);
      Context.Ui.SetBusyCursor(false);
      ShowOkMessage(Context.Ui, Form.DeleteErrorHeading, error.what(), mkWarning);
      return endEarly();
    }
    // Gets the ID saved before the delete, since the record no longer has it. It runs before the
    // clear and before the next row is handled.
    Deleted(id);
    record.Clear();
    last = row;
  }
  Rec->Record().Clear();
  Refill();
  // Keeps the current row near the last one handled. If row 4 of five rows (0 to 4) was deleted,
  // four remain and min(4, 3) picks row 3.
  if (!IsEmpty()) SetCurrentRow(std::min(last < 0 ? 0 : last, Model->Count() - 1));
}

// RestoreDeleted shows the window for this list's letter and refills the grid itself. Its result
// goes on to RestoreClosed whatever it is, so overrides test for OK.
void TfrmReferenceList::spdUndoClick() {
  TfrmRecList::spdUndoClick();
  if (!CanChange()) return;
  RestoreClosed(RestoreDeleted(Form.RestoreLetter));
}

// Printout() supplies the rows and their marks; the section titles and widths are added from the
// header as it stands now, so columns the user has resized print at their current widths.
void TfrmReferenceList::spdPrintClick() {
  TfrmRecList::spdPrintClick();
  TBusyCursor busy(Context.Ui);
  TListPrintout printout = Printout();
  for (int section = 0; section < hdrRecList->SectionCount(); ++section)
    printout.Sections.push_back({hdrRecList->Section(section).Text.toStdString(), hdrRecList->Section(section).Width});
  printout.HeaderWidth = hdrRecList->PrintWidth();
  Dialogs.PrintList(Form.ReportKey, printout);
}

// --- document types

TfrmDocTypes::TfrmDocTypes(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner)
    : TfrmReferenceList(ReferenceListForm("TfrmDocTypes"), dialogs, context, owner) {}

// The flags are reset before each opening, so a date update reported by an earlier form is not
// counted again. They are a member because RecordFormClosed reads them after the form has closed.
TModalResult TfrmDocTypes::OpenRecord() {
  Flags = {};
  return Dialogs.ReferenceRecord(Rec->Record(), Flags);
}

void TfrmDocTypes::RecordFormClosed(TModalResult result) {
  // Dates recomputed earlier while the list was open still count.
  if (result == mrOk && Flags.BoxDatesUpdated) BoxesChanged = true;
}

// Any restore that ends in OK counts as a change to the boxes, without checking whether a restored
// type was used in one.
void TfrmDocTypes::RestoreClosed(TModalResult result) {
  if (result == mrOk) BoxesChanged = true;
}

// For a deleted type 7 this looks up the boxes whose folders now carry -7. It can run just after
// the delete, because the negated IDs do not exist before it.
void TfrmDocTypes::Deleted(std::int32_t id) {
  // The delete marked the type's folders with the negated type ID.
  const std::vector<std::int32_t> boxes = ListBoxesWithDocType(Context, -id);
  if (boxes.empty()) return;
  // Qt's repaint() draws at once, where update() would wait for the event loop, so the window is
  // redrawn before the dates are recomputed.
  repaint();
  UpdateBoxDestroyDates(Context, boxes);
  BoxesChanged = true;
}

// --- label names

TfrmLabelNames::TfrmLabelNames(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner)
    : TfrmReferenceList(ReferenceListForm("TfrmLabelNames"), dialogs, context, owner) {
  spdImport = AddToolButton("spdImport", "&Import", spdNewRec, "Import");
  spdImport->setToolTip("Import Label Names");
  // For a user who may not change data this disables the button and returns null, so mnuImport
  // must be checked before use.
  mnuImport = AddChangeCommand(spdImport, "mnuImport", "&Import...", [this] { spdImportClick(); });
}

// The row is read before the wizard runs, because a refill can change the current row.
void TfrmLabelNames::spdImportClick() {
  if (!CanChange()) return;
  TBusyCursor busy(Context.Ui);
  const int row = CurrentRow();
  if (Dialogs.ImportWizard()) Refill();
  // Clamps the old row to the list as it is now: row 9 in a list of six becomes 5, and a negative
  // row becomes 0.
  if (!IsEmpty()) SetCurrentRow(std::min(std::max(row, 0), Model->Count() - 1));
}

// --- users

TfrmUsers::TfrmUsers(TFormDialogs& dialogs, const TDataContext& context, QWidget* owner)
    : TfrmReferenceList(ReferenceListForm("TfrmUsers"), dialogs, context, owner) {}

// Recounts the users with update access after each fill, which also replaces the count MayDelete
// has lowered. The comparison relies on the exact text FillUserGrid puts in column 1, so the two
// must change together, as must the test in MayDelete.
void TfrmUsers::Refill() {
  TfrmReferenceList::Refill();
  UpdateUserCount = 0;
  for (int row = 0; row < Model->Count(); ++row)
    if (Model->Cell(row, 1) == "Update Access") ++UpdateUserCount;
}

TModalResult TfrmUsers::OpenRecord() {
  TReferenceFormFlags flags;
  // Hands the form the count from the last refill.
  flags.UpdateUserCount = UpdateUserCount;
  return Dialogs.ReferenceRecord(Rec->Record(), flags);
}

// Replaces the base version rather than extending it: a missing row brings no message, and the
// grid is refilled whatever the form's result.
void TfrmUsers::spdRecClick(bool isNew, bool byDoubleClick) {
  if (!OpensRecord(isNew, byDoubleClick)) return;
  TBusyCursor busy(Context.Ui);
  auto& record = static_cast<TUserRecClass&>(Rec->Record());
  record.UserID = isNew || IsEmpty() ? 0 : RowID(CurrentRow());
  // A user deleted elsewhere opens with empty fields.
  if (record.UserID != 0) record.Load();
  WithRecordLocked(record, [&] {
    OpenRecord();
    Refill();
    // Must stay inside the locked work, as the record is cleared after it. An ID still at 0 has no
    // row to select.
    if (record.UserID > 0) SelectID(record.UserID);
  });
}

// Refuses to delete the last user with update access. It leaves stop alone, so after a refusal the
// run goes on with the next marked row.
bool TfrmUsers::MayDelete(int row, bool&) {
  if (Model->Cell(row, 1) == "Update Access") {
    if (UpdateUserCount < 2) {
      Context.Ui.SetBusyCursor(false);
      ShowOkMessage(Context.Ui, "Cartavelo User delete error",
                    MultiSelect ? "Cartavelo User " + Model->Cell(row, 0) +
                                      " cannot be deleted at this time.  You must have at least 1 user with Update "
                                      "Access."
                                : std::string("This Cartavelo User cannot be deleted at this time.  You must have at "
                                              "least 1 user with Update Access."),
                    mkInformation);
      Context.Ui.SetBusyCursor(true);
      return false;
    }
    // Lowered before the delete so that the next marked row is judged by what will remain. With
    // two such users both marked, the first passes and takes the count from 2 to 1, and the second
    // is refused.
    --UpdateUserCount;
  }
  return true;
}

// The three lists with subclasses must be tested before the loop: their names are in Forms() too,
// and the loop would build them as plain TfrmReferenceList windows without their extra steps.
std::unique_ptr<TfrmReferenceList> MakeReferenceList(std::string_view formName, TFormDialogs& dialogs,
                                                     const TDataContext& context, QWidget* owner) {
  if (formName == "TfrmDocTypes") return std::make_unique<TfrmDocTypes>(dialogs, context, owner);
  if (formName == "TfrmLabelNames") return std::make_unique<TfrmLabelNames>(dialogs, context, owner);
  if (formName == "TfrmUsers") return std::make_unique<TfrmUsers>(dialogs, context, owner);
  for (const TReferenceListForm& form : Forms())
    if (form.FormName == formName) return std::make_unique<TfrmReferenceList>(form, dialogs, context, owner);
  // Callers must check for null before they use the window.
  return nullptr;
}

}  // namespace cartavelo
