// The running program's user-interface services: the Qt services of the
// data layer's forms, with the help pages beside the program and the
// printer in effect.
//
//   TProgramUiServices ui;
//   SetUiServices(&ui);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/data/forms/QtUiServices.h"

namespace cartavelo {

class TProgramUiServices : public TQtUiServices {
 public:
  TProgramUiServices();

  TPrinterFacts PrinterFacts() override;

  // Opens the help page of a context in the desktop's browser; a page that
  // is not installed, or that no browser opens, is reported to the user.
  void ShowHelpPage(std::int32_t helpContext);
  // Where the help pages are looked for; the program's folder by default.
  std::string HelpFolder;
  // Opens a page; false when nothing could show it. Unset: the desktop's
  // browser.
  std::function<bool(const std::string& path)> OpenPage;
};

// The help page of a context, "help/<context>.html" beside the program (the
// contents page "help/index.html" for context 0), or none when it is not
// installed.
std::optional<std::string> HelpPagePath(std::int32_t helpContext, const std::string& programFolder);

}  // namespace cartavelo
