// The blocks that replies about a server's cursor share, written by the
// cursor requests and by the statement requests that hand out result
// cursors, and the checks on what a client names.
//
//   ReadClientPosition(in, cursor);        // before work that depends on it
//   ... the operation ...
//   WriteCursorState(out, cursor);         // after work that may move it
//
// A bookmark or key from the wire must have exactly the cursor's size;
// anything else is an invalid request (11308).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisel {

class TDataCursor;
class TFieldReader;
class TFieldWriter;
struct TCursorPosition;
struct TCursorStateBlock;

// Refuses (11308) a cursor with no table open: the engine's cursor
// operations take one for granted, and a client may name any cursor.
void RequireOpenTable(const TDataCursor& cursor);
// The client's bookmark, before-first and after-last; handed to
// RestorePosition (a no-op unless the cursor's restore state was reset).
void ReadClientPosition(TFieldReader& in, TDataCursor& cursor);
void RestoreClientPosition(TDataCursor& cursor, const TCursorPosition& position);
// Record numbers, counts, the last autoinc value, the last update, the
// bookmark and both end flags.
TCursorStateBlock CursorState(TDataCursor& cursor);
void WriteCursorState(TFieldWriter& out, TDataCursor& cursor);
// How a fetch's reply writes its records: each as an entry of the result,
// the cursor state and the record (TRecordReply), or as one compact row
// (TCompactRow, RecordMessages.h) for a client that asked for those.
enum class TRowForm { Full, Compact };
// Reads on from the cursor's position, forward or back, each record
// written as an entry of a fetch's reply: at most count entries and no
// more once they hold maxBytes, the last being the first record that could
// not be read. The reads are one view of the files.
void WriteFetchedRecords(TFieldWriter& out, TDataCursor& cursor, bool forward, std::int32_t count, std::size_t maxBytes,
                         TRowForm form);
// What a client needs to work with the open table: its read-only flags,
// headers and definitions. readOnly: the user may not change the
// database's records; withPassword: the client reads the password field.
void WriteTableDescription(TFieldWriter& out, TDataCursor& cursor, bool readOnly, bool withPassword);
// A table name from the wire: one the engine refuses (IsValidTableName: a
// path delimiter, "..", a NUL or another control character, reaching
// outside the database's folder), or one holding ":", is an invalid
// request.
std::string ReadTableName(TFieldReader& in);
// The same check of a name a request's message has read.
std::string CheckedTableName(std::string name);

}  // namespace brisel
