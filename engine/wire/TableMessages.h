// The table maintenance requests and their replies, one type each with its
// fields. A request on a table sends its cursor's handle first, which the
// server reads and checks (with the user's right) before the rest; a
// request that works on the open table then sends the cursor's position.
// These types are what follows:
//
//   w.UInt(handle);                                                   // client
//   TRenameTableRequest{.TableName = "Boxes", .NewName = "Cartons"}.Write(w);
//   ...
//   TDataCursor& cursor = TableCursor(TDatabaseRight::Rename);        // server: the handle
//   const auto rename = ReadMessage<TRenameTableRequest>(In);
//
// A table definition block (TableDefinitionBlock.h) follows the create and
// alter requests, and the cursor's state the replies that say so. Fields
// that came in with a version are written and read as the peer's version
// says. A read raises the codec's error for what does not fit, and 11308
// for a count that disagrees with what follows it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// REQUEST_CREATETABLE, after the handle: the table and whether it lives
// only as long as the cursor; its definition block follows.
struct TCreateTableRequest {
  std::string TableName{};
  bool Temporary = false;
  BRISEL_WIRE_FIELDS(TableName, Temporary)
  bool operator==(const TCreateTableRequest&) const = default;
};

// REQUEST_ALTERTABLE, REQUEST_DELETETABLE and REQUEST_GETDATAHEADER,
// after the handle: the table (an alter's definition block follows).
struct TNamedTableRequest {
  std::string TableName{};
  BRISEL_WIRE_FIELDS(TableName)
  bool operator==(const TNamedTableRequest&) const = default;
};

// The data header's reply: the table's header as its data file has it,
// and the table's password.
struct TDataHeaderReply {
  TTableHeader Header{};
  std::string Password{};
  BRISEL_WIRE_FIELDS(Header, Password)
  bool operator==(const TDataHeaderReply&) const = default;
};

// REQUEST_TABLEEXISTS: the database, by its handle, and the table; the
// reply is whether the table exists.
struct TTableExistsRequest {
  std::uint32_t Directory = 0;
  std::string TableName{};
  BRISEL_WIRE_FIELDS(Directory, TableName)
  bool operator==(const TTableExistsRequest&) const = default;
};
struct TTableExistsReply {
  bool Exists = false;
  BRISEL_WIRE_FIELDS(Exists)
  bool operator==(const TTableExistsReply&) const = default;
};

// REQUEST_TABLESIZE's reply, to the cursor's handle: the bytes of the
// table's files.
struct TTableSizeReply {
  std::int64_t Size = 0;
  BRISEL_WIRE_FIELDS(Size)
  bool operator==(const TTableSizeReply&) const = default;
};

// The alter's reply: whether it was done, which an answer to a data-loss
// question may stop. A server that does not say was not stopped.
struct TAlterTableReply {
  bool Done = true;
  BRISEL_WIRE_FIELDS(Tail(Done))
  bool operator==(const TAlterTableReply&) const = default;
};

// REQUEST_REPAIRTABLE, after the handle: the table and how to check it;
// the reply is whether it was sound or made so.
struct TRepairTableRequest {
  std::string TableName{};
  bool VerifyOnly = false;
  bool FixBlobVersions = false;
  bool StepProgress = false;
  bool Log = false;
  bool ForceIndexRebuild = false;
  BRISEL_WIRE_FIELDS(TableName, VerifyOnly, FixBlobVersions, StepProgress, Log, ForceIndexRebuild)
  bool operator==(const TRepairTableRequest&) const = default;
};
struct TRepairTableReply {
  bool Done = false;
  BRISEL_WIRE_FIELDS(Done)
  bool operator==(const TRepairTableReply&) const = default;
};

// REQUEST_UPGRADETABLE, after the handle: the table and the events its
// client hears.
struct TUpgradeTableRequest {
  std::string TableName{};
  bool StepProgress = false;
  bool Log = false;
  BRISEL_WIRE_FIELDS(TableName, StepProgress, Log)
  bool operator==(const TUpgradeTableRequest&) const = default;
};

// REQUEST_RENAMETABLE, after the handle.
struct TRenameTableRequest {
  std::string TableName{};
  std::string NewName{};
  BRISEL_WIRE_FIELDS(TableName, NewName)
  bool operator==(const TRenameTableRequest&) const = default;
};

// REQUEST_OPTIMIZETABLE, after the handle: the table, the index whose
// order the records take (empty: none) and whether the old file is kept.
struct TOptimizeTableRequest {
  std::string TableName{};
  std::string IndexName{};
  bool NoBackup = false;
  bool Progress = false;
  BRISEL_WIRE_FIELDS(TableName, IndexName, NoBackup, Progress)
  bool operator==(const TOptimizeTableRequest&) const = default;
};
// The records written; a server that does not tell wrote none the client
// knows of.
struct TOptimizeTableReply {
  std::int32_t Written = 0;
  BRISEL_WIRE_FIELDS(Tail(Written))
  bool operator==(const TOptimizeTableReply&) const = default;
};

// REQUEST_COPYTABLE, after the handle: where the copy goes (an empty
// database name: the cursor's own). The reply is the cursor's state.
struct TCopyTableRequest {
  std::string DatabaseName{};
  std::string TableName{};
  bool CopyIndexes = false;
  bool Progress = false;
  BRISEL_WIRE_FIELDS(DatabaseName, TableName, CopyIndexes, Progress)
  bool operator==(const TCopyTableRequest&) const = default;
};

// REQUEST_IMPORTTABLE and REQUEST_EXPORTTABLE, after the handle and the
// position: a text file of the transfer folder and its layout, at most
// MaxWireFields columns (11308).
struct TTransferTableRequest {
  std::string FileName{};
  char Delimiter = ',';
  std::vector<TFieldDefinition> Fields{};
  std::string DateFormat{};
  std::string TimeFormat{};
  char DecimalChar = '.';
  bool HeaderLine = false;
  bool Progress = false;
  BRISEL_WIRE_FIELDS(FileName, Delimiter, Fields, DateFormat, TimeFormat, DecimalChar, HeaderLine, Progress)
  bool operator==(const TTransferTableRequest&) const = default;
};
// The records imported or exported; the cursor's state follows.
struct TTransferTableReply {
  std::int32_t Done = 0;
  BRISEL_WIRE_FIELDS(Done)
  bool operator==(const TTransferTableReply&) const = default;
};

// REQUEST_LOADFROMSTREAM, after the handle and the position: a table
// stream (its length, then its bytes) and, from FirstWithStreamOptions,
// its mode and whether the records the server cannot apply go back to the
// client; an older client sends no mode (a plain stream).
struct TLoadStreamRequest {
  std::vector<std::uint8_t> Stream{};
  std::uint8_t Mode = 0;
  bool Progress = false;
  bool ReportErrors = false;
  // A client of the first version with modes may stop before ReportErrors.
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    const bool withOptions = version >= FirstWithStreamOptions;
    v(Counted(Stream), When(withOptions, Mode), Progress, When(withOptions, Tail(ReportErrors)));
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion) const { WriteFields(w, *this, serverVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TLoadStreamRequest&) const = default;
};

// REQUEST_SAVETOSTREAM, after the handle and the position: the stream's
// mode (from FirstWithStreamOptions) and whether progress is heard. The
// reply is the stream, then the cursor's state.
struct TSaveStreamRequest {
  std::uint8_t Mode = 0;
  bool Progress = false;
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(When(version >= FirstWithStreamOptions, Mode), Progress);
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion) const { WriteFields(w, *this, serverVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TSaveStreamRequest&) const = default;
};
struct TSaveStreamReply {
  std::vector<std::uint8_t> Stream{};
  BRISEL_WIRE_FIELDS(Counted(Stream))
  bool operator==(const TSaveStreamReply&) const = default;
};

// REQUEST_ADDPRIMARYINDEX and REQUEST_ADDSECONDARYINDEX, after the handle
// and the position; whether the client hears a data-loss question goes
// from FirstAskedAboutIndexDataLoss on. The reply is the cursor's state.
struct TAddIndexRequest {
  TIndexDefinition Index{};
  bool Progress = false;
  bool DataLost = false;
  template <class V>
  void WireFields(V&& v, std::int64_t version) {
    v(Index, Progress, When(version >= FirstAskedAboutIndexDataLoss, DataLost));
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion) const { WriteFields(w, *this, serverVersion); }
  void Read(TFieldReader& r, std::int64_t clientVersion) { ReadFields(r, *this, clientVersion); }
  bool operator==(const TAddIndexRequest&) const = default;
};

// REQUEST_DELETEINDEX, after the handle and the position (the request for
// all indexes has no fields). The reply is the cursor's state.
struct TDeleteIndexRequest {
  std::string IndexName{};
  BRISEL_WIRE_FIELDS(IndexName)
  bool operator==(const TDeleteIndexRequest&) const = default;
};

}  // namespace brisel
