// The fonts every window adjusts when it is made, and the one file dialog
// of the program. The forms are designed in Tahoma; where the machine lacks
// it, the fallback font is Arial, and ApplyVistaFonts gives every label of
// a window that font, whatever the label was designed with. (The system
// font of later Windows versions has no counterpart here: the desktop's own
// font settings apply to the window.)
//
//   ApplyVistaFonts(*this);                       // in every window's constructor
//   TFileDialogRequest request{...};
//   if (ExecuteFileDialog(ui, request)) open(request.FileName);
//
// Main thread only.
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace cartavelo {

class TUiServices;
struct TFileDialogRequest;

// "Tahoma" when that font is installed, else "Arial"; chosen once.
const std::string& FallbackFontName();
// For tests: the fallback font as the machine would have it.
void SetFallbackFontName(const std::string& name);

// Whether the desktop is of the kind the task dialogs were made for: never
// here, so that the windows keep their designed fonts and the message
// dialogs their classic form.
bool IsVistaOrLater();

// The window's font becomes the family its form was designed in, at the
// desktop's size and following it, as every other window's does.
void SetDesignFamily(QWidget& window, const QString& family = "Tahoma");

// With the fallback font other than Tahoma: the window's font and every
// label's font (of any depth) become the fallback font, sizes unchanged.
// Otherwise nothing changes.
void ApplyVistaFonts(QWidget& window);

// The services' file dialog, with a file name longer than 260 bytes
// refused (false, nothing shown): the dialogs hold at most that much.
bool ExecuteFileDialog(TUiServices& ui, TFileDialogRequest& request);

}  // namespace cartavelo
