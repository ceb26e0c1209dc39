// The forms the main window's commands open, behind one factory, so that a
// command asks for "the storage box form" and not for a class. Until a form
// exists its method tells the user that the command is not available and
// answers Cancel; the issues that build the forms override these methods
// in the program's factory. Tests script the answers.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/data/UiServices.h"

namespace cartavelo {

struct TDataContext;
struct TInterfaceSettings;
class TStorageBoxRecClass;
class TStorageBoxAuditRecClass;

// The answer of the destroyed-folders question: the button and whether the
// question is to be asked again.
struct TDestroyFoldersAnswer {
  TModalResult Result = mrCancel;
  bool AskAgain = true;
};

class TMainDialogs {
 public:
  explicit TMainDialogs(TUiServices& ui) : Ui(ui) {}
  virtual ~TMainDialogs() = default;

  // The storage box form (New, Edit) and the view of a destroyed box, on a
  // loaded and locked record.
  virtual TModalResult StorageBox(TStorageBoxRecClass& box);
  virtual TModalResult DestroyedBox(TStorageBoxRecClass& box);
  // The destroy form on a loaded and locked box.
  virtual TModalResult BoxDestroy(TStorageBoxRecClass& box);
  // The question of destroying against deleting, or of deleting a destroyed
  // box's folders; Cancel is offered when withCancel.
  virtual TDestroyFoldersAnswer DestroyFolders(std::string_view message, std::string_view question, bool withCancel);
  // The check-out form on a locked check-out record.
  virtual TModalResult CheckOutIn(TStorageBoxAuditRecClass& checkOut, bool checkIn);
  // The restore of deleted records of one kind ('B': boxes).
  virtual TModalResult UnDelete(char kind);
  // A form of the family that only opens (lists, wizard, search, reports,
  // labels, export): by its class name; answers true when it reports a
  // change that the box grid shows.
  virtual bool OpenForm(std::string_view formName, std::string_view reportKey);
  // The tip of the day, modal; answers whether tips are still to show at
  // start.
  virtual bool Tips(const TDataContext& context);
  // The Options dialog on the settings; true (the settings then changed to
  // the user's choice) when the user saved.
  virtual bool Options(const TDataContext& context, TInterfaceSettings& settings);

 protected:
  // Tells the user the command cannot run yet.
  void NotAvailable();
  TUiServices& Ui;
};

}  // namespace cartavelo
