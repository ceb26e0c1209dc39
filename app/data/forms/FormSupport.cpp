#include "app/data/forms/FormSupport.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QResource>
#include <QScreen>
#include <QWidget>
#include <exception>

#include "app/data/UiServices.h"
#include "app/data/forms/DrawnGlyphs.h"

namespace cartavelo {

std::string ToolbarGlyphLibrary(std::int32_t colorDepth) { return colorDepth < 16 ? "Pictoset8" : "Pictoset24"; }

TGlyphs TakeGlyphs(std::string_view library, std::initializer_list<std::string_view> names,
                   const std::string& programFolder) {
  TGlyphs glyphs;
  for (std::string_view name : names) glyphs.emplace(std::string(name), QPixmap());
  const std::string fileName = std::string(library) + ".rcc";
  const QString path = QString::fromStdString(FindProgramFile(fileName, programFolder));
  // Mapped under its own name, so that two libraries with the same picture
  // names never shadow each other while one is loaded.
  const QString root = "/glyphs/" + QString::fromStdString(fileName);
  if (QFileInfo(path).isFile() && QResource::registerResource(path, root)) {
    for (auto& [name, picture] : glyphs) {
      QPixmap loaded(":" + root + "/" + QString::fromStdString(name));
      // A deep copy: the library's bytes go with the unregistering below.
      if (!loaded.isNull()) picture = QPixmap::fromImage(loaded.toImage());
    }
    QResource::unregisterResource(path, root);
  }
  // What no library holds, the program's own set draws.
  for (auto& [name, picture] : glyphs)
    if (picture.isNull()) picture = DrawnGlyph(name);
  return glyphs;
}

QIcon GlyphIcon(const QPixmap& strip, int glyphCount) {
  if (strip.isNull()) return QIcon();
  // A picture no wider than one glyph is one glyph, whatever the caller
  // expected of a library's strip.
  if (glyphCount <= 1 || strip.width() < glyphCount * strip.height()) return QIcon(strip);
  return QIcon(strip.copy(0, 0, strip.width() / glyphCount, strip.height()));
}

QString BrowseForFolder(QWidget* parent, const QString& start) {
  return QFileDialog::getExistingDirectory(parent, QString(), start, QFileDialog::ShowDirsOnly);
}

void RunGuarded(TUiServices& ui, const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    ShowOkMessage(ui, "", std::string("Error: ") + error.what(), mkNone);
  }
}

void CentreOnWorkArea(QWidget& window) {
  QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = window.frameGeometry();
  frame.moveCenter(screen->availableGeometry().center());
  window.move(frame.topLeft());
}

}  // namespace cartavelo
