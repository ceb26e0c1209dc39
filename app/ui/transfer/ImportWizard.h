// The Label Name Import Wizard: four pages (welcome, format and file, the
// label category and the column that holds the names with a preview of the
// file's records, summary) that create label names from a text file
// through an import plug-in. The plug-ins of the folder are loaded when the
// wizard is made and unloaded when it ends; one that cannot be loaded
// raises EExportImportError from the constructor.
//
//   TfrmImport wizard(dialogs, context, TransferPluginFolder());
//   if (wizard.exec() == QDialog::Accepted) refill();   // names were imported
//
// The rows of one import are stored in one transaction (ImportAnswer.h):
// an import that fails stores nothing, says so, and is not reported as
// complete. Names that existed already are listed afterwards through the
// dialog factory's label-name selection. Main thread only.
#pragma once

#include <QDialog>
#include <QIcon>
#include <memory>
#include <string>
#include <vector>

#include "app/data/DataContext.h"
#include "app/output/transfer/EICommon.h"
#include "app/ui/transfer/WizardParts.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;

namespace cartavelo {

class TFormDialogs;
class TQSHeaderControl;

class TfrmImport : public QDialog {
 public:
  TfrmImport(TFormDialogs& dialogs, const TDataContext& context, const std::string& pluginFolder,
             QWidget* owner = nullptr);
  ~TfrmImport() override;

  void cmdNextClick();
  void cmdBackClick();
  void cboFileTypeClick();
  void spdFileBrowseClick();
  void spdRecClick(bool next);
  void spdCategoryClick();
  void grdFieldMapClick();
  // The user chose the encoding the file is read in: the preview reads it
  // again so.
  void cboEncodingClick();
  std::string BuildSummary() const;
  // The encoding the chosen plug-in read the file in for the preview; empty
  // when it does not say.
  std::string ReadEncoding() const;
  int PageNumber() const { return Page; }
  // The previewed record's number in the file (from 1).
  int RecordNumber() const { return PreviewRecord; }
  // Closing without the Import answer still reports an import that ran.
  void reject() override;

  QStackedWidget* Pages;
  QCheckBox* chkSkip;
  QComboBox* cboFileType;
  QLineEdit* txtImportFile;
  QPushButton* spdFileBrowse;
  std::unique_ptr<TFormatControls> Format;
  QComboBox* cboLabelCategory;
  QPushButton* spdCategory;
  TQSHeaderControl* hdrFieldMap;
  QTableWidget* grdFieldMap;
  QLabel* lblRecNumber;
  QLabel* lblEncoding;
  // Beside lblEncoding for a file read as UTF-8 or Windows-1252, which its
  // bytes alone may not tell apart: the encoding, for the user to change.
  QComboBox* cboEncoding;
  QPushButton* spdPrevRec;
  QPushButton* spdNextRec;
  QLabel* lblSummary;
  QLabel* lblProgress;
  QProgressBar* ProgressBar;
  QPushButton* cmdCancel;
  QPushButton* cmdHelp;
  QPushButton* cmdBack;
  QPushButton* cmdNext;
  QFrame* Separator;

 private:
  QWidget* BuildFormatPage();
  QWidget* BuildSetupPage();
  QWidget* BuildSummaryPage();
  void ShowPage();
  void SetNextCaption(bool importing);
  void FillCategories();
  std::vector<std::string> FetchRecord(int number);
  void ShowEncoding(const TEIPluginRecClass& plugin);
  bool FetchFieldNames();
  void FetchSampleRecord();
  // The field-name column width wide (at least width wide), its header
  // section with it.
  void SetNameColumn(int width);
  void WidenNameColumn(int width);
  // Narrows the name column where it leaves the sample column less than its
  // caption: a name wider than the map is cut rather than the values hidden.
  void FitNameColumn();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void RunImport();
  TEIPluginRecClass* ChosenPlugin() const;
  bool TitlesShown() const;

  TFormDialogs& Dialogs;
  const TDataContext Context;
  TEIPluginListClass Plugins;
  std::vector<TImportFieldClass> ImportFields;
  int Page = 0;
  int PreviewRecord = 1;
  std::string Delimiter;
  // The plug-in and file the user's choice of encoding was made for.
  std::string EncodingChosenFor;
  bool Imported = false;
  QIcon NextGlyph;
  QIcon ImportGlyph;
};

}  // namespace cartavelo
