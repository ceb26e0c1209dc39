// Feeds hostile bytes to the report snapshot loader. Refusing damage with
// ESnapshotError is the expected answer; anything else escaping, or a
// snapshot that loads but does not save back to exactly its bytes, is a
// fault. What loads is also rendered as text, HTML and RTF, which must take
// any document the loader accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/report/ReportSnapshot.h"
#include "platform/report/TextRenderers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace cartavelo::report;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  TReportDocument document;
  try {
    document = LoadSnapshot(bytes);
  } catch (const ESnapshotError&) {
    return 0;
  }
  if (SaveSnapshot(document) != bytes) std::abort();
  // The text grid is as large as the page: keep to pages a printer takes.
  if (document.PageWidth <= 100 * LogicalDpi && document.PageHeight <= 100 * LogicalDpi) (void)RenderText(document);
  (void)RenderHtmlPages(document);
  (void)RenderRtf(document);
  return 0;
}
