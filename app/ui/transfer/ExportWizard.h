// The Data Export Wizard: six pages (welcome, data set, format and file,
// fields and their order, record filter, summary) that write the rows of
// one data set through an export plug-in. The plug-ins of the folder are
// loaded when the wizard is made and unloaded when it ends; one that cannot
// be loaded raises EExportImportError from the constructor.
//
//   TfrmExport wizard(dialogs, context, TransferPluginFolder());
//   wizard.exec();
//
// The record filter is held as the user set it and turned into a condition
// with bound values by the export itself, for that one export: a filter
// never reaches the data module's query text. Main thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "app/data/DataContext.h"
#include "app/output/transfer/EICommon.h"
#include "app/output/transfer/ExportData.h"
#include "app/ui/transfer/WizardParts.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;

namespace cartavelo {

class TDateEdit;
class TFormDialogs;

class TfrmExport : public QDialog {
 public:
  TfrmExport(const TDataContext& context, const std::string& pluginFolder, QWidget* owner = nullptr);
  ~TfrmExport() override;

  // The buttons' work, also for tests.
  void cmdNextClick();
  void cmdBackClick();
  void cboFileTypeClick();
  void spdBrowseClick();
  void cboFilterFieldsClick();
  void spdFilterClick();
  void spdUpDownClick(bool up);
  void spdSelectClick(bool select);
  // The summary page's text.
  std::string BuildSummary() const;
  // The filter as the export will apply it; Kind None: every row.
  const TExportFilter& Filter() const { return FilterSet; }
  const std::string& FilterDescription() const { return FilterDescriptionText; }
  int PageNumber() const { return Page; }

  QStackedWidget* Pages;
  QCheckBox* chkSkip;
  QComboBox* cboDataType;
  QComboBox* cboFileType;
  QLineEdit* txtExportFile;
  QPushButton* spdBrowse;
  std::unique_ptr<TFormatControls> Format;
  QListWidget* lstDataElements;
  QPushButton* spdUp;
  QPushButton* spdDown;
  QPushButton* spdSelectAll;
  QPushButton* spdUnselectAll;
  QComboBox* cboFilterFields;
  QLabel* lblDescription;
  QWidget* Panel1;
  QLineEdit* txtStartValue;
  QLineEdit* txtEndValue;
  QWidget* Panel2;
  TDateEdit* txtStartDate;
  TDateEdit* txtEndDate;
  QPushButton* spdStartDate;
  QPushButton* spdEndDate;
  QWidget* Panel3;
  QLineEdit* txtStartNum;
  QLineEdit* txtEndNum;
  QWidget* Panel4;
  QRadioButton* btnInsured;
  QRadioButton* btnUninsured;
  QFrame* imgFilter1;
  QPushButton* spdFilter;
  QLabel* lblSummary;
  QProgressBar* ProgressBar;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;
  QPushButton* cmdBack;
  QPushButton* cmdNext;

 private:
  QWidget* BuildDataPage();
  QWidget* BuildFormatPage();
  QWidget* BuildFieldsPage();
  QWidget* BuildFilterPage();
  QWidget* BuildSummaryPage();
  void ShowPage();
  void ShowFilterPanel(int n);
  void FillFieldLists();
  void RunExport();
  void Message(const char* text, QWidget* focus);
  void SetNextCaption(bool exporting);
  void PaintFilterFrame(bool set);
  bool CancelActive() const;
  void txtDateExit(TDateEdit* edit);
  void spdDateClick(TDateEdit* edit);
  void txtStartEndValueChange();
  void txtNumChange(QLineEdit* edit);
  void txtNumExit();
  double NumberOf(const QLineEdit* edit, bool& ok) const;
  const TExportFieldOffer* ChosenFilterField() const;
  TEIPluginRecClass* ChosenPlugin() const;
  std::vector<TExportFieldOffer> CheckedFields() const;

  const TDataContext Context;
  TEIPluginListClass Plugins;
  int Page = 0;
  QIcon NextGlyph;
  QIcon ExportGlyph;
  bool MemoFields = false;
  bool GraphicFields = false;
  // The fields the chosen data set offers; list entries and filter-combo
  // items carry their index here.
  std::vector<TExportFieldOffer> Offers;
  TExportFilter FilterSet;
  std::string FilterDescriptionText;
};

}  // namespace cartavelo
