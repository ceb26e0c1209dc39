// What the dialogs around one storage box share: the result they close with
// (the platform's modal results, not only accepted or rejected), a closing
// question that may refuse, OK on Enter's press, the help page of the
// dialog's context, and the date picker behind a seam that tests answer.
//
//   class TfrmThing : public TBoxDialog {
//     bool CanClose() override { return !Unsaved() || AskAndSave(); }
//     void EnterPressed() override { cmdOKClick(); }
//   };
//   TfrmThing form(dialogs);
//   form.exec();
//   return form.ModalResult;
//
// A handler that ends the dialog calls CloseWith; a handler that keeps it
// open leaves ModalResult at mrNone. Every handler runs guarded: an exception
// it lets through is shown, never passed to the event loop. Enter acts on its
// press, so the release of the Enter that closed a message box answers
// nothing. Main thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/data/DataContext.h"
#include "app/data/UiServices.h"

class QAbstractButton;
class QHBoxLayout;
class QPushButton;

namespace cartavelo {

class TDateEdit;

class TBoxDialog : public QDialog {
 public:
  TBoxDialog(const TDataContext& context, QWidget* owner);

  // The result the dialog closed with; mrNone while it is open.
  TModalResult ModalResult = mrNone;
  std::int32_t HelpContext = 0;

  // Ends the dialog with result unless CanClose refuses; true when it ended.
  bool CloseWith(TModalResult result);

  // The date picker: handed the text of a date edit, answers true with the
  // chosen date's text. The default shows the program's picker.
  std::function<bool(std::string& dateText)> DatePicker;

  void reject() override;

 protected:
  // The closing question; false keeps the dialog open. Runs for every way
  // of closing (OK, Cancel, Escape, the close box).
  virtual bool CanClose() { return true; }
  // Enter pressed anywhere but in a control that keeps it (a memo).
  virtual void EnterPressed() {}

  // The run's rights allow changes; every handler that saves asks, not only
  // the disabled buttons.
  bool MayChange() const;
  // A message with OK at the default cursor.
  void Tell(std::string_view heading, std::string_view text, TMessageKind kind = mkInformation);
  void ShowHelp();
  // Runs work guarded (see the header's comment).
  void Guarded(const std::function<void()>& work);
  // Connects a button's click to guarded work.
  void OnClick(QAbstractButton* button, std::function<void()> work);
  // Shows the date picker on the edit's text; on a choice the edit shows
  // the chosen date. True when a date was chosen.
  bool PickInto(TDateEdit& edit);
  // A dialog button with the Part's text; it takes no Enter of its own.
  QPushButton* Button(const char* name, const char* text);
  // The row at the dialog's foot: OK (the default), Cancel and Help with its
  // glyph, at the right. The caller connects them.
  QHBoxLayout* OkCancelHelpRow(QPushButton*& cmdOK, QPushButton*& cmdCancel, QPushButton*& cmdHelp);

  // Set when a date edit has just reported its text on leaving: the click
  // that took the focus away then does nothing more. Leaving again and
  // Enter start afresh.
  bool DateReported = false;
  bool TakeDateReported() {
    const bool reported = DateReported;
    DateReported = false;
    return reported;
  }

  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

  const TDataContext Context;
  TUiServices& Ui;

 private:
  bool Closing = false;
};

// The date of a date edit's text, 0 when it holds none or no date.
double EditDate(TDateEdit& edit);

}  // namespace cartavelo
