// The requests on a server's cursor and the blocks they share, one type
// each with its fields: where the client stands, which a request sends
// before work that depends on it, and the cursor's state, which a reply
// sends after work that may move it. A request sends the cursor's handle
// first, which the server reads and checks before the rest.
//
//   TCursorPosition{.Bookmark = bookmark, .AfterLast = true}.Write(w);      // client
//   const auto position = ReadMessage<TCursorPosition>(In, bookmarkSize);   // server
//
// A bookmark has the size of the cursor's: exactly that in a position, at
// most the longest key in a state; anything else raises the codec's error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/wire/WireMessage.h"

namespace brisel {

// The client's bookmark, before-first and after-last.
struct TCursorPosition {
  std::vector<std::uint8_t> Bookmark{};
  bool BeforeFirst = false;
  bool AfterLast = false;
  void Write(TFieldWriter& w) const;
  // bookmarkSize: the cursor's, which the bookmark must have.
  void Read(TFieldReader& r, std::size_t bookmarkSize);
  bool operator==(const TCursorPosition&) const = default;
};

// Record numbers, counts, the last autoinc value, the last update, and
// where the cursor stands.
struct TCursorStateBlock {
  std::int32_t RecNo = 0;
  std::int32_t PhysicalRecNo = 0;
  std::int32_t RecordCount = 0;
  std::int32_t PhysicalRecordCount = 0;
  std::int32_t LastAutoIncValue = 0;
  double LastUpdated = 0;
  std::int32_t TotalRecordCount = 0;
  TCursorPosition Position{};
  void Write(TFieldWriter& w) const;
  // maxBookmark: the longest bookmark the reader accepts.
  void Read(TFieldReader& r, std::size_t maxBookmark);
  bool operator==(const TCursorStateBlock&) const = default;
};

// REQUEST_SETINDEXNAME, after the handle and the position: the index the
// cursor takes (empty: record order). The reply is the cursor's state.
struct TSetIndexNameRequest {
  std::string IndexName{};
  void Write(TFieldWriter& w) const { w.Text(IndexName); }
  void Read(TFieldReader& r) { IndexName = r.Text(); }
  bool operator==(const TSetIndexNameRequest&) const = default;
};

// REQUEST_FLUSHBUFFERS, after the handle: how the table's files are
// written, and which headers whether or not they changed.
struct TFlushRequest {
  bool EvenExclusive = false;
  bool Trim = false;
  bool ForceDataHeader = false;
  bool ForceIndexHeader = false;
  bool ForceBlobHeader = false;
  void Write(TFieldWriter& w) const;
  void Read(TFieldReader& r);
  bool operator==(const TFlushRequest&) const = default;
};

// REQUEST_UNLOCKRECORD, after the handle and the position.
struct TUnlockRecordRequest {
  std::int32_t RecordNo = 0;
  void Write(TFieldWriter& w) const { w.Int(RecordNo); }
  void Read(TFieldReader& r) { RecordNo = r.Int(); }
  bool operator==(const TUnlockRecordRequest&) const = default;
};

// REQUEST_LOCKSEMAPHORE and REQUEST_UNLOCKSEMAPHORE, after the handle;
// the reply is whether the semaphore was locked or released.
struct TSemaphoreRequest {
  std::int32_t Semaphore = 0;
  void Write(TFieldWriter& w) const { w.Int(Semaphore); }
  void Read(TFieldReader& r) { Semaphore = r.Int(); }
  bool operator==(const TSemaphoreRequest&) const = default;
};
struct TSemaphoreReply {
  bool Done = false;
  void Write(TFieldWriter& w) const { w.Boolean(Done); }
  void Read(TFieldReader& r) { Done = r.Boolean(); }
  bool operator==(const TSemaphoreReply&) const = default;
};

// REQUEST_FREEALLBLOBS, after the handle: whether every open BLOB goes,
// or only the engine's own openings.
struct TFreeAllBlobsRequest {
  bool All = false;
  void Write(TFieldWriter& w) const { w.Boolean(All); }
  void Read(TFieldReader& r) { All = r.Boolean(); }
  bool operator==(const TFreeAllBlobsRequest&) const = default;
};

}  // namespace brisel
