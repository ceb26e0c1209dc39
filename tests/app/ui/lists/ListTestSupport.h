// Test support for the list windows and record forms: the main window's
// fixture (schema, tables, deleted-records module, users, boxes) with rows
// of every reference list, and a dialog factory whose record form, restore
// dialog, printout and other forms answer from a script and record what
// they were opened on. A record-form answer may run the real form (the
// scripted step gets the record) so that a test drives it.
//
//   class PeriodListTest : public ListTest {};
//   Script.RecordAnswers = {mrOk};
//   TfrmReferenceList& list = OpenList("TfrmPeriods");
//   list.spdRecClick(false);
//   EXPECT_EQ(Script.Calls, (std::vector<std::string>{"Record Folder Period 1"}));
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/data/TSQLRec.h"
#include "app/ui/lists/ReferenceLists.h"
#include "app/ui/models/GridModel.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo::testing_support {

class TListScript : public TProgramDialogs {
 public:
  explicit TListScript(TUiServices& ui) : TProgramDialogs(ui) {}

  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) override {
    Calls.push_back("Record " + record.DisplayName);
    LastFlags = flags;
    if (OnRecord) return OnRecord(record, flags);
    return Next(RecordAnswers);
  }
  TModalResult UnDelete(char kind) override {
    Calls.push_back(std::string("UnDelete ") + kind);
    if (OnUnDelete) return OnUnDelete(kind);
    return Next(UnDeleteAnswers);
  }
  bool BatchFolders() override {
    Calls.push_back("BatchFolders");
    return OpenFormAnswer;
  }
  bool ImportWizard() override {
    Calls.push_back("ImportWizard");
    return OpenFormAnswer;
  }
  void PrintList(std::string_view reportKey, const TListPrintout& printout) override {
    Calls.push_back("Print " + std::string(reportKey));
    Printouts.push_back(printout);
  }
  TModalResult FolderRecord(TFolderRecClass& folder) override {
    Calls.push_back("Folder " + std::to_string(folder.FolderID));
    if (OnFolder) return OnFolder(folder);
    return Next(RecordAnswers);
  }
  bool FolderFilter(TFolderFilterIDs& ids) override {
    Calls.push_back("FolderFilter");
    if (!FilterAnswer) return false;
    ids = *FilterAnswer;
    return true;
  }

  std::vector<std::string> Calls;
  std::deque<TModalResult> RecordAnswers;
  std::deque<TModalResult> UnDeleteAnswers;
  std::function<TModalResult(TSQLRecClass&, TReferenceFormFlags&)> OnRecord;
  std::function<TModalResult(TFolderRecClass&)> OnFolder;
  std::function<TModalResult(char)> OnUnDelete;
  std::optional<TFolderFilterIDs> FilterAnswer;
  std::vector<TListPrintout> Printouts;
  TReferenceFormFlags LastFlags;
  bool OpenFormAnswer = false;

 private:
  static TModalResult Next(std::deque<TModalResult>& answers) {
    if (answers.empty()) return mrCancel;
    const TModalResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

class ListTest : public MainWindowTest {
 protected:
  ListTest() : Script(Ui) {
    Script.BindContext(Context());
    State.AccessRights = UpdateAccessRights;
  }
  ~ListTest() override { List.reset(); }

  void AddLabelCategory(std::int32_t id, std::string_view desc, bool active = true) {
    Execute("INSERT INTO LabelCategory (LabelCategoryID, CategoryDesc, ActiveFlag) VALUES (" + std::to_string(id) +
            ", " + Quoted(desc) + ", " + (active ? "'Y'" : "'N'") + ")");
  }
  void SetLabelCategory(std::int32_t labelID, std::int32_t categoryID) {
    Execute("UPDATE LabelName SET LabelCategoryID = " + std::to_string(categoryID) +
            " WHERE LabelID = " + std::to_string(labelID));
  }

  // The list window of the class name, activated as when it shows.
  TfrmReferenceList& OpenList(std::string_view formName) {
    List.reset();
    List = MakeReferenceList(formName, Script, Context());
    List->resize(List->width(), 400);
    List->FormActivate();
    return *List;
  }
  // Every row's cell of column, whether the grid has handed the row to its view
  // yet or not.
  std::vector<std::string> Column(const TfrmRecList& list, int column) const {
    std::vector<std::string> cells;
    for (int row = 0; row < list.Model->Count(); ++row) cells.push_back(list.Model->Cell(row, column));
    return cells;
  }
  std::vector<int> Marked(const TfrmRecList& list) const { return list.Model->MarkedRows(); }

  TListScript Script;
  std::unique_ptr<TfrmReferenceList> List;
};

}  // namespace cartavelo::testing_support
