// The label windows of the Reports menu: TfrmPrintFolderLabels prints
// labels for folders that are in no box yet, each label composed of up to
// four fields placed on four lines; TfrmPrintBoxLabels prints labels for
// storage boxes with the box number, description and dates in three fonts.
// Both pick their items in an "available" and a "selected" list, take a
// label size from the label-format plug-ins and a start position on the
// first sheet, preview or print through the report generator, and keep
// their settings between sessions (app/output/labels/LabelContent.h).
//
//   TfrmPrintFolderLabels window(dialogs, QtReportRunner(ui, parent), LabelPluginFolder(), parent);
//   window.exec();
//
// The folder window opens the folder filter through the dialog factory.
// The plug-ins stay loaded as long as the window. Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataContext.h"
#include "app/data/FillerRows.h"
#include "app/output/labels/LabelContent.h"
#include "app/output/labels/PluginUpdates.h"
#include "app/ui/report/forms/ReportRunner.h"
#include "app/ui/widgets/ListMoves.h"

class QCheckBox;
class QLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;
class QTabBar;
class QPushButton;
class QToolButton;

namespace cartavelo {

class TFormDialogs;
class TQSComboBox;
struct TLabelUpdateJob;
class TQSListBox;

// What both label windows share: the two lists and their buttons, the
// label sizes, the start position and the report buttons.
class TLabelWindowBase : public QDialog, public TPickingLists {
 public:
  TLabelWindowBase(const TDataContext& context, std::unique_ptr<TReportRunner> runner, std::string pluginFolder,
                   QWidget* parent);
  ~TLabelWindowBase() override;

  void IncludeBtnClick();
  void IncAllBtnClick();
  void ExcludeBtnClick();
  void ExAllBtnClick();
  void cboLabelSizeClick();
  // The plug-ins of the program's folder and of the user's own scanned
  // again, and the label sizes filled anew.
  void ScanLabelSizes();
  // "More Label Formats": asks, fetches the list of published formats, lets
  // the user choose and installs the chosen files into the user's folder.
  // The fetches run through the interface services' background work, so the
  // window stays responsive (and its link disabled) until each is back.
  void lblMoreFormatsClick();

  // Where downloaded formats go and are found (the user's folder unless a
  // test moves it), where they come from, and the choice among the
  // published files (the Additional Label Formats dialog unless a test
  // scripts it; the names of the files to install).
  std::string UserPluginFolder = UserLabelPluginFolder();
  std::function<std::unique_ptr<TLabelUpdateFetcher>()> MakeFetcher;
  std::function<std::vector<std::string>(const std::vector<TLabelUpdateRecClass>&)> ChooseFormats;

  TQSComboBox* cboLabelSize;
  TQSComboBox* cboRow;
  TQSComboBox* cboCol;
  QCheckBox* chkSaveSettings;
  QPushButton* cmdPreview;
  QPushButton* cmdPrint;
  QPushButton* cmdClose;
  QPushButton* cmdHelp;
  QLabel* lblMoreFormats;
  QLabel* lblLabelSize;
  QLabel* lblStart;

 protected:
  // The window's layout: the lists under their captions with the move
  // buttons between them, what the window adds below them (a row each),
  // the label size and start position, its fields, the row of its settings
  // and the buttons.
  void LayOutWindow(const char* available, const char* selected, QLayout* belowLists, QLayout* fields,
                    QLayout* settings);
  // The layout of the chosen size; none when no size is chosen.
  const TAVLabelPageLayout* ChosenLayout() const;
  void SelectLabelSize(const std::string& name);
  void UpdateButtons();
  void SelectAfterMove(TQSListBox* list, int index);
  // Runs the label key with the labels and fonts to the preview or printer.
  void RunLabels(std::string_view key, const std::vector<TAVLabelTextClass>& labels, const TAVLabelFontClass& fonts,
                 TReportAction action);

  // The update's fetches: work in the background, then the next step back
  // on the interface's thread (skipped when the window is gone by then).
  using TLabelUpdateStep = void (TLabelWindowBase::*)(const std::shared_ptr<TLabelUpdateJob>&);
  void RunLabelUpdateWork(const std::shared_ptr<TLabelUpdateJob>& job, std::function<void()> work,
                          TLabelUpdateStep next);
  void LabelFormatsListed(const std::shared_ptr<TLabelUpdateJob>& job);
  void LabelFormatsDownloaded(const std::shared_ptr<TLabelUpdateJob>& job);

  // The headings of the update's messages, which the two windows word apart.
  std::string ConnectHeading = "Label formats internet connection";
  std::string InstalledHeading = "Label formats installed";

  TDataContext Context;
  std::unique_ptr<TReportRunner> Runner;
  std::string PluginFolder;
  TLabelPluginListClass Plugins;
  std::vector<TLabelPluginIDClass> SizeIDs;  // by the entry's item data
  std::int32_t Help = 0;
};

class TfrmPrintFolderLabels : public TLabelWindowBase {
 public:
  TfrmPrintFolderLabels(TFormDialogs& dialogs, std::unique_ptr<TReportRunner> runner, std::string pluginFolder,
                        QWidget* parent = nullptr);
  ~TfrmPrintFolderLabels() override;

  // The opener's folders, selected already; the filter is not offered.
  void SetFolders(const std::vector<TListRow>& folders);
  std::int32_t PeriodFilter = 0, DocTypeFilter = 0, DocCategoryFilter = 0;

  void chkFieldClick(int n);  // 0-based rows
  void cboFieldLineClick(int n);
  void cboFieldPosClick(int n);
  void spdFilterClick();
  void cmdPrintClick(TReportAction action);
  // The label of one folder's values as the rows stand.
  TAVLabelTextClass ComposeLabel(const std::array<std::string, 4>& values) const;

  std::array<QCheckBox*, 4> chkField;
  std::array<TQSComboBox*, 4> cboFieldLine;
  std::array<TQSComboBox*, 4> cboFieldPos;
  std::array<QLineEdit*, 4> txtBeforeField;
  std::array<QLineEdit*, 4> txtAfterField;
  QToolButton* spdFilter;
  QToolButton* spdLabelFont;
  TAVLabelFontClass Fonts;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TLabelFieldRows Rows() const;
  void ShowOrders(const TLabelFieldRows& rows);
  void RefillLists();
  TFolderLabelSettings CurrentSettings() const;

  TFormDialogs& Dialogs;
  bool Prefilled = false;
  bool FirstActivation = true;
};

class TfrmPrintBoxLabels : public TLabelWindowBase {
 public:
  TfrmPrintBoxLabels(const TDataContext& context, std::unique_ptr<TReportRunner> runner, std::string pluginFolder,
                     QWidget* parent = nullptr);
  ~TfrmPrintBoxLabels() override;

  void cmdPrintClick(TReportAction action);

  std::array<QCheckBox*, 3> chkField;
  std::array<QToolButton*, 3> cmdFont;
  TAVLabelFontClass Fonts;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool FirstActivation = true;
};

// The Additional Label Formats dialog: the published formats on an
// 8-1/2 x 11 tab and an A4 tab, listed by format or by label size; OK
// answers the names of the files chosen, each once.
class TfrmLabelFormats : public QDialog {
 public:
  TfrmLabelFormats(TUiServices& ui, const std::vector<TLabelUpdateRecClass>& records, QWidget* parent = nullptr);
  std::vector<std::string> Chosen() const;
  void ShowView();

  QTabBar* TabControl;
  QRadioButton* btnLabelFormat;
  QRadioButton* btnLabelSize;
  QListWidget* lstUSLabels;
  QListWidget* lstA4Labels;
  QListWidget* scbUSLabels;
  QListWidget* scbA4Labels;
  QLabel* lblAllInstalled;

 private:
  const std::vector<TLabelUpdateRecClass>& Records;
};

// The folder or storage box label window over the factory's data, modal.
void OpenFolderLabels(TFormDialogs& dialogs);
void OpenBoxLabels(TFormDialogs& dialogs);

}  // namespace cartavelo
