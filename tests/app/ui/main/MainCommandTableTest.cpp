// Every command of the main window's table, run through the program's own
// dialog factory: each opens what it stands for, and none answers that it
// is not available. The factory's forms are made for real; only the modal
// loop is answered in place (Cancel), and the window's seams for the
// platform's own dialogs are scripted.
#include <gtest/gtest.h>

#include <QDialog>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/app/AboutBox.h"
#include "app/ui/main/MainActions.h"
#include "engine/lib/DateTime.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo {
namespace {

using brisel::EncodeDate;

// The program's factory with the modal loop answered: each form shown is
// recorded by its object name and cancelled.
class TCancellingFactory : public TProgramDialogs {
 public:
  using TProgramDialogs::TProgramDialogs;

  int RunModal(QDialog& form) override {
    Shown.push_back(form.objectName().toStdString());
    if (const auto* about = dynamic_cast<const TAboutBox*>(&form)) AboutShowsBuild = about->ShowBuild;
    return QDialog::Rejected;
  }
  // The printout goes to the platform's printer; here it is only recorded.
  void PrintList(std::string_view reportKey, const TListPrintout&) override {
    Shown.push_back("PrintList " + std::string(reportKey));
  }

  std::vector<std::string> Shown;
  bool AboutShowsBuild = false;
};

class MainCommandTableTest : public testing_support::MainWindowTest {
 protected:
  MainCommandTableTest() : Factory(Ui) { AddUser("tester", "A"); }

  TfrmMain& OpenFactoryWindow() {
    Window = std::make_unique<TfrmMain>(*Module, *Deleted, Ui, &Factory);
    Window->PrinterSetupDialog = [](const std::string&) { return std::optional<std::string>(); };
    Window->OpenWebPage = [this](const std::string& url) { Factory.Shown.push_back("Web " + url); };
    Window->ShowOpeningScreen = [] { return TOpeningAnswer{TOpeningChoice::Exit, ""}; };
    // A printer is installed: the printing commands are offered.
    Window->Settings.PrinterMissing = false;
    Window->FirstActivation();
    Window->TimerTimer();
    return *Window;
  }
  // Selects the first row on which the command is enabled.
  void SelectRowFor(const char* command) {
    for (int row = 0; row < Window->Grid->Model->rowCount() && !Enabled(command); ++row) Window->Grid->SelectRow(row);
  }

  TCancellingFactory Factory;
};

TEST_F(MainCommandTableTest, EveryCommandOpensWhatItStandsFor) {
  SaveBox("A-1", "Taxes", 1, EncodeDate(2024, 1, 31), 0);
  CheckOut(SaveBox("A-2", "Leases", 2, EncodeDate(2024, 2, 1), 0));
  TStorageBoxRecClass gone(Context());
  gone.BoxID = SaveBox("A-3", "Old", 1, EncodeDate(2024, 2, 2), 0);
  gone.Load();
  ASSERT_TRUE(gone.Lock("tester"));
  ASSERT_TRUE(gone.Delete("tester", false));
  TfrmMain& window = OpenFactoryWindow();

  // The commands that end the window come last.
  std::vector<const TMainCommand*> commands;
  for (const TMainCommand& command : MainCommands())
    if (std::string_view(command.Name) != "mnuFileReturn" && std::string_view(command.Name) != "mnuFileExit")
      commands.push_back(&command);
  for (const char* last : {"mnuFileReturn", "mnuFileExit"})
    for (const TMainCommand& command : MainCommands())
      if (std::string_view(command.Name) == last) commands.push_back(&command);
  ASSERT_EQ(commands.size(), MainCommands().size());

  for (const TMainCommand* command : commands) {
    SCOPED_TRACE(command->Name);
    SelectRowFor(command->Name);
    const std::size_t messages = Ui.Messages.size();
    EXPECT_TRUE(window.RunCommand(command->Name));
    for (std::size_t i = messages; i < Ui.Messages.size(); ++i)
      EXPECT_NE(Ui.Messages[i].Heading, "Not available") << Ui.Messages[i].Text;
  }
  EXPECT_TRUE(Factory.AboutShowsBuild);
  for (const char* form : {"frmStorageBox",
                           "frmFolderSearch",
                           "PrintList StorageBoxList",
                           "frmUnDelete",
                           "frmDestroyFolders",
                           "frmCheckOutIn",
                           "frmExport",
                           "frmFolderWizard",
                           "frmFolders",
                           "frmLabelNames",
                           "frmPeriods",
                           "frmBoxLocations",
                           "frmDocTypes",
                           "frmLabelCategories",
                           "frmDocCategories",
                           "frmUsers",
                           "frmOutline",
                           "frmReportSelect",
                           "frmReportParameter",
                           "frmPrintBoxLabels",
                           "frmPrintFolderLabels",
                           "frmTips",
                           "AboutBox"})
    EXPECT_NE(std::find(Factory.Shown.begin(), Factory.Shown.end(), form), Factory.Shown.end()) << form;
}

}  // namespace
}  // namespace cartavelo
