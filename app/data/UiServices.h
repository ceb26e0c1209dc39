// What the data layer asks of the user interface without knowing it: the
// program's message box, the busy cursor, a progress window, the request to
// end the run, and a few facts about the screen and the machine. The data
// layer reaches the services through the data context it is handed
// (DataContext.h), never through the process: the running program makes its
// Qt implementation and builds the context over it; programs without a user
// interface use this default, which writes messages to the error stream and
// answers as a user who declines would; tests use a scripted fake. Used on
// the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cartavelo {

// ShowMessageDialog's kinds, buttons (a set of bits) and results (the
// platform's modal results).
enum TMessageKind : std::uint8_t { mkWarning = 0, mkError = 1, mkInformation = 2, mkConfirmation = 3, mkNone = 4 };
enum TMessageButton : std::uint16_t {
  mbYes = 1,
  mbNo = 2,
  mbOK = 4,
  mbCancel = 8,
  mbAbort = 16,
  mbRetry = 32,
  mbIgnore = 64,
  mbAll = 128,
  mbNoToAll = 256,
  mbYesToAll = 512,
  mbHelp = 1024,
};
enum TModalResult : std::int32_t {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14,
};

// A progress window: a caption "Please wait...", a message and a bar.
class TProgressWindow {
 public:
  virtual ~TProgressWindow() = default;
  virtual void SetMax(std::int32_t max) = 0;
  virtual void SetMessage(std::string_view text) = 0;
  virtual void Step() = 0;
};

// Folders the data layer asks for by the platform's names.
enum class TSpecialFolder : std::uint8_t {
  CommonAppData,  // shared application data of the machine
  LocalAppData,   // the user's own application data
};

// What the New Database dialog answered: OK or Cancel, the folder in its
// edit, and whether the user chose to re-create the data files there.
struct TNewDBDialogAnswer {
  TModalResult Result = mrCancel;
  std::string DataFolder;
  bool CreateFiles = true;
};

// An open or save dialog for one file. Filter is written with "|" between
// descriptions and patterns ("Cartavelo Backup (*.zip)|*.zip"); FilterIndex
// counts from 1 (a smaller one means the first). On a confirmed choice
// FileName becomes the chosen path; FilterIndex always becomes the filter the
// dialog ended with.
struct TFileDialogRequest {
  std::string DefaultExtension;
  std::string Filter;
  std::string InitialFolder;
  std::string Title;
  std::string FileName;
  std::int32_t FilterIndex = 1;
  bool FileMustExist = false;
  bool OverwritePrompt = false;
  bool KeepCurrentFolder = false;
  bool HideReadOnly = false;
  bool Open = true;  // false: a save dialog
};

// What the forms and reports need to know of the printer in effect.
struct TPrinterFacts {
  bool Missing = true;  // no printer could be queried
  std::string Name;
  bool Landscape = false;
};

class TUiServices {
 public:
  virtual ~TUiServices() = default;

  // One modal message: heading, text, kind, buttons (Help is added when
  // helpContext is above 0); answers the pressed button.
  virtual TModalResult ShowMessageDialog(std::string_view heading, std::string_view text, TMessageKind kind,
                                         std::uint16_t buttons, std::int32_t helpContext);
  // The same message with a check box of checkText below it; checked
  // receives the box's state. The default shows the message alone and
  // answers the box unticked. ShowDontShowAgainDialog below is its user.
  virtual TModalResult ShowCheckedMessage(std::string_view heading, std::string_view text, TMessageKind kind,
                                          std::uint16_t buttons, std::string_view checkText, std::int32_t helpContext,
                                          bool& checked);
  // The help page of a context; the default has none to open.
  virtual void OpenHelp(std::int32_t helpContext);
  // An open or save dialog (TFileDialogRequest); true when the user chose a
  // file. The default answers as a user who cancels.
  virtual bool ExecuteFileDialog(TFileDialogRequest& request);
  // The printer in effect; the default knows none.
  virtual TPrinterFacts PrinterFacts();
  // The user's documents folder, without a trailing "/".
  virtual std::string DocumentsFolder();
  // The hourglass while busy, the default cursor otherwise.
  virtual void SetBusyCursor(bool busy);
  // A progress window shown until the object ends.
  virtual std::unique_ptr<TProgressWindow> ShowProgress(std::string_view message, std::int32_t max);
  // Asks the application to end its message loop once control returns.
  virtual void Terminate();
  // Runs work, which may block (a download), away from the user interface,
  // then done on the user interface's thread once control is back in its
  // event loop; the interface stays responsive meanwhile. work touches only
  // what it owns. The default runs both at once, in order, on the calling
  // thread.
  virtual void RunInBackground(std::function<void()> work, std::function<void()> done);

  // The path of the folder, made when missing.
  virtual std::string SpecialFolderPath(TSpecialFolder folder);
  // True for a path on a local disk (not a network mount).
  virtual bool IsLocalDrive(std::string_view path);
  virtual std::int32_t ColorDepth();
  virtual std::int32_t ScreenPixelsPerInch();

  // The data-folder dialogs, modal. The default answers as a user who
  // cancels. The New Database dialog, for a folder that lacks data files;
  // its OK checks or creates the folder itself.
  virtual TNewDBDialogAnswer ShowNewDBDialog(std::string_view folder);
  // The Select Folder dialog with its prompt, starting at folder; the folder
  // chosen on OK, nothing on Cancel.
  virtual std::optional<std::string> ShowSelectFolderDialog(std::string_view prompt, std::string_view folder,
                                                            std::int32_t helpContext);
};

// The services the program's start-up installed, for the start-up to build
// its data context over; never null. Nothing else asks the process.
TUiServices& UiServices();
// Installs services (nullptr: the default); the caller keeps ownership and
// uninstalls them before they end. Answers the services replaced.
TUiServices* SetUiServices(TUiServices* services);

// Sets the busy cursor for its lifetime and the default cursor again at its
// end, also when an exception passes.
class TBusyCursor {
 public:
  explicit TBusyCursor(TUiServices& ui) : Ui(ui) { Ui.SetBusyCursor(true); }
  ~TBusyCursor() { Ui.SetBusyCursor(false); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;

 private:
  TUiServices& Ui;
};

// A message with the one button OK at the default cursor: the form of nearly
// every message of the data layer.
void ShowOkMessage(TUiServices& ui, std::string_view heading, std::string_view text, TMessageKind kind = mkWarning,
                   std::int32_t helpContext = 0);

// A message the user may ask never to see again. With a settings key (a
// path such as "\\Software\\Quillan\\Cartavelo\\Initialization\\ExplainDelete")
// that holds a non-zero "DontShow" and a "ModalResult", the stored result
// is the answer and nothing shows; else the message shows with the check
// box (checkText, or " Please do not show me this dialog again." when
// empty), and the box's state and the answer are stored under the key. A
// stored value that is no number counts as nothing stored. Without a key
// nothing is read or stored.
TModalResult ShowDontShowAgainDialog(TUiServices& ui, std::string_view text, std::string_view heading,
                                     TMessageKind kind, std::uint16_t buttons, std::string_view key,
                                     std::string_view checkText, std::int32_t helpContext);

// A Yes/No question at the default cursor: true on Yes, with the hourglass
// shown again for the work that follows.
bool AskYesNo(TUiServices& ui, std::string_view heading, std::string_view text);

}  // namespace cartavelo
