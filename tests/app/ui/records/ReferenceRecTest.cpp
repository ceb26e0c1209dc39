// The reference record forms on records loaded and locked as their openers
// do: captions and help contexts of new and existing records, OK that saves
// only a change, the duplicate headings with the form staying open, the
// save question on closing, the document type's storage-box question and
// the dates it recomputes, the user form's rules on update access, the
// label name's categories, a read-only user's form, the required name and
// the column's bytes as the typing limit.
#include "app/ui/records/ReferenceRec.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/data/forms/FieldLimit.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/FormCaptions.h"
#include "tests/app/ui/lists/ListTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// Drives the record forms without their list windows: Opened builds a locked record for a form's
// name, Form builds the form over it, and a test then works the controls and reads the outcome
// from result(), Ui.Messages and the database. Ui.Answers holds the replies to the questions, and
// Script stands in for a record form opened from another. The forms in FormCases share one set of
// expectations; the user form's access rules are tested apart. A test adds its rows before Opened
// loads them and keeps the record alive longer than its form.
class ReferenceRecTest : public testing_support::ListTest {
 protected:
  // The record of a kind by its form's name, with id loaded and locked.
  std::unique_ptr<TSQLRecClass> Opened(std::string_view form, std::int32_t id) {
    // The form has to be one of the seven names handled below; with another, the record stays null
    // and Lock has no object to run on.
    std::unique_ptr<TSQLRecClass> record;
    if (form == "TfrmLabelCategoryRec") record = std::make_unique<TLabelCategoryRecClass>(Context());
    if (form == "TfrmDocCategoryRec") record = std::make_unique<TDocCategoryRecClass>(Context());
    if (form == "TfrmDocTypeRec") record = std::make_unique<TDocTypeRecClass>(Context());
    if (form == "TfrmPeriodRec") record = std::make_unique<TPeriodRecClass>(Context());
    if (form == "TfrmBoxLocationRec") record = std::make_unique<TBoxLocationRecClass>(Context());
    // Casting a null pointer gives null, so label names and users, not made yet at this point,
    // pass by. They keep their keys in LabelID and UserID and are made further down.
    if (auto* reference = dynamic_cast<TReferenceRecClass*>(record.get())) {
      reference->ID = id;
      reference->Load();
    }
    if (form == "TfrmLabelNameRec") {
      auto label = std::make_unique<TLabelNameRecClass>(Context());
      label->LabelID = id;
      label->Load();
      record = std::move(label);
    }
    if (form == "TfrmUserRec") {
      auto user = std::make_unique<TUserRecClass>(Context());
      user->UserID = id;
      // An id of 0 stands for a new record. The other kinds call Load with 0 as well; a new user
      // is left as constructed.
      if (id != 0) user->Load();
      record = std::move(user);
    }
    record->Lock("tester");
    return record;
  }
  std::unique_ptr<TfrmReferenceRec> Form(TSQLRecClass& record, int updateUsers = 1) {
    TReferenceFormFlags flags;
    flags.UpdateUserCount = updateUsers;
    auto form = MakeReferenceRecordForm(Script, record, flags);
    // Called directly, because most tests never show the form.
    form->FormActivate();
    return form;
  }
  // Row 1 of a kind is the one mostly edited, and row 2 supplies the name for a duplicate. No box
  // locations are added here: that case needs rows 1 and 2, the second named Attic, to be there
  // already. AddUser takes no ID, and the tests count on tester being user 1.
  void AddAll() {
    AddLabelCategory(1, "Vendors");
    AddLabelCategory(2, "Staff");
    AddLabel(1, "Acme");
    AddLabel(2, "Bolt");
    AddCategory(1, "Finance");
    AddCategory(2, "Legal");
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddDocType(2, "Receipts", 2, "Y", 1);
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    AddUser("tester", "A");
    AddUser("other", "A");
  }
  // Each statement names its column V, so one reader serves several tables. It asks the database
  // and not a record, and so shows what was saved rather than what a form holds.
  std::string StoredDesc(const char* sql) {
    auto query = Module->NewQuery(sql);
    query->Open();
    const std::string text = query->FieldByName("V")->AsString();
    query->Close();
    return text;
  }
};

// What the tests expect of one form. HelpNew goes with a record opened as id 0, HelpEdit with a
// stored one. OtherName has to match row 2 as stored, or there is no duplicate to refuse.
struct TFormCase {
  const char* Form;
  const char* Caption;
  const char* Edit;
  int Bytes;  // what the description's column holds
  std::int32_t HelpNew, HelpEdit;
  const char* OtherName;  // the description of row 2
  const char* DuplicateHeading;
  const char* SaveHeading;
  const char* SaveText;
  const char* StoredSql;  // reads row 1's description
};

// Headings and texts are compared whole, so new wording in a form has to be entered here too.
// Bytes is checked both as the validator's limit and as the length of an overlong name once saved.
const TFormCase FormCases[] = {
    {"TfrmLabelCategoryRec", "Label Name Category", "txtCategoryDesc", 30, 301000, 318000, "Staff",
     "Duplicate Label Name Category", "Save Label Name Category changes ?",
     "This Label Name Category record has been modified. Do you want to save your changes?",
     "select CategoryDesc as V from LabelCategory where LabelCategoryID = 1"},
    {"TfrmLabelNameRec", "Label Name", "txtLabelName", 50, 291000, 303000, "Bolt", "Duplicate Label Name",
     "Save Label Name changes ?", "This Label Name record has been modified. Do you want to save your changes?",
     "select LabelName as V from LabelName where LabelID = 1"},
    {"TfrmDocCategoryRec", "Document Category", "txtCategory", 30, 295000, 321000, "Legal",
     "Duplicate Document Category", "Save Document Category changes ?",
     "This Document Category record has been modified. Do you want to save your changes?",
     "select CategoryDesc as V from DocCategory where DocCategoryID = 1"},
    {"TfrmDocTypeRec", "Document Type", "txtTypeDesc", 30, 294000, 314000, "Receipts", "Duplicate Document Type",
     "Save Document Type changes ?", "This Document Type record has been modified. Do you want to save your changes?",
     "select TypeDesc as V from DocType where DocTypeID = 1"},
    {"TfrmPeriodRec", "Folder Period", "txtPeriodDesc", 20, 293000, 305000, "2024", "Duplicate Folder Periodr",
     "Save Folder Period changes ?", "This Folder Period record has been modified. Do you want to save your changes?",
     "select PeriodDesc as V from Period where PeriodID = 1"},
    {"TfrmBoxLocationRec", "Storage Box Location", "txtLocation", 50, 310000, 311000, "Attic", "Duplicate Box Location",
     "Save Box Location changes ?", "This Box Location record has been modified. Do you want to save your changes?",
     "select LocationDesc as V from Location where LocationID = 1"},
};

TEST_F(ReferenceRecTest, CaptionsHelpContextsAndEditsOfNewAndExistingRecords) {
  AddAll();
  for (const TFormCase& c : FormCases) {
    SCOPED_TRACE(c.Form);
    auto existing = Opened(c.Form, 1);
    auto form = Form(*existing);
    EXPECT_EQ(form->windowTitle().toStdString(), std::string("Edit ") + c.Caption);
    EXPECT_EQ(form->HelpContext, c.HelpEdit);
    EXPECT_EQ(form->txtDesc->objectName().toStdString(), c.Edit);
    const auto* limit = dynamic_cast<const TFieldSizeValidator*>(form->txtDesc->validator());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->Bytes(), c.Bytes);
    EXPECT_TRUE(form->cmdOK->isEnabled());
    auto fresh = Opened(c.Form, 0);
    auto blank = Form(*fresh);
    EXPECT_EQ(blank->windowTitle().toStdString(), std::string("New ") + c.Caption);
    EXPECT_EQ(blank->HelpContext, c.HelpNew);
    EXPECT_TRUE(blank->txtDesc->text().isEmpty());
  }
  auto user = Opened("TfrmUserRec", 1);
  auto form = Form(*user);
  EXPECT_EQ(form->windowTitle().toStdString(), "Edit Cartavelo User");
  EXPECT_EQ(form->HelpContext, 325000);
  EXPECT_EQ(form->txtDesc->text().toStdString(), "tester");
}

TEST_F(ReferenceRecTest, OkSavesOnlyAChangeAndADuplicateKeepsTheFormOpen) {
  AddAll();
  for (const TFormCase& c : FormCases) {
    SCOPED_TRACE(c.Form);
    const std::string before = StoredDesc(c.StoredSql);
    {
      auto record = Opened(c.Form, 1);
      auto form = Form(*record);
      form->cmdOKClick();
      // OK with nothing changed ends as a cancel does; Accepted is kept for a record that was
      // saved.
      EXPECT_EQ(form->result(), QDialog::Rejected);
    }
    {
      auto record = Opened(c.Form, 1);
      auto form = Form(*record);
      Ui.Messages.clear();
      form->txtDesc->setText(c.OtherName);
      form->cmdOKClick();
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, c.DuplicateHeading);
      EXPECT_TRUE(form->SuppressEnter);
      // Qt's Rejected is 0 as well: the value says that the form was not accepted, and the message
      // above says why.
      EXPECT_EQ(form->result(), 0);  // still open
      EXPECT_EQ(StoredDesc(c.StoredSql), before);
      // The user changes the text and saves.
      form->txtDesc->setText("Renamed");
      form->cmdOKClick();
      EXPECT_EQ(form->result(), QDialog::Accepted);
      EXPECT_EQ(StoredDesc(c.StoredSql), "Renamed");
    }
  }
}

TEST_F(ReferenceRecTest, ClosingAChangedExistingRecordAsksAndANewOrViewOnlyOneDoesNot) {
  AddAll();
  for (const TFormCase& c : FormCases) {
    SCOPED_TRACE(c.Form);
    // Row 2 is changed here, so that row 1 still holds 2023 for the last check of this test.
    auto record = Opened(c.Form, 2);
    auto form = Form(*record);
    form->txtDesc->setText("Changed");
    Ui.Messages.clear();
    // Cancel keeps the form open with its text. The second reject() on the same form asks again
    // and, answered Yes, saves and ends as Accepted.
    Ui.Answers = {mrCancel};
    form->reject();
    ASSERT_EQ(Ui.Messages.size(), 1u);
    EXPECT_EQ(Ui.Messages[0].Heading, c.SaveHeading);
    EXPECT_EQ(Ui.Messages[0].Text, c.SaveText);
    EXPECT_EQ(Ui.Messages[0].Buttons, mbYes | mbNo | mbCancel);
    EXPECT_EQ(form->result(), 0);
    Ui.Answers = {mrYes};
    form->reject();
    EXPECT_EQ(form->result(), QDialog::Accepted);
  }
  // A new record is dropped without a question; No closes without saving.
  auto fresh = Opened("TfrmPeriodRec", 0);
  auto form = Form(*fresh);
  form->txtDesc->setText("2030");
  Ui.Messages.clear();
  form->reject();
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(form->result(), QDialog::Rejected);
  auto period = Opened("TfrmPeriodRec", 1);
  auto edit = Form(*period);
  edit->txtDesc->setText("1999");
  Ui.Answers = {mrNo};
  edit->reject();
  EXPECT_EQ(edit->result(), QDialog::Rejected);
  EXPECT_EQ(StoredDesc("select PeriodDesc as V from Period where PeriodID = 1"), "2023");
}

TEST_F(ReferenceRecTest, ARetentionChangeRecomputesTheDatesOfExactlyTheBoxesNotDestroyed) {
  AddAll();
  AddLabel(5, "Acme 5");
  AddLabel(6, "Acme 6");
  AddLabel(7, "Acme 7");
  // Type 1 is kept for 7 years, so 1 January 2020 gives 2027. All three boxes start with that
  // date, and a box recomputed by mistake would show. The folders below put type 1 in the live and
  // the destroyed box, and type 2 in the other.
  const std::int32_t live = SaveBox("A-1", "Live", 1, EncodeDate(2020, 1, 1), EncodeDate(2027, 1, 1));
  const std::int32_t gone =
      SaveBox("A-2", "Gone", 1, EncodeDate(2020, 1, 1), EncodeDate(2027, 1, 1), EncodeDate(2021, 6, 1));
  const std::int32_t other = SaveBox("A-3", "Other", 1, EncodeDate(2020, 1, 1), EncodeDate(2027, 1, 1));
  SaveFolder("One", 1, 1, 1, {5}, live);
  SaveFolder("Two", 1, 1, 1, {6}, gone);
  SaveFolder("Three", 1, 2, 1, {7}, other);
  // Loads the box anew on each call, so the date is the stored one. ShreadDate is what the message
  // calls the Store Until date.
  const auto until = [&](std::int32_t id) {
    TStorageBoxRecClass box(Context());
    box.BoxID = id;
    box.Load();
    return box.ShreadDate;
  };
  auto record = Opened("TfrmDocTypeRec", 1);
  auto form = Form(*record);
  auto& type = static_cast<TfrmDocTypeRec&>(*form);
  EXPECT_EQ(type.txtPeriod->text().toStdString(), "7");
  EXPECT_TRUE(type.btnYears->isChecked());
  EXPECT_EQ(type.cboDocCat->currentText().toStdString(), "Finance");
  // From 7 years to 3: the live box moves to 1 January 2020 plus 3 years, which is 1 January 2023,
  // while the other two stay at 2027.
  type.txtPeriod->setText("3");
  Ui.Messages.clear();
  Ui.Answers = {mrYes};
  type.cmdOKClick();
  EXPECT_EQ(type.result(), QDialog::Accepted);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Update Storage Boxes ?");
  EXPECT_EQ(Ui.Messages[0].Text,
            "Storage Boxes containing documents of this type have already been created. Do you want to update the "
            "Store Until dates to reflect the new retention period for this document type?");
  EXPECT_TRUE(type.BoxDatesUpdated);
  EXPECT_EQ(until(live), EncodeDate(2023, 1, 1));
  EXPECT_EQ(until(gone), EncodeDate(2027, 1, 1));
  EXPECT_EQ(until(other), EncodeDate(2027, 1, 1));
  TReferenceFormFlags flags;
  ReadFlags(type, flags);
  EXPECT_TRUE(flags.BoxDatesUpdated);

  // Under the close question the heading is the record's.
  auto again = Opened("TfrmDocTypeRec", 1);
  auto closing = Form(*again);
  auto& second = static_cast<TfrmDocTypeRec&>(*closing);
  // The unit changes and the number stays, so 3 years become 3 months and the question about the
  // boxes is due again.
  second.btnMonths->click();
  Ui.Messages.clear();
  // Yes saves the record and No leaves the boxes alone: the form ends as Accepted while the live
  // box keeps its 2023 date.
  Ui.Answers = {mrYes, mrNo};
  second.reject();
  ASSERT_EQ(Ui.Messages.size(), 2u);
  EXPECT_EQ(Ui.Messages[1].Heading, "Update Storage Box records ?");
  EXPECT_FALSE(second.BoxDatesUpdated);
  EXPECT_EQ(second.result(), QDialog::Accepted);
  EXPECT_EQ(until(live), EncodeDate(2023, 1, 1));

  // A type whose folders lie in no live box saves without the question.
  auto receipts = Opened("TfrmDocTypeRec", 2);
  // This was the one live box with a folder of type 2; a destruction date takes it out of the
  // count.
  Execute("UPDATE Box SET DateShreaded = '2021-01-01' WHERE BoxID = " + std::to_string(other));
  auto third = Form(*receipts);
  static_cast<TfrmDocTypeRec&>(*third).txtPeriod->setText("1,200");
  Ui.Messages.clear();
  third->cmdOKClick();
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(static_cast<TDocTypeRecClass&>(*receipts).Retention, 1200);
  // "<No Document Category>" stores category 0.
  auto fourth = Opened("TfrmDocTypeRec", 2);
  auto form4 = Form(*fourth);
  auto& typeForm = static_cast<TfrmDocTypeRec&>(*form4);
  typeForm.cboDocCat->setCurrentIndex(0);
  // Qt emits activated for a user's choice and not for setCurrentIndex, so the test has to emit it
  // for the form to notice the new category.
  emit typeForm.cboDocCat->activated(0);
  typeForm.cmdOKClick();
  EXPECT_EQ(StoredDesc("select DocCategoryID as V from DocType where DocTypeID = 2"), "0");
}

TEST_F(ReferenceRecTest, TheOnlyUserWithUpdateAccessKeepsIt) {
  AddUser("tester", "A");
  AddUser("reader", "R");
  auto record = Opened("TfrmUserRec", 1);
  auto form = Form(*record, 1);
  auto& user = static_cast<TfrmUserRec&>(*form);
  EXPECT_TRUE(user.btnAdministrator->isChecked());
  // This button is the read-only choice, whatever its name: when the save is allowed further down,
  // R is stored.
  user.btnManager->click();
  user.cmdOKClick();
  EXPECT_EQ(user.result(), 0);
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User access update");
  EXPECT_EQ(Ui.Messages[0].Text,
            "This Cartavelo User cannot be changed to Read-Only access at this time. You must have at least 1 user "
            "with Update access.");
  EXPECT_EQ(StoredDesc("select UserAccess as V from Users where UserID = 1"), "A");
  // With two update users the switch is allowed; a new user may be read-only.
  auto second = Opened("TfrmUserRec", 1);
  // The Users table still holds a single user with A, but the form is told of two and lets the
  // switch through. It goes by the count it is given, so whoever opens it has to pass the right
  // one.
  auto allowed = Form(*second, 2);
  static_cast<TfrmUserRec&>(*allowed).btnManager->click();
  Ui.Messages.clear();
  allowed->cmdOKClick();
  EXPECT_TRUE(Ui.Messages.empty());
  EXPECT_EQ(allowed->result(), QDialog::Accepted);
  EXPECT_EQ(StoredDesc("select UserAccess as V from Users where UserID = 1"), "R");
  auto fresh = Opened("TfrmUserRec", 0);
  // A new user takes update access from nobody, so read-only is accepted although the count is 1.
  auto newForm = Form(*fresh, 1);
  EXPECT_EQ(newForm->windowTitle().toStdString(), "New Cartavelo User");
  Ui.Messages.clear();
  newForm->cmdOKClick();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Cartavelo User ID required");
  newForm->txtDesc->setText("newbie");
  static_cast<TfrmUserRec&>(*newForm).btnManager->click();
  newForm->cmdOKClick();
  EXPECT_EQ(newForm->result(), QDialog::Accepted);
  auto dup = Opened("TfrmUserRec", 0);
  auto dupForm = Form(*dup, 1);
  // The stored name is reader: the duplicate check ignores letter case.
  dupForm->txtDesc->setText("READER");
  Ui.Messages.clear();
  dupForm->cmdOKClick();
  ASSERT_EQ(Ui.Messages.size(), 1u);
  EXPECT_EQ(Ui.Messages[0].Heading, "Duplicate Cartavelo User");
}

TEST_F(ReferenceRecTest, ALabelNameListsActiveCategoriesAndKeepsAnInactiveOne) {
  AddLabelCategory(1, "Vendors");
  AddLabelCategory(2, "Old", false);
  AddLabel(1, "Acme");
  SetLabelCategory(1, 2);
  auto record = Opened("TfrmLabelNameRec", 1);
  auto form = Form(*record);
  auto& label = static_cast<TfrmLabelNameRec&>(*form);
  // The two entries are the one for no category and Vendors. The inactive Old is not listed
  // although the label has it, so nothing is selected.
  ASSERT_EQ(label.cboCategory->count(), 2);
  EXPECT_EQ(label.cboCategory->itemText(0).toStdString(), "<No Label Name Category>");
  EXPECT_EQ(label.cboCategory->currentIndex(), -1);
  // Changing the name makes OK save. The save must not take the empty selection for category 0,
  // which would lose the stored 2.
  label.txtDesc->setText("Acme Ltd");
  label.cmdOKClick();
  EXPECT_EQ(StoredDesc("select LabelCategoryID as V from LabelName where LabelID = 1"), "2");
  // A category made on the spot is added, selected and stored.
  auto again = Opened("TfrmLabelNameRec", 1);
  auto second = Form(*again);
  // Plays the category form that the button opens: it names and saves the record, and reports mrOk
  // only if the save succeeded. The cast holds because the button hands over a label category.
  Script.OnRecord = [](TSQLRecClass& category, TReferenceFormFlags&) {
    static_cast<TLabelCategoryRecClass&>(category).SetCategoryDesc("Made");
    return category.Save("tester") ? mrOk : mrCancel;
  };
  static_cast<TfrmLabelNameRec&>(*second).spdNewCategory->click();
  EXPECT_EQ(static_cast<TfrmLabelNameRec&>(*second).cboCategory->currentText().toStdString(), "Made");
  second->cmdOKClick();
  EXPECT_EQ(second->result(), QDialog::Accepted);
}

TEST_F(ReferenceRecTest, AReadOnlyUserViewsButCannotSaveOrMakeCategories) {
  AddAll();
  State.AccessRights = ReadOnlyAccessRights;
  for (const TFormCase& c : FormCases) {
    SCOPED_TRACE(c.Form);
    auto record = Opened(c.Form, 1);
    auto form = Form(*record);
    EXPECT_FALSE(form->cmdOK->isEnabled());
    // Setting the text from code works without update rights, so the record differs from the
    // stored one and only the rights keep the save question away.
    form->txtDesc->setText("Changed");
    Ui.Messages.clear();
    form->reject();
    EXPECT_TRUE(Ui.Messages.empty());
    EXPECT_EQ(form->result(), QDialog::Rejected);
  }
  auto label = Opened("TfrmLabelNameRec", 1);
  EXPECT_FALSE(static_cast<TfrmLabelNameRec&>(*Form(*label)).spdNewCategory->isEnabled());
  auto type = Opened("TfrmDocTypeRec", 1);
  EXPECT_FALSE(static_cast<TfrmDocTypeRec&>(*Form(*type)).spdDocCategory->isEnabled());
}

TEST_F(ReferenceRecTest, EnterInTheDescriptionStoresTheTypedTextAndSaves) {
  AddPeriod(1, "2023");
  auto record = Opened("TfrmPeriodRec", 1);
  auto form = Form(*record);
  form->show();
  form->txtDesc->setFocus();
  form->txtDesc->selectAll();
  QTest::keyClicks(form->txtDesc, "1999");
  // Return arrives while the edit still has the focus, so the typed text has to reach the record
  // without waiting for the edit to be left.
  QTest::keyClick(form->txtDesc, Qt::Key_Return);
  EXPECT_EQ(form->result(), QDialog::Accepted);
  EXPECT_EQ(StoredDesc("select PeriodDesc as V from Period where PeriodID = 1"), "1999");
}

TEST_F(ReferenceRecTest, NoCaptionIsCutAtTheDefaultFontOrOneThirtyPercentLarger) {
  AddAll();
  for (const char* name : {"TfrmLabelCategoryRec", "TfrmLabelNameRec", "TfrmDocCategoryRec", "TfrmDocTypeRec",
                           "TfrmPeriodRec", "TfrmBoxLocationRec", "TfrmUserRec"}) {
    // Each scale gets a form of its own, so no font or layout carries over. Comparing with an
    // empty list makes a failure print the cut captions.
    for (const double scale : {1.0, 1.3}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(scale));
      auto record = Opened(name, 1);
      auto form = Form(*record);
      EXPECT_EQ(testing_support::CutCaptionsAt(*form, scale), std::vector<std::string>{});
    }
  }
}

// The name typed over the existing one, then Enter, as a user does it.
void TypeOver(TfrmReferenceRec& form, const QString& text) {
  form.show();
  form.txtDesc->setFocus();
  form.txtDesc->selectAll();
  // Backspace deletes the selected text by itself, because an empty text sends no character that
  // would replace it.
  QTest::keyClick(form.txtDesc, Qt::Key_Backspace);
  // Each character travels as the text of a key event without a key code, so é is typed just as x
  // is. The loop goes by UTF-16 units, so a character made of two units would be split.
  for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, form.txtDesc, Qt::Key_unknown, QString(c), {});
  QTest::keyClick(form.txtDesc, Qt::Key_Return);
}

TEST_F(ReferenceRecTest, AClearedOrBlankNameIsRefusedAndTheFormStaysOpen) {
  AddAll();
  for (const TFormCase& c : FormCases) {
    for (const char* typed : {"", "   "}) {
      SCOPED_TRACE(std::string(c.Form) + " '" + typed + "'");
      // In the round with blanks this is already Named once, saved by the round before.
      const std::string before = StoredDesc(c.StoredSql);
      auto record = Opened(c.Form, 1);
      auto form = Form(*record);
      Ui.Messages.clear();
      TypeOver(*form, typed);
      ASSERT_EQ(Ui.Messages.size(), 1u);
      EXPECT_EQ(Ui.Messages[0].Heading, std::string(c.Caption) + " required");
      EXPECT_EQ(Ui.Messages[0].Text, std::string("Please enter the ") + c.Caption + ".");
      EXPECT_EQ(form->result(), 0);  // still open
      EXPECT_EQ(StoredDesc(c.StoredSql), before);
      // A name typed then saves.
      const std::string name = std::string("Named ") + (typed[0] == '\0' ? "once" : "again");
      // The two rounds need different names: typing Named once again would change nothing, and OK
      // without a change ends as Rejected.
      TypeOver(*form, QString::fromStdString(name));
      EXPECT_EQ(form->result(), QDialog::Accepted);
      EXPECT_EQ(StoredDesc(c.StoredSql), name);
    }
  }
}

TEST_F(ReferenceRecTest, ATypedNameKeepsToWhatItsColumnStoresSoTheSavedNameIsTheShownOne) {
  AddAll();
  // One byte and two bytes a character in UTF-8: the column's bytes bound
  // both, not its characters.
  for (const QString& letter : {QString("x"), QString::fromUtf8("\xc3\xa9")}) {
    for (const TFormCase& c : FormCases) {
      SCOPED_TRACE(std::string(c.Form) + " " + letter.toStdString());
      auto record = Opened(c.Form, 1);
      auto form = Form(*record);
      // 80 characters exceed the widest column, 50 bytes, with either letter, so the limit has to
      // stop the typing partway. The second letter also gives a different name, or the save would
      // be skipped as unchanged.
      TypeOver(*form, QString(80, letter[0]));
      const std::string shown = form->txtDesc->text().toStdString();
      // The limit is rounded down to whole characters: 30 bytes hold 30 of x or 15 of é. A limit
      // of 31 would still give 30 bytes of é, since half a character cannot be kept.
      EXPECT_EQ(static_cast<int>(shown.size()), c.Bytes - c.Bytes % letter.toUtf8().size());
      EXPECT_EQ(form->result(), QDialog::Accepted);
      EXPECT_EQ(StoredDesc(c.StoredSql), shown);
    }
  }
}

}  // namespace
}  // namespace cartavelo
