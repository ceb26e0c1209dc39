// The report preview window: the generated report page by page, with zoom
// (10 to 200 per cent), page moves by tool buttons, menus, shortcuts, single
// letters and arrow keys, printing after the setup dialog and saving as PDF,
// RTF, HTML or text.
//
//   TQSPreviewForm preview(ui, document, {printerMissing}, parent);
//   preview.exec();
//
// The document is borrowed: it outlives the window. A snapshot file that
// Open shows instead belongs to the window. The file dialog and the
// print step are members a test can replace, so
// that no test runs a nested event loop. Controls and actions carry their
// names as objectName ("SBZoomIn", "actnFile_Print", "PageEdit", ...).
#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/UiServices.h"
#include "app/output/reports/ReportGen.h"
#include "platform/report/PrintChoice.h"
#include "platform/report/ReportTypes.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenuBar;
class QScrollArea;
class QStatusBar;

namespace cartavelo {

struct TPreviewOptions {
  bool PrinterMissing = false;  // no printer installed: printing is disabled
  bool AllowPrint = true;       // the report system lets the preview print
  bool AllowSetup = true;       // and shows the setup dialog first
  std::string PrinterName;      // the printer of the job
  // The interface preferences' tool bar style (0, 1 small; 2, 3 large) and
  // button borders (off: flat buttons).
  std::uint8_t ToolBarStyle = 3;
  bool ButtonBorders = true;
};

// The preview and setup windows' glyph library: "Pictoview8" for a screen of
// fewer than 16 bits per pixel, else "Pictoview24".
std::string PreviewGlyphLibrary(std::int32_t colorDepth);

// The open dialog's filter: report snapshots, then any file.
inline constexpr const char* PreviewOpenFilter = "Report Snapshot Files (*.ndr)|*.ndr|All Files|*.*";

// Tells the user that a print job failed, naming the document and the
// reason; a job that printed or was cancelled says nothing.
void ReportPrintFailure(TUiServices& ui, std::string_view documentTitle, const report::TPrintResult& result);

class TQSPreviewForm : public QDialog {
 public:
  static constexpr double MinZoom = 10;
  static constexpr double MaxZoom = 200;
  static constexpr double ZoomStep = 10;

  TQSPreviewForm(TUiServices& ui, const report::TReportDocument& document, TPreviewOptions options,
                 QWidget* parent = nullptr);

  std::int32_t CurrentPage() const { return Page; }
  std::int32_t PageCount() const { return static_cast<std::int32_t>(Document->Pages.size()); }
  double Zoom() const { return ZoomFactor; }

  void GotoPage(std::int32_t page);  // clamped to 1 .. the page count
  void SetZoom(double zoom);         // clamped to MinZoom .. MaxZoom

  // The save dialog: the chosen file and the 1-based filter position, or
  // nothing on Cancel. The default asks with a file dialog.
  std::function<std::optional<TSaveTarget>()> AskSaveFile;
  // Prints with the settings the setup dialog settled; the default prints
  // on the printer through the report layer. A failure is shown to the user.
  std::function<report::TPrintResult(const report::TReportDocument&, const report::TPrintSettings&)> PrintJob;
  // The "Go to Page" input box with the current page as its default: the
  // number typed, or nothing on Cancel or for a text that is no number.
  std::function<std::optional<std::int32_t>(std::int32_t current)> AskPage;
  // The setup dialog before printing; the default shows TQSSetupForm.
  std::function<bool(report::TPrintSettings&)> AskSetup;

  void GoToPageCommand();
  void SaveReport();
  void PrintReport();
  // Open: a report snapshot file chosen in the open dialog of the services
  // takes the place of the report shown.
  void OpenReport();
  // Shows the snapshot file from its first page, the window titled by its
  // name; a file that cannot be read or is no snapshot is named in a
  // message and the report shown stays. False then.
  bool OpenSnapshotFile(const std::string& path);
  void RefreshActionStates();
  // Sizes and pictures of the tool buttons by the tool bar style.
  void ArrangeToolButtons();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The constructor's steps.
  void BuildActions();
  QMenuBar* BuildMenu();
  void BuildToolPanel();
  void BuildPageView();
  void LayOutControls(QMenuBar* menu);
  void WireHandlers();
  void SetPlatformSeams();
  void FitEdits();
  bool HandleKey(QKeyEvent* event);
  bool HandleCharacter(const QString& text);
  void ShowPage();
  void ZoomToFit(bool wholePage);
  void ZoomEditApply();
  void PageEditApply();
  double PageDpi() const;
  int ScaleForDPI(int pixels) const;

  TUiServices& Ui;
  // The report shown: the one handed in, or the snapshot opened since.
  const report::TReportDocument* Document;
  std::optional<report::TReportDocument> OpenedDocument;
  TPreviewOptions Options;
  std::int32_t Page = 1;
  double ZoomFactor = 100;

  QScrollArea* ScrollBox1;
  QLabel* PageImage;
  QLineEdit* ZoomEdit;
  QLineEdit* PageEdit;
  QLabel* PageLabel;
  QStatusBar* sbarMain;
  QWidget* Panel2 = nullptr;
  QAction* actnFile_Print;
  QAction* actnFile_Save;
  QAction* actnFile_Exit;
  QAction* actnFile_Open;
  QAction* actnPage_First;
  QAction* actnPage_Next;
  QAction* actnPage_Previous;
  QAction* actnPage_Last;
  QAction* actnPage_GotoPage;
  QAction* actnZoom_In;
  QAction* actnZoom_Out;
  QAction* actnZoom_PageWidth;
  QAction* actnZoom_Page;
};

}  // namespace cartavelo
