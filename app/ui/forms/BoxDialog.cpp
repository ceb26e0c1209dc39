/*
 * Brings the ways of ending a dialog together in CloseWith, which asks CanClose, records
 * ModalResult and then ends the Qt dialog. Reject and the close box both arrive there as mrCancel,
 * and derived handlers pass their own result. Enter takes a separate path through keyPressEvent to
 * EnterPressed, after a focused date edit has been checked. Handlers run through Guarded, so their
 * exceptions stay out of the event loop.
 */
#include "app/ui/forms/BoxDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/data/AppState.h"
#include "app/data/forms/FormSupport.h"
#include "app/ui/forms/FormDialogs.h"
#include "app/ui/widgets/DateEdit.h"
#include "app/ui/widgets/PickDate.h"
#include "util/Dates.h"

namespace cartavelo {

TBoxDialog::TBoxDialog(const TDataContext& context, QWidget* owner) : QDialog(owner), Context(context), Ui(context.Ui) {
  setModal(true);
  // The text is written back only when the picker is accepted, so a cancelled choice leaves the
  // caller's date as it was.
  DatePicker = [this](std::string& dateText) {
    TfrmPickDate picker(Context.State.ProgramDateFormat, this);
    picker.DateText = dateText;
    if (picker.exec() != QDialog::Accepted) return false;
    dateText = picker.DateText;
    return true;
  };
}

bool TBoxDialog::CloseWith(TModalResult result) {
  // A question asked while closing may itself close (its Yes saves): the
  // inner close decides.
  if (Closing) {
    // If Cancel asks whether to save and Yes calls CloseWith(mrOk), this stores mrOk. Once
    // CanClose returns true, the outer call finishes with mrOk instead of its own mrCancel.
    ModalResult = result;
    return true;
  }
  Closing = true;
  ModalResult = result;
  bool may = false;
  try {
    may = CanClose();
  } catch (...) {
    // Both fields go back to the open state before the exception travels on; otherwise the next
    // attempt would be taken for an inner close and never end the dialog.
    Closing = false;
    ModalResult = mrNone;
    throw;
  }
  Closing = false;
  if (!may) {
    ModalResult = mrNone;
    return false;
  }
  // Qt knows only two outcomes, so results other than mrOk become Rejected; ModalResult keeps the
  // exact one for the caller.
  done(ModalResult == mrOk ? QDialog::Accepted : QDialog::Rejected);
  return true;
}

// QDialog calls this for Escape, so the override makes that key pass the closing question too.
void TBoxDialog::reject() {
  Guarded([this] { CloseWith(mrCancel); });
}

bool TBoxDialog::MayChange() const { return Context.State.AccessRights == UpdateAccessRights; }

void TBoxDialog::Tell(std::string_view heading, std::string_view text, TMessageKind kind) {
  ShowOkMessage(Ui, heading, text, kind);
}

void TBoxDialog::ShowHelp() {
  TBusyCursor busy(Ui);
  Ui.OpenHelp(HelpContext);
}

void TBoxDialog::Guarded(const std::function<void()>& work) { RunGuarded(Ui, work); }

void TBoxDialog::OnClick(QAbstractButton* button, std::function<void()> work) {
  connect(button, &QAbstractButton::clicked, this, [this, work = std::move(work)] { Guarded(work); });
}

bool TBoxDialog::PickInto(TDateEdit& edit) {
  std::string text = edit.text().toStdString();
  if (!DatePicker(text)) return false;
  edit.SetDate(qsutil::TextToDate(text, Context.State.ProgramDateFormat));
  return true;
}

QPushButton* TBoxDialog::Button(const char* name, const char* text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(name);
  // Enter is handled by keyPressEvent, so a focused button must not claim it.
  button->setAutoDefault(false);
  return button;
}

QHBoxLayout* TBoxDialog::OkCancelHelpRow(QPushButton*& cmdOK, QPushButton*& cmdCancel, QPushButton*& cmdHelp) {
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  cmdOK = Button("cmdOK", "&OK");
  cmdOK->setDefault(true);
  cmdCancel = Button("cmdCancel", "&Cancel");
  cmdHelp = Button("cmdHelp", "&Help");
  const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Help16"});
  cmdHelp->setIcon(GlyphIcon(glyphs.at("Help16"), 1));
  for (QPushButton* button : {cmdOK, cmdCancel, cmdHelp}) buttons->addWidget(button);
  return buttons;
}

// Enter is kept from QDialog, which would click the default button; EnterPressed decides what it
// does.
void TBoxDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  // A date edit that holds no date has told the user so already.
  if (auto* date = dynamic_cast<TDateEdit*>(focusWidget()); date != nullptr && date->ValidateInput) {
    try {
      date->ValidateDate();
    } catch (const std::exception&) {
      return;
    }
  }
  DateReported = false;
  Guarded([this] { EnterPressed(); });
}

void TBoxDialog::closeEvent(QCloseEvent* event) {
  // The close box: closing as Cancel does, when the question allows.
  if (ModalResult != mrNone) {
    event->accept();
    return;
  }
  // The event is refused first and CloseWith then ends the dialog itself, so a No from CanClose
  // leaves the window open.
  event->ignore();
  Guarded([this] { CloseWith(mrCancel); });
}

// Date is read only after ParseText succeeds, so text that is no date gives 0 and not an earlier
// value.
double EditDate(TDateEdit& edit) {
  if (edit.text().trimmed().isEmpty()) return 0;
  return edit.ParseText() ? edit.Date() : 0;
}

}  // namespace cartavelo
