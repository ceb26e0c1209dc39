// The reports over the records: the box contents, destruction, location and
// check-out/in history reports, the file folders, label names and folder
// contents reports. Each has a header routine, run at the top of every page
// below the page title, and a body routine that prints every selected item
// and breaks its own pages (ReportLayout.h); SetReport gives the generator
// the routines its key's row names (ReportKinds.h).
//
//   TReportSelection selection;
//   selection.Add("A-12 (Tax returns)", boxID);
//   selection.PrintContents = true;
//   TReportGen generator(metrics);
//   generator.SetReportKey("StorageBoxContents");
//   generator.NewPageEach = true;
//   SetReport(generator, context, selection);
//   generator.Preview(windows);
//
// The records are read while the body runs: the box contents report reads
// its boxes and their folders in bulk when it starts (BoxContentsRows.h),
// the others one record object reused for the run; a record deleted
// meanwhile raises ERecNotFoundError out of the run. The generator borrows
// the selection and the context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/DataContext.h"
#include "engine/components/BriselTypes.h"

namespace cartavelo::report {
class TReportWriter;
}

namespace cartavelo {

class TReportGen;
class TStorageBoxRecClass;

struct TReportSelection {
  TReportSelection();
  ~TReportSelection();
  TReportSelection(TReportSelection&&) noexcept;
  TReportSelection& operator=(TReportSelection&&) noexcept;

  // The selected items in order: the texts they are shown by and their
  // record IDs (boxes, locations, document categories or types, periods,
  // label name categories or folders).
  std::vector<std::string> Strings;
  std::vector<std::int32_t> IDs;
  void Add(std::string text, std::int32_t id) {
    Strings.push_back(std::move(text));
    IDs.push_back(id);
  }

  // The box contents report's blocks.
  bool PrintLocation = false;
  bool PrintDates = false;
  bool PrintComments = false;
  // Box contents and destruction reports: the folders of each box.
  bool PrintContents = false;
  // History report: every selected box, or only those with a check-out.
  bool IncludeAllBoxes = true;
  // Destruction report: the destroy-date range and its boxes, loaded.
  brisel::TDateTime FromDate = 0;
  brisel::TDateTime ToDate = 0;
  std::vector<std::unique_ptr<TStorageBoxRecClass>> Boxes;
};

// The keys SetReport serves.
bool IsRecordReportKey(std::string_view key);

// Gives the generator the routines of its key (set first) over the
// selection.
void SetReport(TReportGen& generator, const TDataContext& context, TReportSelection& selection);

// Two-line fitting of a text into a stop of stopWidth inches (less its
// margins, counted in 600ths of an inch) at the writer's font: the part that fits, broken at a space so that the last
// word moves whole, and the rest for the continuation line. A first word wider than the column stays in the column when
// words follow it; a single such word goes whole to the rest.
struct TFittedText {
  std::string Text;
  std::string Rest;
};
TFittedText FitText(const report::TReportWriter& writer, std::string_view text, double stopWidth);

}  // namespace cartavelo
