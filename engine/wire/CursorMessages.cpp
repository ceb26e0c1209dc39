#include "engine/wire/CursorMessages.h"

#include "engine/lib/EngineError.h"

namespace brisel {

void TCursorPosition::Write(TFieldWriter& w) const {
  w.Field(Bookmark);
  w.Boolean(BeforeFirst);
  w.Boolean(AfterLast);
}
void TCursorPosition::Read(TFieldReader& r, std::size_t bookmarkSize) {
  const auto bookmark = r.Field(bookmarkSize);
  if (bookmark.size() != bookmarkSize) RaiseError(BRISEL_REMOTEINVREQUEST);
  Bookmark.assign(bookmark.begin(), bookmark.end());
  BeforeFirst = r.Boolean();
  AfterLast = r.Boolean();
}

void TCursorStateBlock::Write(TFieldWriter& w) const {
  w.Int(RecNo);
  w.Int(PhysicalRecNo);
  w.Int(RecordCount);
  w.Int(PhysicalRecordCount);
  w.Int(LastAutoIncValue);
  w.Double(LastUpdated);
  w.Int(TotalRecordCount);
  Position.Write(w);
}
void TCursorStateBlock::Read(TFieldReader& r, std::size_t maxBookmark) {
  RecNo = r.Int();
  PhysicalRecNo = r.Int();
  RecordCount = r.Int();
  PhysicalRecordCount = r.Int();
  LastAutoIncValue = r.Int();
  LastUpdated = r.Double();
  TotalRecordCount = r.Int();
  const auto bookmark = r.Field(maxBookmark);
  Position.Bookmark.assign(bookmark.begin(), bookmark.end());
  Position.BeforeFirst = r.Boolean();
  Position.AfterLast = r.Boolean();
}

void TFlushRequest::Write(TFieldWriter& w) const {
  w.Boolean(EvenExclusive);
  w.Boolean(Trim);
  w.Boolean(ForceDataHeader);
  w.Boolean(ForceIndexHeader);
  w.Boolean(ForceBlobHeader);
}
void TFlushRequest::Read(TFieldReader& r) {
  EvenExclusive = r.Boolean();
  Trim = r.Boolean();
  ForceDataHeader = r.Boolean();
  ForceIndexHeader = r.Boolean();
  ForceBlobHeader = r.Boolean();
}

}  // namespace brisel
