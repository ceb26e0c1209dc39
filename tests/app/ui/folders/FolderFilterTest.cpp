// The folder filter and the label-name selection: the criteria seeded and
// read back (a deleted row reads as no restriction, inactive rows can be
// chosen), Enter anywhere confirms, and through the dialog factory the
// answers reach the opener; the label names left out stay out across a
// category switch, Cancel answers an empty list, and the lists of modes 1
// and 2 print and save one line per name.
#include "app/ui/folders/FolderFilter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ui/labels/SelectName.h"
#include "platform/registry/Registry.h"
#include "tests/app/ui/boxes/BoxFormsTestSupport.h"
#include "tests/support/FileContents.h"

namespace cartavelo {
namespace {

// Drives the folder filter and the label-name selection as real widgets, against rows that each
// fixture's constructor inserts. Google Test builds a new fixture for every test, so a row that
// one test deletes is there again for the next. The filter is exercised through its ID setters and
// getters. The selection uses one vector, Names, in both directions: it is filled before the
// dialog is shown, with the names to leave out or to list, and read again after closing.
class FolderFilterTest : public testing_support::BoxFormsTest {
 protected:
  FolderFilterTest() {
    AddPeriod(1, "2023");
    AddPeriod(2, "2024");
    // Period 1 is made inactive after its insertion, so the tests can tell whether the period list
    // skips inactive rows. It must not: 2023 is expected among the texts.
    Execute("UPDATE Period SET ActiveFlag = 'N' WHERE PeriodID = 1");
    AddCategory(1, "Finance");
    AddCategory(2, "Staff");
    // The type IDs run against the alphabet: Invoices has ID 1 and Contracts ID 2, while the combo
    // box lists Contracts first. Code that mixed up list position and row ID would fail here.
    AddDocType(1, "Invoices", 7, "Y", 1);
    AddDocType(2, "Contracts", 10, "Y", 2);
  }
};

TEST_F(FolderFilterTest, EveryRowIsOfferedAfterItsAllEntryAndTheIDsGoRoundTrip) {
  TfrmFolderFilter filter(Script.Context());
  EXPECT_EQ(filter.windowTitle(), "Filter Folders By");
  EXPECT_EQ(filter.HelpContext, 277000);
  EXPECT_EQ(Texts(*filter.cboPeriod), (std::vector<std::string>{"<All Folder Periods>", "2023", "2024"}));
  EXPECT_EQ(Texts(*filter.cboDocType), (std::vector<std::string>{"<All Document Types>", "Contracts", "Invoices"}));
  EXPECT_EQ(Texts(*filter.cboDocCategory), (std::vector<std::string>{"<All Document Categories>", "Finance", "Staff"}));
  struct TCase {
    // The first three values are handed to the setters; the three below are what the getters must
    // answer afterwards.
    std::int32_t Period, Type, Category;
    std::int32_t ReadPeriod, ReadType, ReadCategory;
  };
  const TCase cases[] = {
      {0, 0, 0, 0, 0, 0},
      {1, 2, 1, 1, 2, 1},  // the inactive period 1 can be chosen
      {2, 1, 2, 2, 1, 2},
      {-5, 0, 99, 0, 0, 0},  // 99 is no row: no restriction
  };
  // One dialog runs through all the cases, so each case also has to replace what the former one
  // chose. In the last case the category still stands at 2 when 99 is set, and it must read 0, not
  // 2.
  for (const TCase& c : cases) {
    filter.SetPeriodID(c.Period);
    filter.SetDocTypeID(c.Type);
    filter.SetDocCategoryID(c.Category);
    EXPECT_EQ(filter.GetPeriodID(), c.ReadPeriod);
    EXPECT_EQ(filter.GetDocTypeID(), c.ReadType);
    EXPECT_EQ(filter.GetDocCategoryID(), c.ReadCategory);
  }
}

TEST_F(FolderFilterTest, APeriodDeletedMeanwhileShowsAllPeriods) {
  // Built before the row is deleted on purpose. The lists are filled on construction, so 2024 is
  // already among the entries, and a setter that only searched the combo box would still find it.
  TfrmFolderFilter filter(Script.Context());
  TPeriodRecClass period(Context());
  period.SetPeriodID(2);
  period.Load();
  // Asserted, not just expected: with the row still present, the checks below would say nothing
  // about a deleted period.
  ASSERT_TRUE(period.Lock("tester"));
  ASSERT_TRUE(period.Delete("tester", false));
  filter.SetPeriodID(2);
  EXPECT_EQ(filter.cboPeriod->currentText(), "<All Folder Periods>");
  EXPECT_EQ(filter.GetPeriodID(), 0);
}

TEST_F(FolderFilterTest, EnterAnywhereConfirmsAndCancelAnswersFalse) {
  {
    TfrmFolderFilter filter(Script.Context());
    Show(filter);
    // Index 0 is the entry for all types and the rows follow by name, so index 1 is Contracts,
    // whose ID 2 is read back below.
    filter.cboDocType->setCurrentIndex(1);
    filter.cboDocType->setFocus();
    // The key goes to the combo box and not to the OK button, which shows that Enter confirms from
    // a field too.
    QTest::keyClick(filter.cboDocType, Qt::Key_Return);
    EXPECT_EQ(filter.ModalResult, mrOk);
    EXPECT_FALSE(filter.isVisible());
    // Openers read the choice after the dialog has closed, so the getters must still answer while
    // it is hidden.
    EXPECT_EQ(filter.GetDocTypeID(), 2);
  }
  {
    TfrmFolderFilter filter(Script.Context());
    Show(filter);
    Click(filter.cmdCancel);
    EXPECT_EQ(filter.ModalResult, mrCancel);
    EXPECT_FALSE(filter.isVisible());
  }
}

// Four active names in two categories, and one inactive name, Old, in category 2. Tests that list
// category 2 or all categories would show Old if the active flag were ignored.
class NameSelectTest : public testing_support::BoxFormsTest {
 protected:
  NameSelectTest() {
    AddLabelCategory(1, "Customers");
    AddLabelCategory(2, "Vendors");
    AddLabelIn(1, "Acme", 1);
    AddLabelIn(2, "Bolt", 1);
    AddLabelIn(3, "Cord", 2);
    AddLabelIn(4, "Dune", 2);
    AddLabelIn(5, "Old", 2, false);
  }
};

TEST_F(NameSelectTest, NamesLeftOutStayOutAcrossACategorySwitchAndOKHandsBackTheChosen) {
  TfrmNameSelect select(Script);
  EXPECT_EQ(select.windowTitle(), "Select Label Names");
  EXPECT_EQ(select.HelpContext, 292000);
  EXPECT_EQ(Texts(*select.cboCategory), (std::vector<std::string>{"<All Categories>", "Customers", "Vendors"}));
  // The entries carry ID 0 and not the row IDs 2 and 3, so leaving names out has to work by text.
  select.Names = {{"Bolt", 0}, {"Cord", 0}};
  Show(select);
  // Inactive names are never offered.
  EXPECT_EQ(Texts(*select.lstNames), (std::vector<std::string>{"Acme", "Dune"}));
  // The order ends with index 0, all categories, because the selection below needs Acme of
  // category 1 and Dune of category 2 in the list together.
  for (const int category : {2, 1, 0}) {
    select.cboCategory->setCurrentIndex(category);
    // Qt emits activated only when a user picks an entry, not on setCurrentIndex, so the signal is
    // sent by hand to make the dialog react.
    emit select.cboCategory->activated(category);
    for (const std::string& name : Texts(*select.lstNames)) {
      EXPECT_NE(name, "Bolt");
      EXPECT_NE(name, "Cord");
    }
  }
  SelectTexts(*select.lstNames, {"Acme", "Dune"});
  Click(select.cmdOK);
  EXPECT_EQ(select.ModalResult, mrOk);
  // The two names handed in have been replaced, not added to: Bolt and Cord are gone, and the
  // chosen names come with their real IDs, 1 and 4.
  ASSERT_EQ(select.Names.size(), 2u);
  EXPECT_EQ(select.Names[0].Text, "Acme");
  EXPECT_EQ(select.Names[0].LabelID, 1);
  EXPECT_EQ(select.Names[1].Text, "Dune");
  EXPECT_EQ(select.Names[1].LabelID, 4);
}

TEST_F(NameSelectTest, ACategoryListsOnlyItsActiveNames) {
  TfrmNameSelect select(Script);
  Show(select);
  select.cboCategory->setCurrentIndex(2);
  emit select.cboCategory->activated(2);
  EXPECT_EQ(Texts(*select.lstNames), (std::vector<std::string>{"Cord", "Dune"}));
}

TEST_F(NameSelectTest, CancelTheCloseBoxAndEscapeAnswerAnEmptyList) {
  // Each entry is one way to leave without confirming; all must end in the same state.
  const std::function<void(TfrmNameSelect&)> closers[] = {
      [](TfrmNameSelect& select) { QTest::mouseClick(select.cmdCancel, Qt::LeftButton); },
      [](TfrmNameSelect& select) { select.close(); },
      [](TfrmNameSelect& select) { QTest::keyClick(&select, Qt::Key_Escape); },
  };
  for (const auto& close : closers) {
    TfrmNameSelect select(Script);
    select.Names = {{"Bolt", 0}};
    Show(select);
    // A name is selected first, so that the empty answer is due to cancelling and not to an empty
    // selection.
    SelectTexts(*select.lstNames, {"Acme"});
    close(select);
    EXPECT_EQ(select.ModalResult, mrCancel);
    // Names held Bolt on the way in, so an empty list proves that it was cleared and not merely
    // left alone.
    EXPECT_TRUE(select.Names.empty());
    EXPECT_FALSE(select.isVisible());
  }
}

TEST_F(NameSelectTest, EnterPressedConfirmsTheSelection) {
  TfrmNameSelect select(Script);
  Show(select);
  SelectTexts(*select.lstNames, {"Cord"});
  select.lstNames->setFocus();
  QTest::keyClick(select.lstNames, Qt::Key_Return);
  EXPECT_EQ(select.ModalResult, mrOk);
  ASSERT_EQ(select.Names.size(), 1u);
  EXPECT_EQ(select.Names[0].LabelID, 3);
}

TEST_F(NameSelectTest, ADoubleClickConfirmsTheSelection) {
  std::vector<TNameSelectEntry> names = {{"Acme", 0}};
  TfrmNameSelect select(Script);
  select.Names = names;
  Show(select);
  EXPECT_EQ(Texts(*select.lstNames), (std::vector<std::string>{"Bolt", "Cord", "Dune"}));
  SelectTexts(*select.lstNames, {"Bolt"});
  // Sending the signal does not select the row as a real double click would, hence the selection
  // made just before. Item 0 is Bolt because Acme was left out.
  emit select.lstNames->itemDoubleClicked(select.lstNames->item(0));
  EXPECT_EQ(select.ModalResult, mrOk);
  ASSERT_EQ(select.Names.size(), 1u);
  EXPECT_EQ(select.Names[0].Text, "Bolt");
}

// One row holds the choosing buttons and the listing's, which a mode shows
// in their place: from the left Save to File, Print and Close before OK,
// Cancel and Help, with the focus going OK, Cancel, Help, then the others.
TEST_F(NameSelectTest, TheListingButtonsStandBeforeOKInTheOneRow) {
  TfrmNameSelect select(Script);
  QHBoxLayout* row = nullptr;
  // The row is found through the OK button: indexOf answers -1 for a layout that does not hold the
  // button directly. If none does, row stays null and the assertion below stops the test before it
  // is used.
  for (QHBoxLayout* layout : select.findChildren<QHBoxLayout*>())
    if (layout->indexOf(select.cmdOK) >= 0) row = layout;
  ASSERT_NE(row, nullptr);
  std::vector<int> places;
  for (QPushButton* button :
       {select.cmdSave, select.cmdPrint, select.cmdClose, select.cmdOK, select.cmdCancel, select.cmdHelp})
    places.push_back(row->indexOf(button));
  // Counting starts at 1 because another layout item stands at index 0, before Save to File.
  EXPECT_EQ(places, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(select.cmdOK->nextInFocusChain(), select.cmdCancel);
  EXPECT_EQ(select.cmdCancel->nextInFocusChain(), select.cmdHelp);
  // Among the listing buttons the focus runs from right to left, Close, Print, Save, against their
  // order in the row.
  EXPECT_EQ(select.cmdHelp->nextInFocusChain(), select.cmdClose);
  EXPECT_EQ(select.cmdClose->nextInFocusChain(), select.cmdPrint);
  EXPECT_EQ(select.cmdPrint->nextInFocusChain(), select.cmdSave);
}

TEST_F(NameSelectTest, WithoutAPrinterTheShowingModesDoNotOfferPrint) {
  // Set before the dialogs are built. The Print button is then expected to stay visible but
  // disabled in both modes.
  Script.PrinterInstalled = false;
  for (const int mode : {1, 2}) {
    TfrmNameSelect select(Script);
    select.SetMode(mode);
    select.Names = {{"Zed", 0}};
    Show(select);
    EXPECT_TRUE(select.cmdPrint->isVisible()) << mode;
    EXPECT_FALSE(select.cmdPrint->isEnabled()) << mode;
    Click(select.cmdClose);
  }
}

TEST_F(NameSelectTest, TheShowingModesPrintAndSaveOneLinePerName) {
  {
    TfrmNameSelect select(Script);
    select.SetMode(1);
    // The names are out of alphabetical order and are no rows of the fixture, so the list, the
    // printout and the file must take them as given, in the opener's order.
    select.Names = {{"Zed", 0}, {"Amy", 0}};
    Show(select);
    EXPECT_EQ(select.windowTitle(), "Folders Not Created");
    EXPECT_EQ(select.HelpContext, 436000);
    EXPECT_FALSE(select.cboCategory->isVisible());
    EXPECT_FALSE(select.cmdOK->isVisible());
    EXPECT_FALSE(select.cmdSave->isVisible());
    EXPECT_TRUE(select.cmdPrint->isVisible());
    EXPECT_EQ(Texts(*select.lstNames), (std::vector<std::string>{"Zed", "Amy"}));
    Click(select.cmdPrint);
    ASSERT_EQ(Script.Printouts.size(), 1u);
    EXPECT_EQ(Script.Calls.back(), "PrintList RejectList");
    EXPECT_EQ(Script.Printouts[0].Rows, (std::vector<std::vector<std::string>>{{"Zed"}, {"Amy"}}));
    Click(select.cmdClose);
    EXPECT_FALSE(select.isVisible());
    // The names shown are the opener's: closing keeps them.
    EXPECT_EQ(select.Names.size(), 2u);
  }
  const std::string first = Scratch.Path + "dups.txt";
  const std::string second = Scratch.Path + "again.txt";
  // The first pass starts with no remembered file, and the second must propose the one the first
  // stored. Each pass builds a new dialog, so the memory has to lie outside it, in the registry
  // value read at the end. Swapping the passes would break the branches below.
  for (const std::string& file : {first, second}) {
    TfrmNameSelect select(Script);
    select.SetMode(2);
    select.Names = {{"Zed", 0}, {"Amy", 0}, {"Bo Ek", 0}};
    Show(select);
    EXPECT_EQ(select.windowTitle(), "Duplicate Label Name Records");
    EXPECT_EQ(select.HelpContext, 435000);
    EXPECT_TRUE(select.lblImportErrors->isVisible());
    Ui.FileAnswers = {file};
    // Emptied so that the count of one below covers this pass alone.
    Ui.FileDialogs.clear();
    Click(select.cmdSave);
    ASSERT_EQ(Ui.FileDialogs.size(), 1u);
    const TFileDialogRequest& request = Ui.FileDialogs[0];
    EXPECT_EQ(request.Title, "Save Report As");
    EXPECT_EQ(request.DefaultExtension, "txt");
    EXPECT_EQ(request.Filter, "Label Name Import Duplicates (*.txt)|*.txt|All Files (*.*)|*.*");
    EXPECT_TRUE(request.OverwritePrompt);
    EXPECT_FALSE(request.Open);
    if (file == first) {
      EXPECT_EQ(request.InitialFolder, Ui.DocumentsFolder());
      EXPECT_EQ(request.FileName, "");
    } else {
      // The folder and name of the last time are proposed.
      EXPECT_EQ(request.InitialFolder + "/", Scratch.Path);
      // This pass is about to save again.txt, yet the proposal is still dups.txt from the pass
      // before.
      EXPECT_EQ(request.FileName, "dups.txt");
    }
    // Every name ends with a line break, the last one too, and a name with a space is written
    // without quotes.
    EXPECT_EQ(brisel::testing_support::ReadFileText(file), "Zed\nAmy\nBo Ek\n");
    brisel::TRegistry settings;
    ASSERT_TRUE(settings.OpenKeyReadOnly("\\Software\\Quillan\\Cartavelo\\Folders"));
    // The full path is kept, and the second pass overwrites the first.
    EXPECT_EQ(settings.ReadString("LastErrorList"), file);
  }
}

}  // namespace
}  // namespace cartavelo
