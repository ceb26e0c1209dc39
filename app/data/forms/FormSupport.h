// What the data layer's forms share: the tool-bar glyph library the buttons
// take their pictures from, the folder-browse dialog behind a seam that tests
// replace, the guard that keeps an exception of a button's work from reaching
// the event loop, and centring a window on the screen's work area.
//
//   const TGlyphs glyphs = TakeGlyphs(ToolbarGlyphLibrary(UiServices().ColorDepth()), {"Folder16", "Help16"});
//   spdBrowse->setIcon(GlyphIcon(glyphs.at("Folder16"), 2));
//   connect(spdBrowse, &QAbstractButton::clicked, this, [this] { RunGuarded([this] { Browse(); }); });
#pragma once

#include <QPixmap>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class QIcon;
class QWidget;

namespace cartavelo {

// A glyph library is a Qt resource file "<name>.rcc" beside the program
// (the program's folder, then "../share/cartavelo" from it), holding its
// pictures under their resource names at its root. The program ships none
// yet; a missing library or picture is a null pixmap, and the buttons work
// with their texts alone.
using TGlyphs = std::map<std::string, QPixmap, std::less<>>;

// "Pictoset8" for a screen of fewer than 16 bits per pixel, else
// "Pictoset24".
std::string ToolbarGlyphLibrary(std::int32_t colorDepth);

// The folders a glyph library is looked for in, in order.
std::vector<std::string> GlyphFolders();

// Loads the library by name, copies the pictures asked for (every name gets
// an entry, null when missing) and lets go of the library at once. folders
// overrides GlyphFolders() (tests).
TGlyphs TakeGlyphs(std::string_view library, std::initializer_list<std::string_view> names,
                   const std::vector<std::string>& folders = GlyphFolders());

// The button picture of a glyph strip of glyphCount pictures side by side
// (normal first, then disabled): the first one. A null pixmap gives a null
// icon.
QIcon GlyphIcon(const QPixmap& strip, int glyphCount);

// The folder-browse dialog: starts at start, answers the folder chosen or
// an empty text when the user cancels. Forms hold one of these so that tests
// answer in place of the modal dialog.
using TFolderBrowser = std::function<QString(QWidget* parent, const QString& start)>;
QString BrowseForFolder(QWidget* parent, const QString& start);

// Runs work; an exception it throws is shown as "Error: " + its message in a
// plain message window instead of travelling into the event loop.
void RunGuarded(const std::function<void()>& work);

// Centres window on the work area of its screen.
void CentreOnWorkArea(QWidget& window);

}  // namespace cartavelo
