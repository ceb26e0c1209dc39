// How the report and label windows run a print job once they have set the
// generator up: to the printer (the setup dialog first), to the preview, or
// into a file in a format. The program's runner uses the report windows on
// Qt and the fonts the pages are drawn with; tests hand the windows a runner
// that records the pages instead.
//
//   std::unique_ptr<TReportRunner> runner = QtReportRunner(ui, this);
//   TReportGen generator(runner->Metrics());
//   ... key and inputs ...
//   runner->Run(generator, TReportAction::Preview);
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/output/reports/ReportGen.h"

class QWidget;

namespace cartavelo {

class TUiServices;
struct TApplicationState;

enum class TReportAction : std::uint8_t { Print, Preview, SaveAs };

class TReportRunner {
 public:
  virtual ~TReportRunner() = default;
  virtual const report::TFontMetrics& Metrics() = 0;
  // Whether a print job can run (a printer is installed); the windows offer
  // Print only then.
  virtual bool CanPrint() { return true; }
  // fileName and format ("PDF", "RTF", "HTML", "TXT") for SaveAs only.
  virtual void Run(TReportGen& generator, TReportAction action, const std::string& fileName = {},
                   const std::string& format = {}) = 0;
};

// Runs jobs through the report windows over parent, on the printer the
// services name.
std::unique_ptr<TReportRunner> QtReportRunner(TUiServices& ui, QWidget* parent);

// The page header's texts for a run today.
TPageHeaderInfo ReportHeaderInfo(const TApplicationState& state);

}  // namespace cartavelo
