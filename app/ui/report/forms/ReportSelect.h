// The windows of the Reports menu: TfrmReportSelect chooses the items of
// the box contents, box location, check-out/in history, file folders and
// label names reports (an "available" list and a "selected" one) with the
// report's options; TfrmReportParameter takes the destroy-date range of the
// box destruction report. Both print, preview or save the report as often
// as the user likes and stay open until closed.
//
//   TfrmReportSelect window(context, QtReportRunner(context.Ui, parent), parent);
//   window.SetReportKey("StorageBoxContents");
//   window.exec();
//
// OpenReportForm is the dialog factory's way in: it opens the window of a
// form name ("TfrmReportSelect", "TfrmReportParameter") for a key. Main
// thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <string_view>

#include "app/data/DataContext.h"
#include "app/ui/report/ReportSaveDialog.h"
#include "app/ui/report/forms/ReportRunner.h"
#include "app/ui/widgets/ListMoves.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace cartavelo {

class TDateEdit;
class TFormDialogs;
class TQSComboBox;
class TQSListBox;
struct TReportSelection;

// What both windows stand on: the runner, the report's key and help, the
// file and format the last Save As chose, and the row of Save As, Preview,
// Print, Close and Help under the window.
class TReportWindow : public QDialog {
 public:
  ~TReportWindow() override;

  std::int32_t HelpContext() const { return Help; }
  // Save As, Preview and Print: the report of the window's choices.
  virtual void cmdReportClick(TReportAction action) = 0;

  QPushButton* cmdExport;
  QPushButton* cmdPreview;
  QPushButton* cmdPrint;
  QPushButton* cmdClose;
  QPushButton* cmdHelp;

 protected:
  TReportWindow(const TDataContext& context, std::unique_ptr<TReportRunner> runner, QWidget* parent);
  // Connects the buttons: the first three to cmdReportClick.
  void WireReportButtons();
  // A generator of the report of Key, with the run's page header.
  TReportGen NewGenerator() const;
  // Generates the report of selection into generator and prints, previews
  // or saves it.
  void RunReport(TReportGen& generator, TReportSelection& selection, TReportAction action);

  TDataContext Context;
  std::unique_ptr<TReportRunner> Runner;
  std::string Key;
  std::int32_t Help = 0;
  std::string Format;
  std::string FileName;
};

class TfrmReportSelect : public TReportWindow, public TPickingLists {
 public:
  TfrmReportSelect(const TDataContext& context, std::unique_ptr<TReportRunner> runner, QWidget* parent = nullptr);
  ~TfrmReportSelect() override;

  void SetReportKey(std::string key);
  const std::string& ReportKey() const { return Key; }

  // The buttons' work, as a click runs it.
  void IncludeBtnClick();
  void IncAllBtnClick();
  void ExcludeBtnClick();
  void ExAllBtnClick();
  void cboFolderSelectClick();
  void cmdReportClick(TReportAction action) override;

  QFrame* Bevel1;
  QFrame* bvlOptions;
  QLabel* lblAvailable;
  QLabel* lblSelected;
  QLabel* lblFolderSelect;
  TQSComboBox* cboFolderSelect;
  QCheckBox* chkNewPage;
  QGroupBox* grpBoxContent;
  QCheckBox* chkBoxLocation;
  QCheckBox* chkBoxDates;
  QCheckBox* chkBoxComments;
  QCheckBox* chkBoxContents;
  QGroupBox* grpHistory;
  QRadioButton* btnIncludeAll;
  QRadioButton* btnOnlyHistory;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The constructor's steps.
  void BuildLists();
  void BuildOptions();
  void BuildButtons();
  void LayOutControls();
  void WireHandlers();
  void FillSource(const std::vector<struct TListRow>& rows);
  void MoveSelected(TQSListBox* from, TQSListBox* to);
  void MoveAll(TQSListBox* from, TQSListBox* to);
  void SelectAfterMove(TQSListBox* list, int index);
  void RefreshButtons();
};

class TfrmReportParameter : public TReportWindow {
 public:
  TfrmReportParameter(const TDataContext& context, std::unique_ptr<TReportRunner> runner, QWidget* parent = nullptr);
  ~TfrmReportParameter() override;

  void SetReportKey(std::string key);

  void chkBoxContentsClick();
  // The check when the focus leaves a date edit for the widget next.
  void txtDateExit(TDateEdit* edit, QWidget* next);
  void spdDateClick(TDateEdit* edit);
  void cmdReportClick(TReportAction action) override;

  QGroupBox* GroupBox1;
  QLabel* Label1;
  QLabel* Label2;
  TDateEdit* txtFromDate;
  TDateEdit* txtToDate;
  QToolButton* spdFromDate;
  QToolButton* spdToDate;
  QCheckBox* chkBoxContents;
  QCheckBox* chkNewPage;
};

// Asks for the file a report is saved into (AskReportSaveFile): false when
// the user cancelled; else the file and its format's name ("PDF", "RTF",
// "HTML", "TXT").
bool AskReportFile(TUiServices& ui, std::string& fileName, std::string& format, const TReportFileDialog& dialog = {});

// The report selection, or the parameter window, for reportKey over the
// factory's data, modal. A report changes nothing that the box grid shows.
void OpenReportSelect(TFormDialogs& dialogs, std::string_view reportKey);
void OpenReportParameter(TFormDialogs& dialogs, std::string_view reportKey);

}  // namespace cartavelo
