/*
 * Checks how an engine error is put together: the code selects a name and a message pattern, and
 * the context fills the pattern's placeholders. RaiseError then throws an exception carrying the
 * finished text and a copy of the context. Operating system and socket errors take a longer way.
 * They are first stored as pending, per thread in the case of the operating system error, and the
 * next raise on that thread picks them up and clears them. The last test covers the mapping from
 * errno to engine codes.
 */
#include "engine/lib/EngineError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "tests/support/RaisedErrors.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

// Every field has a value of its own, so a message that reads the wrong field is noticed. None of
// them contains a percent sign, which the placeholder search below relies on.
TErrorContext FullContext() {
  TErrorContext c;
  c.RemoteName = "srv";
  c.UserName = "usr";
  c.DatabaseName = "db";
  c.TableName = "tbl";
  c.FieldName = "fld";
  c.IndexName = "idx";
  c.ErrorMessage = "detail";
  c.ProcedureName = "proc";
  c.EventName = "evt";
  c.ErrorLine = 3;
  c.ErrorColumn = 14;
  c.OSErrorCode = 11047;
  return c;
}

// Hands the thrown error back as a value, so that a test can look at its fields after the throw is
// over.
EBriselEngineError Raised(std::uint16_t code, const TErrorNames& names = {}) {
  return RaisedEngineError([&] { RaiseError(code, names); });
}

}  // namespace

TEST(EngineErrorTable, MessagesNamesAndArguments) {
  struct Case {
    std::uint16_t code;
    const char* name;
    const char* text;
  };
  // An empty name means that the code has none, though it may still have a message, as 11300 does.
  // 11284 is the reverse, a name with only the general text. Codes in neither group, such as 8707,
  // get the general text and no name.
  const Case cases[] = {
      {8705, "BRISEL_BOF", "Beginning of table 'tbl' unexpectedly encountered"},
      {8708, "BRISEL_KEYORRECDELETED",
       "Record has been changed or deleted by another user, session, or table cursor in the table 'tbl'"},
      {9729, "BRISEL_KEYVIOL", "Duplicate key found in the index 'idx' of the table 'tbl'"},
      {10023, "BRISEL_INVALIDIDXDESC", "Invalid field number 'fld' specified in the index 'idx' for the table 'tbl'"},
      {10051, "BRISEL_INVALIDFILTER", "Filter error for the table 'tbl' - detail at line 3, column 14"},
      {10221, "BRISEL_LOCKREADLOCK", "Cannot read lock the lock file for the database 'db'"},
      {11016, "BRISEL_OSENOMEM", "There is insufficient operating system memory available for the current operation"},
      {11047, "BRISEL_OSUNKNOWN",
       "An unknown operating system error 11047 occurred with the table or backup file 'tbl'"},
      {11279, "BRISEL_REMOTEUNKNOWN",
       "An unknown error ('detail') occurred with the connection to the database server at 'srv', please check the "
       "server log"},
      {11282, "BRISEL_REMOTEMAXCONNECT",
       "A connection to the database server at 'srv' cannot be established, the maximum number of server or user "
       "connections has been reached"},
      {11284, "BRISEL_REMOTECALLBACK", "An unknown error occurred"},
      {11288, "BRISEL_REMOTENOTAUTH",
       "The user 'usr' is not authorized to perform this operation with the database 'db' on the database server at "
       "'srv'"},
      {11300, "", "The procedure 'proc' does not exist on the database server at 'srv'"},
      {11303, "", "The procedure user 'usr' does not exist for the database 'proc' on the database server at 'srv'"},
      {11306, "", "The event 'evt' does not exist on the database server at 'srv'"},
      {11309, "BRISEL_IMPORTERROR", "An error occurred during the import into the table 'tbl' - detail"},
      {11949, "BRISEL_SQLPARSE", "SQL parsing error - detail at line 3, column 14"},
      {15001, "BRISEL_COMPRESS", "Error compressing data"},
      {15002, "BRISEL_UNCOMPRESS", "Error uncompressing data"},
      {15878, "BRISEL_CANNOTLOADLDDRV", "The locale support for the table 'tbl' is not available or installed"},
      {8707, "", "An unknown error occurred"},
      {0, "", "An unknown error occurred"},
      {65535, "", "An unknown error occurred"},
  };
  const TErrorContext ctx = FullContext();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(FormatErrorMessage(c.code, ctx), c.text);
    EXPECT_EQ(ErrorCodeName(c.code), c.name);
  }
}

TEST(EngineErrorTable, EveryCodeFillsAllPlaceholders) {
  const TErrorContext ctx = FullContext();
  int withMessage = 0, withName = 0;
  // The counter is wider than the code: a 16-bit one would wrap from 65535 to 0 and the loop would
  // never end.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    std::string text = FormatErrorMessage(static_cast<std::uint16_t>(code), ctx);
    // A percent sign left in the text would be a placeholder that was not filled.
    EXPECT_EQ(text.find('%'), std::string::npos) << code;
    EXPECT_LE(text.size(), 254u);
    if (text != "An unknown error occurred") ++withMessage;
    if (!ErrorCodeName(static_cast<std::uint16_t>(code)).empty()) ++withName;
  }
  // Adding or removing a message changes this count, and usually the count of names below as well.
  EXPECT_EQ(withMessage, 115);
  EXPECT_EQ(withName, 107);  // 115 messages, 9 without a name, plus 11284
}

TEST(EngineErrorTable, LongContextIsCut) {
  TErrorContext ctx;
  ctx.TableName = std::string(400, 'x');
  std::string text = FormatErrorMessage(BRISEL_TABLEOPEN, ctx);
  // The 11 characters before the name leave room for 243 of the 400 x; the closing quote and the
  // rest of the message are cut off.
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(text.substr(0, 11), "The table '");
}

TEST(RaiseError, BuildsMessageAndCopiesContext) {
  EBriselEngineError e = Raised(BRISEL_KEYVIOL, {.TableName = "Orders", .IndexName = "ByCustomer"});
  EXPECT_STREQ(e.what(),
               "Brisel Engine Error # 9729 Duplicate key found in the index 'ByCustomer' of the table 'Orders'");
  EXPECT_EQ(e.ErrorCode, 9729);
  EXPECT_EQ(e.TableName, "Orders");
  EXPECT_EQ(e.IndexName, "ByCustomer");
  // Names that were not passed must come out empty and not keep values from an error raised
  // earlier.
  EXPECT_EQ(e.RemoteName, "");
  EXPECT_EQ(e.UserName, "");
  EXPECT_EQ(e.DatabaseName, "");
  EXPECT_EQ(e.FieldName, "");
  EXPECT_EQ(e.Detail, "");
  EXPECT_EQ(e.ProcedureName, "");
  EXPECT_EQ(e.EventName, "");
  EXPECT_EQ(e.Line, 0);
  EXPECT_EQ(e.Column, 0);
  EXPECT_EQ(e.OSErrorCode, 0);
  EXPECT_EQ(e.SocketErrorCode, 0);
  // The context also stays readable in EngineErrors after the exception has been caught.
  EXPECT_EQ(EngineErrors().Context().TableName, "Orders");
}

TEST(RaiseError, UnknownCodeStillFormats) {
  EBriselEngineError e = Raised(8707, {.TableName = "T"});
  EXPECT_STREQ(e.what(), "Brisel Engine Error # 8707 An unknown error occurred");
}

TEST(RaiseError, PendingOsErrorIsConsumedOnce) {
  // errno is set directly before SaveOSError, as a library call in between could change it.
  errno = EIO;  // no mapping of its own
  EXPECT_EQ(EngineErrors().SaveOSError(), BRISEL_OSUNKNOWN);
  EBriselEngineError first = Raised(BRISEL_OSUNKNOWN, {.TableName = "Orders"});
  // The field holds the engine code that SaveOSError returned, not the errno value.
  EXPECT_EQ(first.OSErrorCode, 11047);
  EXPECT_NE(std::string(first.what()).find("error 11047 occurred"), std::string::npos);
  EBriselEngineError second = Raised(BRISEL_OSUNKNOWN, {.TableName = "Orders"});
  // The first raise used up the pending error, so the second reports 0 in both the field and the
  // text.
  EXPECT_EQ(second.OSErrorCode, 0);
  EXPECT_NE(std::string(second.what()).find("error 0 occurred"), std::string::npos);

  // A pending socket error follows the same rule but is kept apart from the operating system
  // error.
  EngineErrors().SetPendingSocketError(10054);
  EBriselEngineError third = Raised(BRISEL_REMOTECOMMLOST, {.RemoteName = "host"});
  EXPECT_EQ(third.SocketErrorCode, 10054);
  EXPECT_EQ(Raised(BRISEL_REMOTECOMMLOST).SocketErrorCode, 0);
}

TEST(RaiseError, PendingOsErrorBelongsToItsThread) {
  errno = ENOENT;
  EngineErrors().SaveOSError();
  // The other thread raises the same code but finds no pending error of its own. It also must not
  // use up the one saved here, which the raise after the join still reports.
  std::thread other([] {
    EBriselEngineError e = Raised(BRISEL_OSENOENT, {.TableName = "x"});
    EXPECT_EQ(e.OSErrorCode, 0);
  });
  other.join();
  EXPECT_EQ(Raised(BRISEL_OSENOENT, {.TableName = "x"}).OSErrorCode, BRISEL_OSENOENT);
}

TEST(RaiseError, ExceptionErrorCode) {
  EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(Raised(BRISEL_KEYVIOL)), 9729);
  EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(std::runtime_error("x")), 11047);
  // Even a thrown value that is no std::exception has to give a code; like other foreign
  // exceptions it becomes 11047.
  EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(std::make_exception_ptr(42)), 11047);
  EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(std::make_exception_ptr(Raised(BRISEL_EOF))), 8706);
}

TEST(OsErrorMapping, MapsErrnoToEngineCodes) {
  struct Case {
    int err;
    std::uint16_t code;
  };
  // Several errno values share one engine code, so the mapping cannot be reversed: EPERM, EEXIST,
  // EAGAIN and ELOOP all end up as 11013 like EACCES. Values without an entry, and 0, give 11047.
  const Case cases[] = {{ENOENT, 11010}, {ENOTDIR, 11010}, {EMFILE, 11012}, {ENFILE, 11012}, {EACCES, 11013},
                        {EPERM, 11013},  {EEXIST, 11013},  {EAGAIN, 11013}, {EBADF, 11014},  {ENOMEM, 11016},
                        {ENODEV, 11023}, {EXDEV, 11025},   {ELOOP, 11013},  {EIO, 11047},    {0, 11047}};
  for (const Case& c : cases) EXPECT_EQ(EngineCodeForOsError(c.err), c.code) << c.err;
}
