// The running program's user-interface services: the Qt services of the
// data layer's forms, with the help pages beside the program and the
// printer in effect.
//
//   TProgramUiServices ui;
//   SetUiServices(&ui);
#pragma once

#include <cstdint>
#include <string>

#include "app/data/forms/QtUiServices.h"

namespace cartavelo {

class TProgramUiServices : public TQtUiServices {
 public:
  TProgramUiServices();

  TPrinterFacts PrinterFacts() override;
};

// The help page of a context: "help/<context>.html" beside the program,
// else the contents page "help/index.html".
std::string HelpPagePath(std::int32_t helpContext, const std::string& programFolder);

}  // namespace cartavelo
