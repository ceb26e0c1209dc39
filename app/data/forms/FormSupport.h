// What the data layer's forms share: the tool-bar glyph library the buttons
// take their pictures from, the folder-browse dialog behind a seam that tests
// replace, the guard that keeps an exception of a button's work from reaching
// the event loop, and centring a window on the screen's work area.
//
//   const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(Ui.ColorDepth()), {"Folder16", "Help16"});
//   spdBrowse->setIcon(GlyphIcon(glyphs.at("Folder16"), 2));
//   connect(spdBrowse, &QAbstractButton::clicked, this, [this] { RunGuarded(Ui, [this] { Browse(); }); });
//
// A form gets the services it shows messages and asks facts through when it
// is made (its Ui), as the data layer does; it asks the process for none.
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "app/data/ProgramFiles.h"

class QIcon;
class QWidget;

namespace cartavelo {

class TUiServices;

// A glyph library is a Qt resource file "<name>.rcc" beside the program
// (found as FindProgramFile finds files), holding its pictures under their
// resource names at its root. The program ships none: a picture that no
// library holds is drawn by the program's own set (DrawnGlyphs.h), and a
// name that set does not draw either is a null pixmap (the buttons then
// work with their texts alone).
using TGlyphs = std::map<std::string, QPixmap, std::less<>>;

// "Pictoset8" for a screen of fewer than 16 bits per pixel, else
// "Pictoset24".
std::string ToolbarGlyphLibrary(std::int32_t colorDepth);

// Loads the library by name, copies the pictures asked for (every name gets
// an entry, null when missing) and lets go of the library at once.
TGlyphs TakeGlyphs(std::string_view library, std::initializer_list<std::string_view> names,
                   const std::string& programFolder = ProgramFolder());

// The button picture of a glyph strip of glyphCount pictures side by side
// (normal first, then disabled): the first one; a picture no wider than it
// is high is taken whole. A null pixmap gives a null icon.
QIcon GlyphIcon(const QPixmap& strip, int glyphCount);

// The folder-browse dialog: starts at start, answers the folder chosen or
// an empty text when the user cancels. Forms hold one of these so that tests
// answer in place of the modal dialog.
using TFolderBrowser = std::function<QString(QWidget* parent, const QString& start)>;
QString BrowseForFolder(QWidget* parent, const QString& start);

// Runs work; an exception it throws is shown through ui as "Error: " + its
// message in a plain message window instead of travelling into the event
// loop.
void RunGuarded(TUiServices& ui, const std::function<void()>& work);

// Centres window on the work area of its screen.
void CentreOnWorkArea(QWidget& window);

}  // namespace cartavelo
