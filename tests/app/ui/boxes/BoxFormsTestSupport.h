// Test support for the storage box forms: the main window's fixture (the
// schema on a temporary folder, locations, users), reference rows of every
// list, a clock the test fixes, and a dialog factory whose forms of other
// folders (reference records, the folder form, printouts) and whose forms
// of this folder answer from the test.
//
//   class BoxFormTest : public testing_support::BoxFormsTest {};
//   Script.OnFolderFilter = [](TFolderFilterIDs& ids) { ids.PeriodID = 1; return true; };
//   TStorageBoxRecClass box(Context());
//   TfrmStorageBox form(Script, box);
//   Show(form);
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/data/AppState.h"
#include "app/data/TPeriod.h"
#include "app/ui/forms/BoxDialog.h"
#include "app/ui/widgets/QSCombo.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo::testing_support {

// Each hook is looked up when its form is asked for, so a test can replace one between two clicks.
// With no hook set, the forms of this folder fall back to TScriptedDialogs, while the folder
// filter, reference and folder forms answer as cancelled.
class TBoxFormsDialogs : public TScriptedDialogs {
 public:
  explicit TBoxFormsDialogs(TUiServices& ui) : TScriptedDialogs(ui) {}

  // A hook gets the caller's own record by reference, so what it sets or saves there is what the
  // caller goes on with. Its return value stands for the form's modal result.
  std::function<TModalResult(TStorageBoxRecClass&)> OnStorageBox;
  std::function<TModalResult(TStorageBoxRecClass&)> OnDestroyedBox;
  std::function<TModalResult(TStorageBoxRecClass&)> OnBoxDestroy;
  std::function<TModalResult(TStorageBoxAuditRecClass&, bool)> OnCheckOutIn;
  std::function<TModalResult(char)> OnUnDelete;
  std::function<bool(TFolderFilterIDs&)> OnFolderFilter;
  std::function<TModalResult(TSQLRecClass&)> OnReferenceRecord;
  std::function<TModalResult(TFolderRecClass&)> OnFolderRecord;

  TModalResult StorageBox(TStorageBoxRecClass& box) override {
    return OnStorageBox ? OnStorageBox(box) : TScriptedDialogs::StorageBox(box);
  }
  TModalResult DestroyedBox(TStorageBoxRecClass& box) override {
    return OnDestroyedBox ? OnDestroyedBox(box) : TScriptedDialogs::DestroyedBox(box);
  }
  TModalResult BoxDestroy(TStorageBoxRecClass& box) override {
    return OnBoxDestroy ? OnBoxDestroy(box) : TScriptedDialogs::BoxDestroy(box);
  }
  TModalResult CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool checkIn) override {
    return OnCheckOutIn ? OnCheckOutIn(checkOut, checkIn) : TScriptedDialogs::CheckOutIn(checkOut, checkIn);
  }
  TModalResult UnDelete(char kind) override { return OnUnDelete ? OnUnDelete(kind) : TScriptedDialogs::UnDelete(kind); }
  bool FolderFilter(TFolderFilterIDs& ids) override {
    // Recorded before the hook is asked, so the call shows in Calls even when nothing answers it.
    // Without a hook the answer is false and ids stays as it came.
    Calls.push_back("FolderFilter");
    return OnFolderFilter ? OnFolderFilter(ids) : false;
  }
  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags&) override {
    Calls.push_back("ReferenceRecord " + record.DisplayName);
    return OnReferenceRecord ? OnReferenceRecord(record) : mrCancel;
  }
  TModalResult FolderRecord(TFolderRecClass& folder) override {
    // The ID is read before the hook runs: a new folder is recorded as "FolderRecord 0" even if
    // the hook then saves it.
    Calls.push_back("FolderRecord " + std::to_string(folder.FolderID));
    return OnFolderRecord ? OnFolderRecord(folder) : mrCancel;
  }
  void PrintList(std::string_view reportKey, const TListPrintout& printout) override {
    Calls.push_back("PrintList " + std::string(reportKey));
    // Keeps a copy, so a test can look at the printout after the command that made it has
    // returned.
    Printouts.push_back(printout);
  }

  std::vector<TListPrintout> Printouts;
};

class BoxFormsTest : public MainWindowTest {
 protected:
  // Noon of 2024-01-31 (UTC) is that day in every time zone the tests meet
  // within ten hours of it.
  BoxFormsTest() : Clock(brisel::EncodeDate(2024, 1, 31) + 0.5), Script(Ui) {
    // Tests that start another process bind the context again afterwards, before they open the
    // window.
    Script.BindContext(Context());
    // Full editing is the starting point; a test of restricted rights changes State.AccessRights
    // before it builds the form.
    State.AccessRights = UpdateAccessRights;
    AddUser("tester", "A");
  }
  // The window holds a pointer to Script, and Script is destroyed before the base class's members.
  // The window therefore has to go first, while its dialog factory still exists.
  ~BoxFormsTest() override { Window.reset(); }

  static brisel::TDateTime Today() { return brisel::LocalToday(); }

  // The main window over the test's factory, past its start-up tick, with a
  // printer.
  TfrmMain& OpenBoxWindow() {
    // Passing Script sends the forms that the window's commands open to the test's hooks, so a
    // hook must be set before the command runs.
    Window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &Script);
    Window->Settings.PrinterMissing = false;
    Window->FirstActivation();
    // The tick is run by hand, so no test waits for a real timer.
    Window->TimerTimer();
    return *Window;
  }

  static void Show(QWidget& form) {
    // The events waiting after show() are handled here, so that the form is laid out before a test
    // clicks on it or moves the focus.
    form.show();
    QApplication::processEvents();
  }
  static void Click(QAbstractButton* button) {
    // A click on a disabled button would do nothing and fail only at some later check; this names
    // the button at once. The assertion leaves only this helper, and the test itself goes on.
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }
  static std::vector<std::string> Texts(const QListWidget& list) {
    std::vector<std::string> texts;
    for (int row = 0; row < list.count(); ++row) texts.push_back(list.item(row)->text().toStdString());
    return texts;
  }
  static std::vector<std::string> Texts(const QComboBox& combo) {
    std::vector<std::string> texts;
    for (int row = 0; row < combo.count(); ++row) texts.push_back(combo.itemText(row).toStdString());
    return texts;
  }
  static void SelectTexts(QListWidget& list, const std::vector<std::string>& texts) {
    // Starts from nothing selected, so exactly the given texts end up selected. Each must match
    // one row in full; a missing or doubled text ends the helper with the earlier ones already
    // selected.
    list.clearSelection();
    for (const std::string& text : texts) {
      const auto found = list.findItems(QString::fromStdString(text), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1) << text;
      found.front()->setSelected(true);
    }
  }
  // Headings come in the order the messages were shown and pile up until the test clears
  // Ui.Messages.
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const auto& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }

  void AddLabelCategory(std::int32_t id, std::string_view desc) {
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (" + std::to_string(id) +
            ", " + Quoted(desc) + ", 'Y')");
  }
  // With active false the row is stored with 'N', which gives a test a label that is switched off.
  void AddLabelIn(std::int32_t id, std::string_view name, std::int32_t categoryID, bool active = true) {
    Execute("INSERT INTO LabelName (LabelID, LabelName, LabelCategoryID, ActiveFlag) VALUES (" + std::to_string(id) +
            ", " + Quoted(name) + ", " + std::to_string(categoryID) + ", " + (active ? "'Y'" : "'N'") + ")");
  }

  // A date is a whole number of days and the time its fraction, so the 0.5 added in the
  // constructor is noon.
  brisel::TTestClock Clock;
  TBoxFormsDialogs Script;
};

}  // namespace cartavelo::testing_support
