// The question dialog of destroying and deleting boxes (caption
// "Cartavelo"): a message, a question, Yes, No, optionally Cancel, and the
// check box " In the future, do not ask me again.". The opener reads the
// answer and whether to ask again next time; checking the box also tells
// the user where the question can be switched on again, whatever button
// closes the dialog.
//
//   TfrmDestroyFolders ask(dialogs);
//   ask.SetBoxName(box.BoxDesc);
//   ask.exec();
//   const bool again = ask.AskAgain;
//
// Main thread only.
#pragma once

#include <string_view>

#include "app/ui/forms/BoxDialog.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace cartavelo {

class TfrmDestroyFolders : public TBoxDialog {
 public:
  explicit TfrmDestroyFolders(const TDataContext& context, QWidget* owner = nullptr);

  // The message and the question, their "\r" as line breaks.
  void SetTexts(std::string_view message, std::string_view question);
  // "The Storage Box <name> has been destroyed." as the message.
  void SetBoxName(std::string_view name);
  void ShowCancel(bool show);

  // True while the box is unchecked: ask again next time.
  bool AskAgain = true;

  QLabel* imgDialog;
  QLabel* lblMessage;
  QLabel* lblQuestion;
  QCheckBox* chkAskAgain;
  QPushButton* cmdYes;
  QPushButton* cmdNo;
  QPushButton* cmdCancel;

 protected:
  bool CanClose() override;
  void EnterPressed() override { CloseWith(mrYes); }
};

}  // namespace cartavelo
