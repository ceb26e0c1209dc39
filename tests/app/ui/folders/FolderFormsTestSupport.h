// Test support for the folder forms: the main window's fixture (schema,
// users, another process on the folder) with a factory whose reference
// record forms, label-name selection, list printouts and label printing
// answer from scripts, and reference rows written by SQL.
//
//   class FolderFormTest : public FolderFormsTest {};
//   Forms.NameSelectAnswer = [](int, auto& names) { names = {{"Ann", 5}}; return mrOk; };
//   TfrmFolderRec form(Forms);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/data/TFolder.h"
#include "app/data/TSQLRec.h"
#include "app/ui/main/ProgramDialogs.h"
#include "tests/app/ui/main/MainWindowTestSupport.h"

namespace cartavelo::testing_support {

// Answers in place of the dialogs and printouts that a folder form opens, so a test runs without a
// second window. The overrides write a text line to Calls, and those that return a result then
// pass their arguments to a scripted answer, which may change them as a user would. With no answer
// set the result is mrCancel. What goes to a printer is copied for later checks. The fixture below
// owns one such factory as Forms and binds it to the test's database context.
class TFolderFormDialogs : public TScriptedDialogs {
 public:
  explicit TFolderFormDialogs(TUiServices& ui) : TScriptedDialogs(ui) {}

  TModalResult ReferenceRecord(TSQLRecClass& record, TReferenceFormFlags& flags) override {
    Calls.push_back("ReferenceRecord " + record.DisplayName);
    return ReferenceAnswer ? ReferenceAnswer(record, flags) : mrCancel;
  }
  TModalResult NameSelect(int mode, std::vector<TNameSelectEntry>& names) override {
    // The line is put together before the answer runs, because the answer may replace the names.
    // With Bob handed in and Ann answered, Calls still says "NameSelect 0 Bob".
    std::string call = "NameSelect " + std::to_string(mode);
    for (const TNameSelectEntry& name : names) call += " " + name.Text;
    Calls.push_back(call);
    return NameSelectAnswer ? NameSelectAnswer(mode, names) : mrCancel;
  }
  void PrintList(std::string_view reportKey, const TListPrintout& printout) override {
    Calls.push_back("PrintList " + std::string(reportKey));
    Printouts.push_back(printout);
  }

  void OutputList(std::string_view reportKey, const TListPrintout& printout,
                  const TReportDestination& destination) override {
    // Picked by the numeric value of the destination's kind, so the words must keep the order of
    // that enum and a new kind needs a word here.
    static constexpr const char* Kinds[] = {"printer", "preview", "file"};
    Calls.push_back("OutputList " + std::string(reportKey) + " to " + Kinds[static_cast<int>(destination.Kind)] +
                    (destination.FileName.empty() ? "" : " " + destination.FileName + " as " + destination.Format));
    Printouts.push_back(printout);
  }
  void PrintRecord(std::string_view reportKey, std::string_view text, std::int32_t id) override {
    Calls.push_back("PrintRecord " + std::string(reportKey) + " " + std::string(text) + " " + std::to_string(id));
  }
  void PrintFolderLabels(const std::vector<TFolderLabelEntry>& folders, const TFolderFilterIDs& filter) override {
    // Only the number of folders and two filter IDs go into the line, as in "PrintFolderLabels 2
    // period 1 type 1"; the folders themselves are kept in LabelFolders, where a later call
    // replaces them.
    Calls.push_back("PrintFolderLabels " + std::to_string(folders.size()) + " period " +
                    std::to_string(filter.PeriodID) + " type " + std::to_string(filter.DocTypeID));
    LabelFolders = folders;
  }
  TModalResult FolderRecord(TFolderRecClass& folder) override {
    Calls.push_back("FolderRecord " + std::to_string(folder.FolderID));
    return FolderAnswer ? FolderAnswer(folder) : mrCancel;
  }

  std::function<TModalResult(TFolderRecClass&)> FolderAnswer;
  std::vector<TFolderLabelEntry> LabelFolders;
  std::function<TModalResult(TSQLRecClass&, TReferenceFormFlags&)> ReferenceAnswer;
  std::function<TModalResult(int, std::vector<TNameSelectEntry>&)> NameSelectAnswer;
  // Grows with PrintList and OutputList alike, in the order of the calls.
  std::vector<TListPrintout> Printouts;
};

class FolderFormsTest : public MainWindowTest {
 protected:
  FolderFormsTest() : Forms(Ui) {
    // Tests that need other rights change this before they build a form.
    State.AccessRights = UpdateAccessRights;
    Forms.BindContext(Context());
  }

  // Index of a text in a combo box or list, -1 when missing.
  template <class Widget>
  static int IndexOf(const Widget& widget, const char* text) {
    for (int i = 0; i < widget.count(); ++i) {
      if (widget.itemText(i).toStdString() == text) return i;
    }
    // Given to QComboBox::setCurrentIndex, -1 clears the choice without an error, so a misspelt
    // text shows up only in a later check.
    return -1;
  }
  std::vector<std::string> Headings() const {
    std::vector<std::string> headings;
    for (const TShownMessage& message : Ui.Messages) headings.push_back(message.Heading);
    return headings;
  }
  std::int32_t SavedBox(std::string_view number, std::string_view desc, std::int32_t locationID,
                        std::string_view comments = "", brisel::TDateTime destroyed = 0,
                        std::string_view destroyedBy = "") {
    TStorageBoxRecClass box(Context());
    box.SetBoxNum(number);
    box.SetBoxDesc(desc);
    box.SetLocationID(locationID);
    box.SetComments(comments);
    box.SetDateShreaded(destroyed);
    box.SetShreadedBy(destroyedBy);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns the ID.
    EXPECT_TRUE(box.Save("tester"));
    return box.BoxID;
  }

  TFolderFormDialogs Forms;
};

}  // namespace cartavelo::testing_support
