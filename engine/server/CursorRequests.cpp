// The requests on a session's cursors.
#include "engine/server/CursorRequests.h"

#include <memory>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/keys/CursorKeys.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/RemoteRequests.h"
#include "engine/server/CursorBlocks.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/table/DataTable.h"

namespace brisel {

namespace {

constexpr std::int64_t FirstWithTablePassword = 41600;

}  // namespace

bool TCursorRequests::Handle(std::uint16_t code) {
  switch (code) {
    case REQUEST_CREATECURSOR: CreateCursor(); return true;
    case REQUEST_OPENCURSOR: OpenCursor(); return true;
    case REQUEST_CLOSECURSOR: CloseCursor(); return true;
    case REQUEST_FREECURSOR: FreeCursor(); return true;
    default: return false;
  }
}

// --- shared steps

TDataCursor& TCursorRequests::Cursor() { return Session.Cursors.Get(In.UInt()); }

void TCursorRequests::CheckRight(const TDataCursor& cursor, TDatabaseRight right) {
  CheckDatabaseRight(cursor.Directory(), static_cast<std::uint8_t>(right), Session.UserName,
                     Connection.Server.Settings().ServerName);
}

// --- cursors

void TCursorRequests::CreateCursor() {
  TDataDirectory& directory = Session.Directories.Get(In.UInt());
  Out.UInt(Session.Cursors.Add(std::make_shared<TDataCursor>(directory, false)));
}

void TCursorRequests::OpenCursor() {
  TDataCursor& cursor = Cursor();
  CheckRight(cursor, TDatabaseRight::Read);
  const std::string name = ReadTableName(In);
  const bool exclusive = In.Boolean();
  const bool readOnly = In.Boolean();
  cursor.SetTableName(name);
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(readOnly);
  cursor.OpenCursor(false, false);
  // The client holds one description per table it has open; only the
  // first open of the table in this session sends one.
  if (cursor.Table()->OpenCount() == 1) {
    const std::uint32_t rights = cursor.Directory().Rights();
    const std::uint32_t changeRights =
        RightBit(TDatabaseRight::Insert) | RightBit(TDatabaseRight::Update) | RightBit(TDatabaseRight::Delete);
    WriteTableDescription(Out, cursor, (rights & changeRights) == 0,
                          Connection.ClientVersion() >= FirstWithTablePassword);
  }
  WriteCursorState(Out, cursor);
  Out.Byte(cursor.Keys().ActiveIndex());
}

void TCursorRequests::CloseCursor() { Cursor().CloseCursor(1); }

void TCursorRequests::FreeCursor() { Session.Cursors.Remove(In.UInt()); }

}  // namespace brisel
