// The numbers of the remote protocol, each written once: the request codes
// (the number a remote session sends ahead of each request to the database
// server, and the name under which the server's log records it), the kinds
// of the callbacks the server sends while it works on a request, and the
// versions from which a peer sends or expects a field. The server and the
// remote client include this unit. Codes travel on the wire and names stand
// in logs: never change one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Every request code with its name, written once: X(Name, Code), by code.
#define BRISEL_REMOTE_REQUESTS(X)          \
  X(REQUEST_CONNECTPARAMS, 0)              \
  X(REQUEST_PING, 1)                       \
  X(REQUEST_RECONNECT, 10)                 \
  X(REQUEST_LOGIN, 20)                     \
  X(REQUEST_LOGOUT, 30)                    \
  X(REQUEST_SESSIONPARAMS, 40)             \
  X(REQUEST_DELALLMEMTABLES, 41)           \
  X(REQUEST_GETTABLENAMES, 50)             \
  X(REQUEST_OPENDATADIR, 60)               \
  X(REQUEST_CLOSEDATADIR, 70)              \
  X(REQUEST_ADDPASSWORD, 80)               \
  X(REQUEST_DELPASSWORD, 90)               \
  X(REQUEST_DELALLPASSWORDS, 100)          \
  X(REQUEST_STARTTRANS, 110)               \
  X(REQUEST_COMMITTRANS, 120)              \
  X(REQUEST_ROLLBACKTRANS, 130)            \
  X(REQUEST_BACKUP, 131)                   \
  X(REQUEST_BACKUPINFO, 132)               \
  X(REQUEST_RESTORE, 133)                  \
  X(REQUEST_CREATECURSOR, 140)             \
  X(REQUEST_OPENCURSOR, 150)               \
  X(REQUEST_CLOSECURSOR, 160)              \
  X(REQUEST_FREECURSOR, 170)               \
  X(REQUEST_SETINDEXNAME, 180)             \
  X(REQUEST_SETTOBEGIN, 190)               \
  X(REQUEST_SETTOEND, 200)                 \
  X(REQUEST_SETTORECNO, 210)               \
  X(REQUEST_SETTOCURSOR, 220)              \
  X(REQUEST_GETCURRECORD, 230)             \
  X(REQUEST_CLONECURRECORD, 240)           \
  X(REQUEST_GETNEXTRECORD, 250)            \
  X(REQUEST_GETPRIORRECORD, 260)           \
  X(REQUEST_APPENDRECORD, 270)             \
  X(REQUEST_MODIFYRECORD, 280)             \
  X(REQUEST_DELETERECORD, 290)             \
  X(REQUEST_CANCELRECORD, 300)             \
  X(REQUEST_FLUSHBUFFERS, 310)             \
  X(REQUEST_FLUSHOSBUFFERS, 320)           \
  X(REQUEST_REFRESH, 330)                  \
  X(REQUEST_SETTOBOOKMARK, 340)            \
  X(REQUEST_FIND, 350)                     \
  X(REQUEST_LOCATE, 360)                   \
  X(REQUEST_SETRANGE, 370)                 \
  X(REQUEST_RESETRANGE, 380)               \
  X(REQUEST_LOCKTABLE, 390)                \
  X(REQUEST_UNLOCKTABLE, 400)              \
  X(REQUEST_UNLOCKRECORD, 410)             \
  X(REQUEST_LOCKSEMAPHORE, 420)            \
  X(REQUEST_UNLOCKSEMAPHORE, 430)          \
  X(REQUEST_GETDATAHEADER, 440)            \
  X(REQUEST_TABLEEXISTS, 450)              \
  X(REQUEST_TABLESIZE, 451)                \
  X(REQUEST_CREATETABLE, 470)              \
  X(REQUEST_ALTERTABLE, 480)               \
  X(REQUEST_REPAIRTABLE, 490)              \
  X(REQUEST_UPGRADETABLE, 500)             \
  X(REQUEST_EMPTYTABLE, 510)               \
  X(REQUEST_DELETETABLE, 520)              \
  X(REQUEST_RENAMETABLE, 530)              \
  X(REQUEST_OPTIMIZETABLE, 540)            \
  X(REQUEST_COPYTABLE, 550)                \
  X(REQUEST_IMPORTTABLE, 560)              \
  X(REQUEST_EXPORTTABLE, 570)              \
  X(REQUEST_LOADFROMSTREAM, 580)           \
  X(REQUEST_SAVETOSTREAM, 590)             \
  X(REQUEST_ADDPRIMARYINDEX, 600)          \
  X(REQUEST_ADDSECONDARYINDEX, 610)        \
  X(REQUEST_DELETEINDEX, 620)              \
  X(REQUEST_DELETEALLINDEXES, 630)         \
  X(REQUEST_OPENBLOB, 640)                 \
  X(REQUEST_FREEBLOB, 650)                 \
  X(REQUEST_FREEALLBLOBS, 660)             \
  X(REQUEST_GETBLOB, 670)                  \
  X(REQUEST_PUTBLOB, 680)                  \
  X(REQUEST_TRUNCATEBLOB, 690)             \
  X(REQUEST_GETBLOBSIZE, 700)              \
  X(REQUEST_TEXTINDEXPARAMS, 710)          \
  X(REQUEST_ADDEXPRFILTER, 720)            \
  X(REQUEST_ADDCALLBACKFILTER, 730)        \
  X(REQUEST_DROPFILTER, 740)               \
  X(REQUEST_ACTIVATEFILTER, 750)           \
  X(REQUEST_DEACTIVATEFILTER, 760)         \
  X(REQUEST_GETFILTEROPTIMIZELEVEL, 770)   \
  X(REQUEST_CALLBACKRESPONSE, 780)         \
  X(REQUEST_CREATESTMT, 790)               \
  X(REQUEST_PREPARESTMT, 800)              \
  X(REQUEST_EXECUTESTMT, 810)              \
  X(REQUEST_FREESTMT, 820)                 \
  X(REQUEST_SAVERESULT, 830)               \
  X(REQUEST_GETUSERNAMES, 850)             \
  X(REQUEST_ADDUSER, 860)                  \
  X(REQUEST_MODIFYUSER, 870)               \
  X(REQUEST_DELETEUSER, 880)               \
  X(REQUEST_GETUSER, 890)                  \
  X(REQUEST_GETDBNAMES, 900)               \
  X(REQUEST_GETPROCNAMES, 901)             \
  X(REQUEST_ADDDB, 910)                    \
  X(REQUEST_ADDPROC, 911)                  \
  X(REQUEST_MODIFYDB, 920)                 \
  X(REQUEST_MODIFYPROC, 921)               \
  X(REQUEST_DELETEDB, 930)                 \
  X(REQUEST_DELETEPROC, 931)               \
  X(REQUEST_GETDB, 940)                    \
  X(REQUEST_GETPROC, 941)                  \
  X(REQUEST_GETDBUSERNAMES, 950)           \
  X(REQUEST_GETPROCUSERNAMES, 951)         \
  X(REQUEST_ADDDBUSER, 960)                \
  X(REQUEST_ADDPROCUSER, 961)              \
  X(REQUEST_MODIFYDBUSER, 970)             \
  X(REQUEST_MODIFYPROCUSER, 971)           \
  X(REQUEST_DELETEDBUSER, 980)             \
  X(REQUEST_DELETEPROCUSER, 981)           \
  X(REQUEST_GETDBUSER, 990)                \
  X(REQUEST_GETPROCUSER, 991)              \
  X(REQUEST_GETEVENTNAMES, 1000)           \
  X(REQUEST_ADDEVENT, 1010)                \
  X(REQUEST_MODIFYEVENT, 1020)             \
  X(REQUEST_DELETEEVENT, 1030)             \
  X(REQUEST_GETEVENT, 1040)                \
  X(REQUEST_MODIFYCONFIG, 1050)            \
  X(REQUEST_GETCONFIG, 1060)               \
  X(REQUEST_GETLOGCOUNT, 1070)             \
  X(REQUEST_GETLOGRECORD, 1080)            \
  X(REQUEST_GETSERVERNAME, 1090)           \
  X(REQUEST_GETSERVERDESC, 1100)           \
  X(REQUEST_STARTSERVER, 1110)             \
  X(REQUEST_STOPSERVER, 1120)              \
  X(REQUEST_GETUPTIME, 1130)               \
  X(REQUEST_GETMEMORYUSAGE, 1140)          \
  X(REQUEST_GETMAINPORT, 1150)             \
  X(REQUEST_GETADMINPORT, 1160)            \
  X(REQUEST_GETMAINADDRESS, 1170)          \
  X(REQUEST_GETMAINTHREADCACHESIZE, 1171)  \
  X(REQUEST_GETADMINADDRESS, 1180)         \
  X(REQUEST_GETADMINTHREADCACHESIZE, 1181) \
  X(REQUEST_GETSESSIONS, 1190)             \
  X(REQUEST_GETCONNECTEDSESSIONS, 1200)    \
  X(REQUEST_GETSESSIONINFO, 1210)          \
  X(REQUEST_DISCONNECTSESSION, 1220)       \
  X(REQUEST_REMOVESESSION, 1230)           \
  X(REQUEST_GETDATETIME, 1240)             \
  X(REQUEST_GETUTCDATETIME, 1250)          \
  X(REQUEST_PROCEDURE, 1251)               \
  X(REQUEST_READNEXTRECORDBLOCK, 1270)     \
  X(REQUEST_READPRIORRECORDBLOCK, 1280)    \
  X(REQUEST_READFIRSTRECORDBLOCK, 1290)    \
  X(REQUEST_READLASTRECORDBLOCK, 1300)     \
  X(REQUEST_READABSOLUTERECORDBLOCK, 1310) \
  X(REQUEST_READBOOKMARKRECORDBLOCK, 1320) \
  X(REQUEST_REFRESHRECORDBLOCK, 1330)      \
  X(REQUEST_ADDRECORDBLOCK, 1340)          \
  X(REQUEST_UPDATERECORDBLOCK, 1350)       \
  X(REQUEST_DELETERECORDBLOCK, 1360)

namespace brisel {

#define BRISEL_REQUEST_CODE(Name, Code) inline constexpr std::uint16_t Name = Code;
BRISEL_REMOTE_REQUESTS(BRISEL_REQUEST_CODE)
#undef BRISEL_REQUEST_CODE

// A client changing its own password. Logs and traces show it without a
// name, as they always have.
inline constexpr std::uint16_t REQUEST_CHANGEPASSWORD = 840;

// Runs of prepared statements whose replies nobody reads (single-row
// INSERTs of a transaction), gathered by the client and sent as one
// request before its next one that needs a reply: a count, then each run's
// REQUEST_EXECUTESTMT payload as one field. The server runs them in order
// and stops at the first that fails, whose error is the reply; the runs
// before it stay done, as separate requests' would. Offered to clients
// whose version is at least FirstWithDeferredRuns, through the prepare
// reply of each statement that may be run so.
inline constexpr std::uint16_t REQUEST_EXECUTESTMTRUNS = 1370;

// A run of a prepared SELECT whose reply brings the result's first rows
// along, so that a small result takes one round trip: after the
// statement's handle, the bytes of rows wanted (1 to MaxRunRowBytes), then
// a REQUEST_EXECUTESTMT's fields. The reply is the run's, the result then
// standing before its first row, and the rows as the reply to a
// REQUEST_GETNEXTRECORD from there has its entries, in one field. Offered
// to clients whose version is at least FirstWithRunRows, through the
// prepare reply of each SELECT.
inline constexpr std::uint16_t REQUEST_EXECUTESTMTROWS = 1380;
// The most bytes of rows a run's reply brings (the entries may pass it by
// the one that reaches it).
inline constexpr std::int32_t MaxRunRowBytes = 4 << 20;

// A statement made and prepared in one request, so that a statement made
// anew for each use takes no trip of its own to be made: the handle of the
// database it is made on (a REQUEST_CREATESTMT's fields), then a
// REQUEST_PREPARESTMT's fields after the statement's handle. The reply is
// the new statement's handle, then the prepare's reply. A prepare that
// fails frees the statement before the error reply. Sent to servers whose
// version is at least FirstWithPrepareNew.
inline constexpr std::uint16_t REQUEST_PREPARENEWSTMT = 1390;
// A REQUEST_FREESTMT that the server never answers, whatever becomes of it
// (as REQUEST_PING): a client lets a statement go without waiting. One
// that comes while a handler waits for a callback's answer is served once
// no handler waits, as the statement may be the one that asks. Sent to
// servers whose version is at least FirstWithPrepareNew.
inline constexpr std::uint16_t REQUEST_FREESTMTNOREPLY = 1400;
// A statement made, prepared and, a SELECT, run in one request, for a
// statement run once right after its prepare (the one-off statement of a
// query): a REQUEST_PREPARENEWSTMT's fields, then a REQUEST_EXECUTESTMTROWS's
// fields after the statement's handle. The reply is the REQUEST_PREPARENEWSTMT
// reply, then a Boolean, true when the statement ran, and then the
// REQUEST_EXECUTESTMTROWS reply. Only a SELECT runs so; any other statement
// is left prepared, for the client to run by a request of its own. A
// prepare or a run that fails frees the statement before the error reply.
// Sent to servers whose version is at least FirstWithPrepareRun.
inline constexpr std::uint16_t REQUEST_PREPARERUNSTMT = 1410;

// The kinds of the callbacks a server sends while it works on a request
// (a ReplyCallback reply whose first field is the kind); the client answers
// each with REQUEST_CALLBACKRESPONSE.
inline constexpr std::uint16_t CallbackPassword = 0;
inline constexpr std::uint16_t CallbackRecordFilter = 1;
inline constexpr std::uint16_t CallbackProgress = 2;
inline constexpr std::uint16_t CallbackQueryProgress = 3;
inline constexpr std::uint16_t CallbackSteppedProgress = 4;
inline constexpr std::uint16_t CallbackLogLine = 5;
inline constexpr std::uint16_t CallbackDataLost = 6;
inline constexpr std::uint16_t CallbackProcedureProgress = 7;
inline constexpr std::uint16_t CallbackRecordError = 8;

// The largest BLOB one request or reply carries, whole or as a piece.
inline constexpr std::int32_t MaxWireBlobBytes = 64 << 20;
// A BLOB field's entry in a record block's field list: its status byte,
// then the length and the offset of its bytes in the block.
inline constexpr std::size_t BlockBlobEntrySize = 9;
// What a fetched record's reply carries beside the record and its bookmark:
// the result and the cursor state with their length words (less than this).
inline constexpr std::size_t MaxFetchStateBytes = 96;

// The versions the peers tell each other at connect. A field that came in
// with a version is sent and read only when the peer's version is at least
// its FirstWith... (or at most a LastWith...).
inline constexpr std::int64_t FirstWithDeferredRuns = 43000;
inline constexpr std::int64_t FirstWithRunRows = 43100;
// A fetch's rows in the compact form (TCompactRow), when the client asks;
// a client asks servers from this version on.
inline constexpr std::int64_t FirstWithCompactRows = 43200;
// The login's proof covers the connect's request and reply (TranscriptOf),
// the wish for sealed traffic and the answer to it among them, and the
// login's reply carries the server's proof over the same.
inline constexpr std::int64_t FirstWithBoundTranscript = 43300;
// A statement is made and prepared in one request (REQUEST_PREPARENEWSTMT)
// and freed without a reply (REQUEST_FREESTMTNOREPLY).
inline constexpr std::int64_t FirstWithPrepareNew = 43400;
// A statement is made, prepared and run in one request
// (REQUEST_PREPARERUNSTMT).
inline constexpr std::int64_t FirstWithPrepareRun = 43500;
inline constexpr std::int64_t ServerVersion = FirstWithPrepareRun;
inline constexpr std::int64_t ClientVersion = FirstWithPrepareRun;

// A prepared statement's reply names its table.
inline constexpr std::int64_t FirstWithTableName = 40100;
// A prepared statement's reply counts its parameters.
inline constexpr std::int64_t FirstWithParamCount = 40301;
// Expressions are numbered the old way up to this version.
inline constexpr std::int64_t LastWithOldExpressionKinds = 40500;
// Servers send the time an activated filter took.
inline constexpr std::int64_t FirstWithFilterTime = 40600;
// Transactions and statements name the tables they are restricted to.
inline constexpr std::int64_t FirstWithTransactionTables = 40600;
// An error reply carries the line and column of the SQL text.
inline constexpr std::int64_t FirstWithLineAndColumn = 40900;
// A prepare's error gives the position in the statement's text.
inline constexpr std::int64_t FirstWithTextPosition = 40900;
// A server user has a connection limit.
inline constexpr std::int64_t FirstWithUserLimit = 40900;
// Small reply payloads go uncompressed or at level 1; a filter request has
// no extra byte; an execute asks whether to make the statement's plan.
inline constexpr std::int64_t FirstWithSmallPayloadLevels = 41100;
inline constexpr std::int64_t FirstWithoutFilterExtra = 41100;
inline constexpr std::int64_t FirstWithPlan = 41100;
// A table's description carries its password.
inline constexpr std::int64_t FirstWithTablePassword = 41600;
// Table stream requests carry their mode; a database is opened with the
// choice of keeping its tables open.
inline constexpr std::int64_t FirstWithStreamOptions = 41700;
inline constexpr std::int64_t FirstWithKeepTablesOpen = 41700;
// A record a stream load could not apply comes with the record's status.
inline constexpr std::int64_t FirstWithRecordStatus = 41900;
// The connect reply carries one more field.
inline constexpr std::int64_t FirstWithConnectExtra = 42300;
// A live result's reply gives the handle of its database.
inline constexpr std::int64_t FirstWithResultDirectory = 42400;
// Adding an index asks the client about data it would lose.
inline constexpr std::int64_t FirstAskedAboutIndexDataLoss = 42500;

// Name of a remote request code ("" when it has none).
std::string_view RequestCodeName(std::uint16_t code);

}  // namespace brisel
