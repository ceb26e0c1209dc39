// Every form the program's dialog factory opens, shown for real: it opens
// with the focus in the first field a user fills, and Tab goes through its
// controls as the screen reads, top to bottom and, along a row, left to
// right. The modal loop is answered in place (the form is shown, looked at
// and cancelled).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QTest>
#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "app/data/TBoxLocation.h"
#include "app/data/TDocCategory.h"
#include "app/data/TDocType.h"
#include "app/data/TFolder.h"
#include "app/data/TLabelCategory.h"
#include "app/data/TLabelName.h"
#include "app/data/TPeriod.h"
#include "app/data/TQ3VUser.h"
#include "app/data/TStorageBox.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/ui/main/MainActions.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// What a form showed: the control that had the focus, and the controls Tab
// reached from there, in order, until it came round again.
struct TFocusWalk {
  std::string Focus;
  std::vector<std::string> Names;
  std::vector<std::string> OutOfOrder;
  std::vector<std::string> NotReached;
  bool ClosedByEscape = false;
};

std::string NameOf(const QWidget* widget) {
  if (widget == nullptr) return "(none)";
  return widget->objectName().isEmpty() ? widget->metaObject()->className() : widget->objectName().toStdString();
}

// b stands before a on the screen: wholly above it, or in the same row (the
// middle of each within the other's height) and wholly to its left.
bool StandsBefore(const QWidget& b, const QWidget& a) {
  const QRect ra(a.mapTo(a.window(), QPoint(0, 0)), a.size());
  const QRect rb(b.mapTo(b.window(), QPoint(0, 0)), b.size());
  if (rb.bottom() < ra.top()) return true;
  const auto within = [](int y, const QRect& r) { return y >= r.top() && y <= r.bottom(); };
  const bool sameRow = within(ra.center().y(), rb) && within(rb.center().y(), ra);
  return sameRow && rb.right() < ra.left();
}

// The controls a user can Tab to: shown, enabled, taking Tab, and no part
// of another control (an item view's or a combo box's own parts).
std::vector<QWidget*> TabbableControls(QDialog& form) {
  std::vector<QWidget*> controls;
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&form) || !widget->isEnabled() || (widget->focusPolicy() & Qt::TabFocus) == 0 ||
        widget->focusProxy() != nullptr)
      continue;
    bool part = false;
    for (QWidget* up = widget->parentWidget(); up != &form && up != nullptr; up = up->parentWidget())
      part = part || qobject_cast<QAbstractItemView*>(up) != nullptr || qobject_cast<QComboBox*>(up) != nullptr ||
             qobject_cast<QAbstractSpinBox*>(up) != nullptr;
    if (!part) controls.push_back(widget);
  }
  return controls;
}

TFocusWalk Walk(QDialog& form) {
  TFocusWalk walk;
  form.show();
  form.activateWindow();
  if (!QTest::qWaitForWindowActive(&form)) return walk;
  QWidget* start = QApplication::focusWidget();
  walk.Focus = NameOf(start);
  // Round the whole chain back to where it began. Within one group of
  // controls Tab never goes back up or leftwards, but once: from the last
  // control to the first.
  std::vector<QWidget*> reached;
  std::vector<std::string> backwards;
  for (QWidget* at = start; at != nullptr && reached.size() < 100;) {
    reached.push_back(at);
    walk.Names.push_back(NameOf(at));
    QTest::keyClick(at, Qt::Key_Tab);
    QWidget* next = QApplication::focusWidget();
    if (next == nullptr || next->window() != &form || (next == at && at != start)) {
      walk.OutOfOrder.push_back("Tab stays in " + NameOf(at));
      break;
    }
    if (next->parentWidget() == at->parentWidget() && StandsBefore(*next, *at))
      backwards.push_back(NameOf(at) + " -> " + NameOf(next));
    if (next == start) break;
    at = next;
  }
  if (backwards.size() > 1) walk.OutOfOrder.insert(walk.OutOfOrder.end(), backwards.begin(), backwards.end());
  for (QWidget* control : TabbableControls(form))
    if (std::find(reached.begin(), reached.end(), control) == reached.end()) walk.NotReached.push_back(NameOf(control));
  // Escape from the first field closes the form, as its Cancel or Close
  // does.
  if (start != nullptr && start->isVisible()) {
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Escape);
    walk.ClosedByEscape = !form.isVisible();
  }
  form.hide();
  return walk;
}

// The program's factory with the modal loop answered: each form is walked
// and cancelled.
class TWalkingFactory : public TProgramDialogs {
 public:
  using TProgramDialogs::TProgramDialogs;

  int RunModal(QDialog& form) override {
    Walks[form.objectName().toStdString()] = Walk(form);
    return QDialog::Rejected;
  }
  void PrintList(std::string_view, const TListPrintout&) override {}

  std::map<std::string, TFocusWalk> Walks;
};

class FormFocusTest : public testing_support::MainWindowTest {
 protected:
  FormFocusTest() : Factory(Ui) {
    AddUser("tester", "A");
    Factory.BindContext(Context());
  }
  TWalkingFactory Factory;
};

TEST_F(FormFocusTest, EveryFormOpensInItsFirstFieldAndTabsAsTheScreenReads) {
  const auto box = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), 0);
  auto window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &Factory);
  window->PrinterSetupDialog = [](const std::string&) { return std::optional<std::string>(); };
  window->OpenWebPage = [](const std::string&) {};
  window->ShowOpeningScreen = [] { return TOpeningAnswer{TOpeningChoice::Exit, ""}; };
  window->Settings.PrinterMissing = false;
  window->FirstActivation();
  window->TimerTimer();
  for (const TMainCommand& command : MainCommands()) {
    const std::string_view name = command.Name;
    if (name == "mnuFileReturn" || name == "mnuFileExit") continue;
    window->RunCommand(command.Name);
  }
  {
    TStorageBoxAuditRecClass loan(Context());
    loan.BoxID = box;
    Factory.CheckOutIn(loan, false);
  }
  {
    TFolderRecClass folder(Context());
    Factory.FolderRecord(folder);
  }
  {
    // A new record of every reference list.
    TLabelNameRecClass label(Context());
    TLabelCategoryRecClass labelCategory(Context());
    TDocTypeRecClass docType(Context());
    TDocCategoryRecClass docCategory(Context());
    TPeriodRecClass period(Context());
    TBoxLocationRecClass location(Context());
    TUserRecClass user(Context());
    for (TSQLRecClass* record : std::initializer_list<TSQLRecClass*>{&label, &labelCategory, &docType, &docCategory,
                                                                     &period, &location, &user}) {
      TReferenceFormFlags flags;
      Factory.ReferenceRecord(*record, flags);
    }
  }
  {
    TStorageBoxRecClass stored(Context());
    stored.BoxID = box;
    stored.Load();
    ASSERT_TRUE(stored.Lock("tester"));
    Factory.BoxDestroy(stored);
    stored.Unlock("tester");
  }
  TFolderFilterIDs ids;
  Factory.FolderFilter(ids);
  std::vector<TNameSelectEntry> names;
  Factory.NameSelect(0, names);
  Factory.BatchFolders();
  Factory.ImportWizard();

  // The first field a user fills: the box number of a new box (not the list
  // of folders beside it), the recipient of a check-out and who destroyed a
  // box (their dates come filled in with today), the name of a new record.
  const std::map<std::string, std::string> firstFields = {
      {"frmBoxDestroy", "txtDestroyedBy"},
      {"frmBatchFolders", "cboCategory"},
      {"frmFolderFilter", "cboPeriod"},
      {"frmNameSelect", "cboCategory"},
      {"frmImport", "chkSkip"},
      {"frmBoxLocationRec", "txtLocation"},
      {"frmDocCategoryRec", "txtCategory"},
      {"frmDocTypeRec", "txtTypeDesc"},
      {"frmLabelCategoryRec", "txtCategoryDesc"},
      {"frmPeriodRec", "txtPeriodDesc"},
      {"frmUserRec", "txtUserID"},
      {"frmStorageBox", "txtBoxNum"},
      {"frmCheckOutIn", "txtCheckedOutTo"},
      {"frmLabelNameRec", "txtLabelName"},
      {"frmFolderRec", "lstLabelNames"},
      {"frmFolderSearch", "cboPeriod"},
      {"frmReportParameter", "txtFromDate"},
      {"frmPrintBoxLabels", "lstSource"},
      {"frmPrintFolderLabels", "lstSource"},
      {"frmReportSelect", "lstSource"},
      {"frmExport", "chkSkip"},
      {"frmFolderWizard", "chkSkip"},
      {"frmTips", "chkShowTips"},
      {"frmDestroyFolders", "chkAskAgain"},
      {"AboutBox", "cmdOK"},
  };
  for (const auto& [form, field] : firstFields) {
    SCOPED_TRACE(form);
    ASSERT_TRUE(Factory.Walks.contains(form));
    EXPECT_EQ(Factory.Walks.at(form).Focus, field);
  }
  EXPECT_GE(Factory.Walks.size(), 20u);
  for (const auto& [form, walk] : Factory.Walks) {
    SCOPED_TRACE(form);
    std::string order;
    for (const std::string& name : walk.Names) order += name + " ";
    EXPECT_EQ(walk.OutOfOrder, std::vector<std::string>{}) << order;
    EXPECT_EQ(walk.NotReached, std::vector<std::string>{}) << order;
    EXPECT_TRUE(walk.ClosedByEscape) << "Escape in " << walk.Focus;
  }
  // A new box: its number, what it holds and who made it, then its dates.
  const std::vector<std::string>& boxOrder = Factory.Walks.at("frmStorageBox").Names;
  ASSERT_GE(boxOrder.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(boxOrder.begin(), boxOrder.begin() + 4),
            (std::vector<std::string>{"txtBoxNum", "txtDescription", "txtCreatedBy", "txtCreateDate"}));
}

}  // namespace
}  // namespace cartavelo
