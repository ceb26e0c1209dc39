/*
 * Chooses one fallback font family, puts it on windows and their labels, and stops over-long file
 * names before the services' dialog.
 */
#include "app/ui/widgets/VistaFunctions.h"

#include <QFont>
#include <QFontDatabase>
#include <QLabel>
#include <QWidget>
#include <optional>

#include "app/data/UiServices.h"

namespace cartavelo {
namespace {

std::optional<std::string>& Fallback() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

const std::string& FallbackFontName() {
  // Looked up on first use, not at static initialisation, because QFontDatabase needs the
  // application object; a name set earlier skips the lookup.
  if (!Fallback()) Fallback() = QFontDatabase::hasFamily("Tahoma") ? "Tahoma" : "Arial";
  return *Fallback();
}

void SetFallbackFontName(const std::string& name) { Fallback() = name; }

bool IsVistaOrLater() { return false; }

void SetDesignFamily(QWidget& window, const QString& family) {
  // Only the family is set: the size is still inherited from the desktop.
  QFont font;
  font.setFamily(family);
  window.setFont(font);
}

void ApplyVistaFonts(QWidget& window) {
  const QString fallback = QString::fromStdString(FallbackFontName());
  if (fallback == "Tahoma") return;
  if (window.font().family().compare(fallback, Qt::CaseInsensitive) != 0) {
    QFont font = window.font();
    font.setFamily(fallback);
    window.setFont(font);
  }
  // A label with its own family does not inherit the window's, so each is changed through a copy
  // of its font, keeping size and weight.
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->font().family() == fallback) continue;
    QFont font = label->font();
    font.setFamily(fallback);
    label->setFont(font);
  }
}

bool ExecuteFileDialog(TUiServices& ui, TFileDialogRequest& request) {
  // A length of 260 still passes; 261 returns false with the request unchanged.
  if (request.FileName.size() > 260) return false;
  return ui.ExecuteFileDialog(request);
}

}  // namespace cartavelo
