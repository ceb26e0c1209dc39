// Test support for the main window: the schema on the test's data folder
// with every table open, boxes with locations, check-outs and destroy
// dates, users with their access, and forms that answer from a script and
// record what they were opened on.
//
//   class DeleteTest : public MainWindowTest {};
//   AddUser("tester", "A");
//   const auto id = SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), 0);
//   auto& window = OpenWindow();           // registered and started
//   window.RunCommand("spdDelete");
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QDialog>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/TLabelName.h"
#include "app/data/TStorageBox.h"
#include "app/data/TStorageBoxAudit.h"
#include "app/ui/boxes/BoxGrid.h"
#include "app/ui/main/MainWindow.h"
#include "app/ui/main/ProgramDialogs.h"
#include "app/ui/models/GridModel.h"
#include "engine/components/BriselSession.h"
#include "platform/registry/Registry.h"
#include "tests/app/data/FolderTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo::testing_support {

class TScriptedDialogs : public TProgramDialogs {
 public:
  explicit TScriptedDialogs(TUiServices& ui) : TProgramDialogs(ui) {}

  TModalResult StorageBox(TStorageBoxRecClass& box) override { return Opened("StorageBox", box.BoxID); }
  TModalResult DestroyedBox(TStorageBoxRecClass& box) override { return Opened("DestroyedBox", box.BoxID); }
  TModalResult BoxDestroy(TStorageBoxRecClass& box) override { return Opened("BoxDestroy", box.BoxID); }
  TDestroyFoldersAnswer DestroyFolders(std::string_view message, std::string_view, bool withCancel) override {
    Calls.push_back(std::string("DestroyFolders ") + (withCancel ? "with Cancel: " : ": ") + std::string(message));
    if (FolderAnswers.empty()) return {mrCancel, true};
    const TDestroyFoldersAnswer answer = FolderAnswers.front();
    FolderAnswers.pop_front();
    return answer;
  }
  TModalResult CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool checkIn) override {
    Calls.push_back(std::string(checkIn ? "CheckIn " : "CheckOut ") + std::to_string(checkOut.BoxID) + " control " +
                    std::to_string(checkOut.ControlID));
    return Next();
  }
  TModalResult UnDelete(char kind) override { return Opened("UnDelete", kind); }
  // The forms that only open are shown and cancelled here.
  int RunModal(QDialog& form) override {
    Calls.push_back("Form " + form.objectName().toStdString());
    return QDialog::Rejected;
  }

  void PrintList(std::string_view reportKey, const TListPrintout& printout) override {
    Calls.push_back("PrintList " + std::string(reportKey));
    Printouts.push_back(printout);
  }

  bool CanPrint() override { return PrinterInstalled; }

  bool Tips(const TDataContext&) override {
    Calls.push_back("Tips");
    if (OnTips) OnTips();
    return TipsStayOn;
  }

  bool Options(const TDataContext&, TInterfaceSettings& settings) override {
    Calls.push_back("Options");
    if (!OptionsAnswer) return false;
    settings = *OptionsAnswer;
    return true;
  }

  std::vector<std::string> Calls;
  std::vector<TListPrintout> Printouts;
  std::optional<TInterfaceSettings> OptionsAnswer;
  std::deque<TModalResult> Answers;
  bool TipsStayOn = true;
  // Runs while the tip shows.
  std::function<void()> OnTips;
  bool PrinterInstalled = true;
  std::deque<TDestroyFoldersAnswer> FolderAnswers;

 private:
  TModalResult Opened(const char* form, std::int32_t id) {
    Calls.push_back(std::string(form) + " " + std::to_string(id));
    return Next();
  }
  TModalResult Next() {
    if (Answers.empty()) return mrCancel;
    const TModalResult answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
};

class MainWindowTest : public FolderTablesTest {
 protected:
  MainWindowTest() : Dialogs(Ui) {
    State.ProgramDateFormat = "mm/dd/yyyy";
    OpenTables(*Module, amShared);
    Module->TablesOpen = true;
    AddLocation(1, "Basement");
    AddLocation(2, "Attic");
    // No tip window at the start unless a test asks for one.
    brisel::TRegistry settings;
    if (settings.OpenKey("\\Software\\Quillan\\Cartavelo\\Initialization", true)) settings.WriteString("ShowTips", "1");
  }
  ~MainWindowTest() override { Window.reset(); }

  void AddUser(std::string_view name, std::string_view access) {
    Execute("INSERT INTO Users (UserID, UserName, UserAccess) VALUES (" + std::to_string(++LastUserID) + ", " +
            Quoted(name) + ", " + Quoted(access) + ")");
  }
  std::int32_t SaveBox(std::string_view number, std::string_view desc, std::int32_t locationID,
                       brisel::TDateTime created, brisel::TDateTime until, brisel::TDateTime destroyed = 0) {
    TStorageBoxRecClass box(Context());
    box.SetBoxNum(number);
    box.SetBoxDesc(desc);
    box.SetLocationID(locationID);
    box.SetCreateDate(created);
    box.SetShreadDate(until);
    box.SetDateShreaded(destroyed);
    EXPECT_TRUE(box.Save("tester"));
    return box.BoxID;
  }
  // An open check-out of the box; its ControlID.
  std::int32_t CheckOut(std::int32_t boxID) {
    TStorageBoxAuditRecClass audit(Context());
    audit.SetBoxID(boxID);
    audit.SetCheckOutDate(brisel::EncodeDate(2024, 3, 1));
    audit.SetCheckedOutTo("Ann");
    EXPECT_TRUE(audit.Save("tester"));
    return audit.ControlID;
  }
  std::vector<std::string> BoxNumbers() {
    std::vector<std::string> numbers;
    for (const TGridRow& row : FillStorageBoxGrid(Context()).Rows) numbers.push_back(row.Cells[0]);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }

  // The window, registered and, unless told otherwise, past its start-up
  // tick; with a printer unless PrinterMissing says otherwise.
  TfrmMain& OpenWindow(bool tick = true) {
    Window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &Dialogs);
    Window->Settings.PrinterMissing = PrinterMissing;
    Window->FirstActivation();
    if (tick) Window->TimerTimer();
    return *Window;
  }
  std::vector<std::string> GridColumn(int column) const {
    std::vector<std::string> cells;
    for (int row = 0; row < Window->Grid->Model->rowCount(); ++row)
      cells.push_back(Window->Grid->Model->Cell(row, column));
    return cells;
  }
  bool Enabled(const char* action) const { return Window->Action(action)->isEnabled(); }

  // Another process on the data folder, started with this process holding
  // nothing of it; the modules open again afterwards as the fixture made
  // them. The step runs in the child, which holds what it took until
  // released.
  std::unique_ptr<brisel::testing_support::THeldChild> StartOtherProcess(const std::function<bool()>& step) {
    Window.reset();
    ReleaseWorkstationSlot(*Module);
    CloseModules();
    brisel::DefaultSession().SetActive(false);
    auto child = std::make_unique<brisel::testing_support::THeldChild>(step);
    OpenModule();
    OpenTables(*Module, amShared);
    Module->TablesOpen = true;
    Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
    return child;
  }
  // The data module of another copy of the program on the folder, for a
  // child: it ends with the process.
  TAppDBDataMod& OpenAsAnotherCopy() {
    auto* state = new TApplicationState;
    state->CurrentUser = "other";
    auto* ui = new TScriptedUiServices;
    auto* module = new TAppDBDataMod(*state, *ui);
    module->CartaveloDB->SetDirectory(DataFolder);
    OpenTables(*module, amShared);
    return *module;
  }

  TScriptedDialogs Dialogs;
  bool PrinterMissing = false;
  std::unique_ptr<TfrmMain> Window;
  std::int32_t LastUserID = 0;
};

}  // namespace cartavelo::testing_support
