/*
 * Builds the question dialog, lets the opener set its texts and Cancel button, and closes with the
 * result of the button pressed. The check box is mirrored in AskAgain as it changes, so the opener
 * can read it after the dialog has closed.
 */
#include "app/ui/boxes/DlgDestroyFolders.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace cartavelo {

TfrmDestroyFolders::TfrmDestroyFolders(const TDataContext& context, QWidget* owner) : TBoxDialog(context, owner) {
  setObjectName("frmDestroyFolders");
  setWindowTitle("Cartavelo");
  imgDialog = new QLabel(this);
  imgDialog->setObjectName("imgDialog");
  imgDialog->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  // This question stays when only SetBoxName is used; SetTexts replaces it.
  lblQuestion =
      new QLabel("Do you want to delete the records for the File Folders that were destroyed with the box?", this);
  lblQuestion->setObjectName("lblQuestion");
  for (QLabel* label : {lblMessage, lblQuestion}) {
    label->setWordWrap(true);
    // With the width fixed, word wrap makes longer texts grow downwards and the dialog keeps its
    // width.
    label->setFixedWidth(321);
  }
  chkAskAgain = new QCheckBox(" In the future, do not ask me again.", this);
  chkAskAgain->setObjectName("chkAskAgain");
  cmdYes = Button("cmdYes", "&Yes");
  cmdYes->setDefault(true);
  cmdNo = Button("cmdNo", "&No");
  cmdCancel = Button("cmdCancel", "&Cancel");

  auto* layout = new QGridLayout(this);
  layout->addWidget(imgDialog, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(lblMessage, 0, 1);
  layout->addWidget(lblQuestion, 1, 1);
  layout->addWidget(chkAskAgain, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {cmdYes, cmdNo, cmdCancel}) buttons->addWidget(button);
  buttons->addStretch();
  layout->addLayout(buttons, 3, 0, 1, 2);

  OnClick(cmdYes, [this] { CloseWith(mrYes); });
  OnClick(cmdNo, [this] { CloseWith(mrNo); });
  OnClick(cmdCancel, [this] { CloseWith(mrCancel); });
  // The box asks for silence while the member says to ask again, hence the negation: checked gives
  // false, and unchecking restores true.
  connect(chkAskAgain, &QCheckBox::toggled, this, [this](bool checked) { AskAgain = !checked; });
}

void TfrmDestroyFolders::SetBoxName(std::string_view name) {
  lblMessage->setText(QString::fromStdString("The Storage Box " + std::string(name) + " has been destroyed."));
}

void TfrmDestroyFolders::SetTexts(std::string_view message, std::string_view question) {
  // Each "\r" becomes one line break, so "\r\n" would give two.
  lblMessage->setText(QString::fromStdString(std::string(message)).replace('\r', '\n'));
  lblQuestion->setText(QString::fromStdString(std::string(question)).replace('\r', '\n'));
}

// Hides the button only; the dialog can still be closed without it, which AskDestroyFolders
// answers as mrCancel.
void TfrmDestroyFolders::ShowCancel(bool show) { cmdCancel->setVisible(show); }

// Never refuses to close; it is the place to tell the user where the question can be switched on
// again, since it does not depend on which button was pressed.
bool TfrmDestroyFolders::CanClose() {
  if (chkAskAgain->isChecked())
    Tell("Cartavelo messages",
         "You can re-enable this message at a later time by updating the Messages portion of your Options screen.");
  return true;
}

}  // namespace cartavelo
