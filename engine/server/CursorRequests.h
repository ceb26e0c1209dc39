// The data port's requests on a session's cursors: making, opening,
// closing and freeing them (CursorRequests.cpp).
//
//   if (TCursorRequests(connection, session).Handle(code)) ...
//
// Every request names the cursor by a handle of the caller's session
// (anything else is the invalid request, 11308); work that reads records
// needs the read right on the cursor's database, work that changes them
// the insert, update or delete right. Lives for one request, on the
// connection's thread.
#pragma once

#include <cstdint>

#include "engine/server/Connection.h"

namespace brisel {

class TCursorRequests {
 public:
  TCursorRequests(TDataConnection& connection, TServerSession& session)
      : Connection(connection), Session(session), In(connection.Request()), Out(connection.Reply()) {}

  bool Handle(std::uint16_t code);

 private:
  void CreateCursor();
  void OpenCursor();
  void CloseCursor();
  void FreeCursor();

  // --- shared steps
  TDataCursor& Cursor();  // reads a cursor handle
  void CheckRight(const TDataCursor& cursor, TDatabaseRight right);

  TDataConnection& Connection;
  TServerSession& Session;
  TFieldReader& In;
  TFieldWriter& Out;
};

}  // namespace brisel
