// The blocks that requests and replies about a server's cursor share, one
// type each with its fields: where the client stands, which a request
// sends before work that depends on it, and the cursor's state, which a
// reply sends after work that may move it.
//
//   TCursorPosition{.Bookmark = bookmark, .AfterLast = true}.Write(w);      // client
//   const auto position = ReadMessage<TCursorPosition>(In, bookmarkSize);   // server
//
// A bookmark has the size of the cursor's: exactly that in a position, at
// most the longest key in a state; anything else raises the codec's error.
#pragma once

#include <cstdint>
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

}  // namespace brisel
