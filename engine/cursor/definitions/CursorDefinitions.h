// Table definitions and table files through the cursor: checking a table
// definition, creating, emptying, renaming and deleting the table's files,
// the header of a table that is not open, and the facts about the table
// that maintenance and the server ask for.
//
// Not safe for concurrent use (the cursor's).
#pragma once

namespace brisel {

class TDataCursor;

class TCursorDefinitions {
 public:
  explicit TCursorDefinitions(TDataCursor& cursor) : Cursor(cursor) {}
  TCursorDefinitions(const TCursorDefinitions&) = delete;
  TCursorDefinitions& operator=(const TCursorDefinitions&) = delete;

 private:
  [[maybe_unused]] TDataCursor& Cursor;
};

}  // namespace brisel
