#include "engine/lib/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>

namespace brisel {
namespace {

constexpr std::size_t MaxShortString = 255;
constexpr std::size_t MaxMessageBuffer = 254;

// Which context value fills a placeholder of a message.
enum class A : std::uint8_t {
  RemoteName, UserName, DatabaseName, TableName, FieldName, IndexName,
  ErrorMessage, ProcedureName, EventName, ErrorLine, ErrorColumn, OSErrorCode
};

struct TErrorEntry {
  std::uint16_t Code;
  const char* Name;      // "" when the code has no symbolic name
  const char* Message;   // nullptr: the default text
  std::initializer_list<A> Args;
};

// Sorted by code.
const TErrorEntry ErrorTable[] = {
    {8705, "BRISEL_BOF", "Beginning of table '%s' unexpectedly encountered", {A::TableName}},
    {8706, "BRISEL_EOF", "End of table '%s' unexpectedly encountered", {A::TableName}},
    {8708, "BRISEL_KEYORRECDELETED", "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", {A::TableName}},
    {8709, "BRISEL_NOCURRREC", "No current record in the table '%s'", {A::TableName}},
    {8710, "BRISEL_RECNOTFOUND", "Record not found in the table '%s'", {A::TableName}},
    {8711, "BRISEL_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", {A::TableName}},
    {8961, "BRISEL_HEADERCORRUPT", "Header information corrupt in the table '%s'", {A::TableName}},
    {8962, "BRISEL_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {A::TableName}},
    {8963, "BRISEL_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {A::TableName}},
    {8965, "BRISEL_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {A::TableName}},
    {9217, "BRISEL_READERR", "Error reading from the table or backup file '%s'", {A::TableName}},
    {9218, "BRISEL_WRITEERR", "Error writing to the table or backup file '%s'", {A::TableName}},
    {9477, "BRISEL_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {A::TableName}},
    {9479, "BRISEL_TABLEFULL", "The table '%s' is full and cannot contain any more data", {A::TableName}},
    {9480, "BRISEL_DATABASEFULL", "The database '%s' is full and cannot contain any more tables", {A::DatabaseName}},
    {9482, "BRISEL_INTERNALLIMIT", "Too many filters defined for the table '%s'", {A::TableName}},
    {9487, "BRISEL_INDEXLIMIT", "Maximum or minimum limits on the index page size, the number of indexes, or the number of fields in an index exceeded in the table '%s'", {A::TableName}},
    {9492, "BRISEL_FLDLIMIT", "Maximum or minimum limits on number of fields exceeded in the table '%s'", {A::TableName}},
    {9494, "BRISEL_OPENBLOBLIMIT", "Too many BLOBs opened in the table '%s'", {A::TableName}},
    {9498, "BRISEL_BLOBLIMIT", "Too many BLOB fields or invalid BLOB block size specified for the table '%s'", {A::TableName}},
    {9729, "BRISEL_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {A::IndexName, A::TableName}},
    {9730, "BRISEL_MINVALERR", "The value for the field '%s' in the table '%s' is below the minimum allowable value", {A::FieldName, A::TableName}},
    {9731, "BRISEL_MAXVALERR", "The value for the field '%s' in the table '%s' is above the maximum allowable value", {A::FieldName, A::TableName}},
    {9732, "BRISEL_REQDERR", "A value must be provided for the field '%s' in the table '%s'", {A::FieldName, A::TableName}},
    {9985, "BRISEL_OUTOFRANGE", "Invalid field number or name '%s' specified for the table '%s'", {A::FieldName, A::TableName}},
    {9993, "BRISEL_PRIMARYKEYREDEFINE", "A primary index is already defined for the table '%s' and cannot be added again", {A::TableName}},
    {9998, "BRISEL_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table '%s' specified", {A::TableName}},
    {10000, "BRISEL_INVALIDFLDTYPE", "Invalid field definition specified for the field '%s' in the table '%s'", {A::FieldName, A::TableName}},
    {10006, "BRISEL_INVALIDVCHKSTRUCT", "Invalid default expression or min/max constraint specified for the field '%s' in the table '%s'", {A::FieldName, A::TableName}},
    {10010, "BRISEL_INDEXNAMEREQUIRED", "The secondary index name is missing or not specified for the table '%s'", {A::TableName}},
    {10015, "BRISEL_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {A::TableName}},
    {10022, "BRISEL_INVALIDINDEXNAME", "Invalid secondary index name '%s' specified for the table '%s'", {A::IndexName, A::TableName}},
    {10023, "BRISEL_INVALIDIDXDESC", "Invalid field number '%s' specified in the index '%s' for the table '%s'", {A::FieldName, A::IndexName, A::TableName}},
    {10026, "BRISEL_INVALIDKEY", "Invalid key size specified in the index '%s' for the table '%s'", {A::IndexName, A::TableName}},
    {10027, "BRISEL_INDEXEXISTS", "The secondary index '%s' already exists for the table '%s'", {A::IndexName, A::TableName}},
    {10029, "BRISEL_INVALIDBLOBLEN", "Invalid BLOB length in the table '%s'", {A::TableName}},
    {10030, "BRISEL_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table '%s' specified", {A::TableName}},
    {10031, "BRISEL_TABLEOPEN", "The table '%s' is already in use", {A::TableName}},
    {10038, "BRISEL_INVALIDFIELDNAME", "Invalid or duplicate field name '%s' specified for the table '%s'", {A::FieldName, A::TableName}},
    {10050, "BRISEL_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {A::TableName}},
    {10051, "BRISEL_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", {A::TableName, A::ErrorMessage, A::ErrorLine, A::ErrorColumn}},
    {10221, "BRISEL_LOCKREADLOCK", "Cannot read lock the lock file for the database '%s'", {A::DatabaseName}},
    {10222, "BRISEL_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database '%s'", {A::DatabaseName}},
    {10223, "BRISEL_LOCKWRITELOCK", "Cannot write lock the lock file for the database '%s'", {A::DatabaseName}},
    {10224, "BRISEL_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database '%s'", {A::DatabaseName}},
    {10225, "BRISEL_READLOCK", "Cannot read lock the table '%s'", {A::TableName}},
    {10226, "BRISEL_READUNLOCK", "Cannot read unlock the table '%s'", {A::TableName}},
    {10227, "BRISEL_WRITELOCK", "Cannot write lock the table '%s'", {A::TableName}},
    {10228, "BRISEL_WRITEUNLOCK", "Cannot write unlock the table '%s'", {A::TableName}},
    {10229, "BRISEL_TRANSLOCK", "Transaction cannot lock the database '%s'", {A::DatabaseName}},
    {10230, "BRISEL_TRANSUNLOCK", "Transaction cannot unlock the database '%s'", {A::DatabaseName}},
    {10241, "BRISEL_LOCKED", "Cannot lock the table '%s'", {A::TableName}},
    {10242, "BRISEL_UNLOCKFAILED", "Cannot unlock the table or record in the table '%s'", {A::TableName}},
    {10253, "BRISEL_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {A::TableName}},
    {10258, "BRISEL_RECLOCKFAILED", "Cannot lock record in the table '%s'", {A::TableName}},
    {10498, "BRISEL_NOTSUFFTABLERIGHTS", "Insufficient rights to the table '%s', a password is required", {A::TableName}},
    {10753, "BRISEL_NOTABLOB", "Invalid BLOB field '%s' specified for the table '%s'", {A::FieldName, A::TableName}},
    {11010, "BRISEL_OSENOENT", "Table or backup file '%s' does not exist", {A::TableName}},
    {11012, "BRISEL_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", {A::TableName}},
    {11013, "BRISEL_OSEACCES", "Access denied to table or backup file '%s'", {A::TableName}},
    {11014, "BRISEL_OSEBADF", "Invalid operating system file handle for the table '%s'", {A::TableName}},
    {11016, "BRISEL_OSENOMEM", "There is insufficient operating system memory available for the current operation", {}},
    {11023, "BRISEL_OSENODEV", "Access denied to logical operating system device for the table '%s'", {A::TableName}},
    {11025, "BRISEL_OSENOTSAM", "The table or backup file '%s' has been moved", {A::TableName}},
    {11047, "BRISEL_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", {A::OSErrorCode, A::TableName}},
    {11276, "BRISEL_REMOTECOMMLOST", "The connection to the database server at '%s' has been lost", {A::RemoteName}},
    {11277, "BRISEL_REMOTEENCRYPTREQ", "The database server at '%s' requires an encrypted connection", {A::RemoteName}},
    {11279, "BRISEL_REMOTEUNKNOWN", "An unknown error ('%s') occurred with the connection to the database server at '%s', please check the server log", {A::ErrorMessage, A::RemoteName}},
    {11280, "BRISEL_REMOTECONNECT", "A connection to the database server at '%s' cannot be established", {A::RemoteName}},
    {11281, "BRISEL_REMOTENOLOGIN", "A connection to the database server at '%s' cannot be established, the server is not accepting new logins", {A::RemoteName}},
    {11282, "BRISEL_REMOTEMAXCONNECT", "A connection to the database server at '%s' cannot be established, the maximum number of server or user connections has been reached", {A::RemoteName}},
    {11283, "BRISEL_REMOTEADDRESSBLOCK", "A connection to the database server at '%s' cannot be established, the client address is blocked", {A::RemoteName}},
    {11284, "BRISEL_REMOTECALLBACK", nullptr, {}},
    {11285, "BRISEL_REMOTECALLBACKERR", "A server callback error occurred for the database server at '%s'", {A::RemoteName}},
    {11286, "BRISEL_REMOTEVERSION", "A call to the database server at '%s' failed, the client engine version does not match the server", {A::RemoteName}},
    {11287, "BRISEL_REMOTEINVLOGIN", "A connection to the database server at '%s' cannot be established, the login information provided is invalid", {A::RemoteName}},
    {11288, "BRISEL_REMOTENOTAUTH", "The user '%s' is not authorized to perform this operation with the database '%s' on the database server at '%s'", {A::UserName, A::DatabaseName, A::RemoteName}},
    {11289, "BRISEL_REMOTENOTADMIN", "The user '%s' is not authorized to perform administration functions on the database server at '%s'", {A::UserName, A::RemoteName}},
    {11290, "BRISEL_REMOTEINVUSER", "The user name is either invalid or blank", {}},
    {11291, "BRISEL_REMOTENOUSER", "The user '%s' does not exist on the database server at '%s'", {A::UserName, A::RemoteName}},
    {11292, "BRISEL_REMOTEDUPUSER", "The user '%s' already exists on the database server at '%s'", {A::UserName, A::RemoteName}},
    {11293, "BRISEL_REMOTEINVDB", "The database name or directory is either invalid or blank", {}},
    {11294, "BRISEL_REMOTENODB", "The database '%s' does not exist on the database server at '%s'", {A::DatabaseName, A::RemoteName}},
    {11295, "BRISEL_REMOTEDUPDB", "The database '%s' already exists on the database server at '%s'", {A::DatabaseName, A::RemoteName}},
    {11296, "BRISEL_REMOTEINVDBUSER", "The database user name is either invalid or blank", {}},
    {11297, "BRISEL_REMOTENODBUSER", "The database user '%s' does not exist for the database '%s' on the database server at '%s'", {A::UserName, A::DatabaseName, A::RemoteName}},
    {11298, "BRISEL_REMOTEDUPDBUSER", "The database user '%s' already exists for the database '%s' on the database server at '%s'", {A::UserName, A::DatabaseName, A::RemoteName}},
    {11299, "", "The procedure name is either invalid or blank", {}},
    {11300, "", "The procedure '%s' does not exist on the database server at '%s'", {A::ProcedureName, A::RemoteName}},
    {11301, "", "The procedure '%s' already exists on the database server at '%s'", {A::ProcedureName, A::RemoteName}},
    {11302, "", "The procedure user name is either invalid or blank", {}},
    {11303, "", "The procedure user '%s' does not exist for the database '%s' on the database server at '%s'", {A::UserName, A::ProcedureName, A::RemoteName}},
    {11304, "", "The procedure user '%s' already exists for the database '%s' on the database server at '%s'", {A::UserName, A::ProcedureName, A::RemoteName}},
    {11305, "", "The event name is either invalid or blank", {}},
    {11306, "", "The event '%s' does not exist on the database server at '%s'", {A::EventName, A::RemoteName}},
    {11307, "", "The event '%s' already exists on the database server at '%s'", {A::EventName, A::RemoteName}},
    {11308, "BRISEL_REMOTEINVREQUEST", "An invalid or unknown request was made to the database server at '%s'", {A::RemoteName}},
    {11309, "BRISEL_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", {A::TableName, A::ErrorMessage}},
    {11310, "BRISEL_EXPORTERROR", "An error occurred during the export from the table '%s' - %s", {A::TableName, A::ErrorMessage}},
    {11312, "BRISEL_LOADSTREAMERROR", "An error occurred during the loading of a stream into the table '%s' - %s", {A::TableName, A::ErrorMessage}},
    {11313, "BRISEL_SAVESTREAMERROR", "An error occurred during the saving of the table '%s' to a stream - %s", {A::TableName, A::ErrorMessage}},
    {11314, "BRISEL_TRIGGERERROR", "An error occurred during a trigger on the table '%s' - %s", {A::TableName, A::ErrorMessage}},
    {11949, "BRISEL_SQLPARSE", "SQL parsing error - %s at line %u, column %u", {A::ErrorMessage, A::ErrorLine, A::ErrorColumn}},
    {11950, "BRISEL_SQLEXEC", "SQL execution error - %s", {A::ErrorMessage}},
    {12035, "BRISEL_OLDVERSION", "The table '%s' is not the correct version", {A::TableName}},
    {12036, "BRISEL_BADSIGNATURE", "The table or backup file '%s' is not valid", {A::TableName}},
    {12292, "BRISEL_SEARCHCOLREQD", "Invalid field '%s' specified for the index '%s' in the table '%s'", {A::FieldName, A::IndexName, A::TableName}},
    {13060, "BRISEL_TABLEEXISTS", "The table '%s' already exists", {A::TableName}},
    {15001, "BRISEL_COMPRESS", "Error compressing data", {}},
    {15002, "BRISEL_UNCOMPRESS", "Error uncompressing data", {}},
    {15878, "BRISEL_CANNOTLOADLDDRV", "The locale support for the table '%s' is not available or installed", {A::TableName}},
};

struct TRequestEntry {
  std::uint16_t Code;
  const char* Name;
};

// Sorted by code.
const TRequestEntry RequestTable[] = {
    {0, "REQUEST_CONNECTPARAMS"},
    {1, "REQUEST_PING"},
    {10, "REQUEST_RECONNECT"},
    {20, "REQUEST_LOGIN"},
    {30, "REQUEST_LOGOUT"},
    {40, "REQUEST_SESSIONPARAMS"},
    {41, "REQUEST_DELALLMEMTABLES"},
    {50, "REQUEST_GETTABLENAMES"},
    {60, "REQUEST_OPENDATADIR"},
    {70, "REQUEST_CLOSEDATADIR"},
    {80, "REQUEST_ADDPASSWORD"},
    {90, "REQUEST_DELPASSWORD"},
    {100, "REQUEST_DELALLPASSWORDS"},
    {110, "REQUEST_STARTTRANS"},
    {120, "REQUEST_COMMITTRANS"},
    {130, "REQUEST_ROLLBACKTRANS"},
    {131, "REQUEST_BACKUP"},
    {132, "REQUEST_BACKUPINFO"},
    {133, "REQUEST_RESTORE"},
    {140, "REQUEST_CREATECURSOR"},
    {150, "REQUEST_OPENCURSOR"},
    {160, "REQUEST_CLOSECURSOR"},
    {170, "REQUEST_FREECURSOR"},
    {180, "REQUEST_SETINDEXNAME"},
    {190, "REQUEST_SETTOBEGIN"},
    {200, "REQUEST_SETTOEND"},
    {210, "REQUEST_SETTORECNO"},
    {220, "REQUEST_SETTOCURSOR"},
    {230, "REQUEST_GETCURRECORD"},
    {240, "REQUEST_CLONECURRECORD"},
    {250, "REQUEST_GETNEXTRECORD"},
    {260, "REQUEST_GETPRIORRECORD"},
    {270, "REQUEST_APPENDRECORD"},
    {280, "REQUEST_MODIFYRECORD"},
    {290, "REQUEST_DELETERECORD"},
    {300, "REQUEST_CANCELRECORD"},
    {310, "REQUEST_FLUSHBUFFERS"},
    {320, "REQUEST_FLUSHOSBUFFERS"},
    {330, "REQUEST_REFRESH"},
    {340, "REQUEST_SETTOBOOKMARK"},
    {350, "REQUEST_FIND"},
    {360, "REQUEST_LOCATE"},
    {370, "REQUEST_SETRANGE"},
    {380, "REQUEST_RESETRANGE"},
    {390, "REQUEST_LOCKTABLE"},
    {400, "REQUEST_UNLOCKTABLE"},
    {410, "REQUEST_UNLOCKRECORD"},
    {420, "REQUEST_LOCKSEMAPHORE"},
    {430, "REQUEST_UNLOCKSEMAPHORE"},
    {440, "REQUEST_GETDATAHEADER"},
    {450, "REQUEST_TABLEEXISTS"},
    {451, "REQUEST_TABLESIZE"},
    {470, "REQUEST_CREATETABLE"},
    {480, "REQUEST_ALTERTABLE"},
    {490, "REQUEST_REPAIRTABLE"},
    {500, "REQUEST_UPGRADETABLE"},
    {510, "REQUEST_EMPTYTABLE"},
    {520, "REQUEST_DELETETABLE"},
    {530, "REQUEST_RENAMETABLE"},
    {540, "REQUEST_OPTIMIZETABLE"},
    {550, "REQUEST_COPYTABLE"},
    {560, "REQUEST_IMPORTTABLE"},
    {570, "REQUEST_EXPORTTABLE"},
    {580, "REQUEST_LOADFROMSTREAM"},
    {590, "REQUEST_SAVETOSTREAM"},
    {600, "REQUEST_ADDPRIMARYINDEX"},
    {610, "REQUEST_ADDSECONDARYINDEX"},
    {620, "REQUEST_DELETEINDEX"},
    {630, "REQUEST_DELETEALLINDEXES"},
    {640, "REQUEST_OPENBLOB"},
    {650, "REQUEST_FREEBLOB"},
    {660, "REQUEST_FREEALLBLOBS"},
    {670, "REQUEST_GETBLOB"},
    {680, "REQUEST_PUTBLOB"},
    {690, "REQUEST_TRUNCATEBLOB"},
    {700, "REQUEST_GETBLOBSIZE"},
    {710, "REQUEST_TEXTINDEXPARAMS"},
    {720, "REQUEST_ADDEXPRFILTER"},
    {730, "REQUEST_ADDCALLBACKFILTER"},
    {740, "REQUEST_DROPFILTER"},
    {750, "REQUEST_ACTIVATEFILTER"},
    {760, "REQUEST_DEACTIVATEFILTER"},
    {770, "REQUEST_GETFILTEROPTIMIZELEVEL"},
    {780, "REQUEST_CALLBACKRESPONSE"},
    {790, "REQUEST_CREATESTMT"},
    {800, "REQUEST_PREPARESTMT"},
    {810, "REQUEST_EXECUTESTMT"},
    {820, "REQUEST_FREESTMT"},
    {830, "REQUEST_SAVERESULT"},
    {850, "REQUEST_GETUSERNAMES"},
    {860, "REQUEST_ADDUSER"},
    {870, "REQUEST_MODIFYUSER"},
    {880, "REQUEST_DELETEUSER"},
    {890, "REQUEST_GETUSER"},
    {900, "REQUEST_GETDBNAMES"},
    {901, "REQUEST_GETPROCNAMES"},
    {910, "REQUEST_ADDDB"},
    {911, "REQUEST_ADDPROC"},
    {920, "REQUEST_MODIFYDB"},
    {921, "REQUEST_MODIFYPROC"},
    {930, "REQUEST_DELETEDB"},
    {931, "REQUEST_DELETEPROC"},
    {940, "REQUEST_GETDB"},
    {941, "REQUEST_GETPROC"},
    {950, "REQUEST_GETDBUSERNAMES"},
    {951, "REQUEST_GETPROCUSERNAMES"},
    {960, "REQUEST_ADDDBUSER"},
    {961, "REQUEST_ADDPROCUSER"},
    {970, "REQUEST_MODIFYDBUSER"},
    {971, "REQUEST_MODIFYPROCUSER"},
    {980, "REQUEST_DELETEDBUSER"},
    {981, "REQUEST_DELETEPROCUSER"},
    {990, "REQUEST_GETDBUSER"},
    {991, "REQUEST_GETPROCUSER"},
    {1000, "REQUEST_GETEVENTNAMES"},
    {1010, "REQUEST_ADDEVENT"},
    {1020, "REQUEST_MODIFYEVENT"},
    {1030, "REQUEST_DELETEEVENT"},
    {1040, "REQUEST_GETEVENT"},
    {1050, "REQUEST_MODIFYCONFIG"},
    {1060, "REQUEST_GETCONFIG"},
    {1070, "REQUEST_GETLOGCOUNT"},
    {1080, "REQUEST_GETLOGRECORD"},
    {1090, "REQUEST_GETSERVERNAME"},
    {1100, "REQUEST_GETSERVERDESC"},
    {1110, "REQUEST_STARTSERVER"},
    {1120, "REQUEST_STOPSERVER"},
    {1130, "REQUEST_GETUPTIME"},
    {1140, "REQUEST_GETMEMORYUSAGE"},
    {1150, "REQUEST_GETMAINPORT"},
    {1160, "REQUEST_GETADMINPORT"},
    {1170, "REQUEST_GETMAINADDRESS"},
    {1171, "REQUEST_GETMAINTHREADCACHESIZE"},
    {1180, "REQUEST_GETADMINADDRESS"},
    {1181, "REQUEST_GETADMINTHREADCACHESIZE"},
    {1190, "REQUEST_GETSESSIONS"},
    {1200, "REQUEST_GETCONNECTEDSESSIONS"},
    {1210, "REQUEST_GETSESSIONINFO"},
    {1220, "REQUEST_DISCONNECTSESSION"},
    {1230, "REQUEST_REMOVESESSION"},
    {1240, "REQUEST_GETDATETIME"},
    {1250, "REQUEST_GETUTCDATETIME"},
    {1251, "REQUEST_PROCEDURE"},
    {1270, "REQUEST_READNEXTRECORDBLOCK"},
    {1280, "REQUEST_READPRIORRECORDBLOCK"},
    {1290, "REQUEST_READFIRSTRECORDBLOCK"},
    {1300, "REQUEST_READLASTRECORDBLOCK"},
    {1310, "REQUEST_READABSOLUTERECORDBLOCK"},
    {1320, "REQUEST_READBOOKMARKRECORDBLOCK"},
    {1330, "REQUEST_REFRESHRECORDBLOCK"},
    {1340, "REQUEST_ADDRECORDBLOCK"},
    {1350, "REQUEST_UPDATERECORDBLOCK"},
    {1360, "REQUEST_DELETERECORDBLOCK"},
};

const char* const UnknownErrorText = "An unknown error occurred";

template <typename Table>
auto FindEntry(const Table& table, std::uint16_t code) -> decltype(&table[0]) {
  auto it = std::lower_bound(std::begin(table), std::end(table), code,
                             [](const auto& e, std::uint16_t c) { return e.Code < c; });
  return (it != std::end(table) && it->Code == code) ? &*it : nullptr;
}

std::string Cut(std::string_view s, std::size_t max) {
  return std::string(s.substr(0, std::min(s.size(), max)));
}

std::string ArgText(A arg, const TErrorContext& c) {
  switch (arg) {
    case A::RemoteName: return c.RemoteName;
    case A::UserName: return c.UserName;
    case A::DatabaseName: return c.DatabaseName;
    case A::TableName: return c.TableName;
    case A::FieldName: return c.FieldName;
    case A::IndexName: return c.IndexName;
    case A::ErrorMessage: return c.ErrorMessage;
    case A::ProcedureName: return c.ProcedureName;
    case A::EventName: return c.EventName;
    // "%u" takes the value as unsigned 32-bit.
    case A::ErrorLine: return std::to_string(static_cast<std::uint32_t>(c.ErrorLine));
    case A::ErrorColumn: return std::to_string(static_cast<std::uint32_t>(c.ErrorColumn));
    case A::OSErrorCode: return std::to_string(static_cast<std::uint32_t>(c.OSErrorCode));
  }
  return {};
}

// Pending values are kept per thread: the file call that failed and the
// raise that reports it run on the same thread, and a raise on another
// thread must not pick up a stranger's error.
thread_local std::int32_t PendingOS = 0;
thread_local std::int32_t PendingSocket = 0;

}  // namespace

std::string FormatErrorMessage(std::uint16_t Code, const TErrorContext& Context) {
  const TErrorEntry* e = FindEntry(ErrorTable, Code);
  std::string out;
  if (!e || !e->Message) {
    out = UnknownErrorText;
  } else {
    auto arg = e->Args.begin();
    for (const char* p = e->Message; *p; ++p) {
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
        if (arg != e->Args.end()) out += ArgText(*arg++, Context);
        ++p;
      } else {
        out += *p;
      }
    }
  }
  return Cut(Cut(out, MaxShortString), MaxMessageBuffer);
}

std::string_view ErrorCodeName(std::uint16_t Code) {
  const TErrorEntry* e = FindEntry(ErrorTable, Code);
  return e ? e->Name : "";
}

std::string_view RequestCodeName(std::uint16_t Code) {
  const TRequestEntry* e = FindEntry(RequestTable, Code);
  return e ? e->Name : "";
}

std::uint16_t EngineCodeForOsError(int OsError) {
  switch (OsError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return BRISEL_OSENOENT;
    case EMFILE:
    case ENFILE:
      return BRISEL_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a range or sharing lock held by someone else
      return BRISEL_OSEACCES;
    case EBADF:
      return BRISEL_OSEBADF;
    case ENOMEM:
      return BRISEL_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return BRISEL_OSENODEV;
    case EXDEV:
      return BRISEL_OSENOTSAM;
    default:
      return BRISEL_OSUNKNOWN;
  }
}

EBriselEngineError::EBriselEngineError(std::uint16_t Code, const TErrorContext& Context)
    : EDatabaseError("Brisel Engine Error # " + std::to_string(Code) + " " +
                     FormatErrorMessage(Code, Context)),
      ErrorCode(Code),
      OSErrorCode(Context.OSErrorCode),
      SocketErrorCode(Context.SocketErrorCode),
      RemoteName(Context.RemoteName),
      UserName(Context.UserName),
      DatabaseName(Context.DatabaseName),
      TableName(Context.TableName),
      FieldName(Context.FieldName),
      IndexName(Context.IndexName),
      Detail(Context.ErrorMessage),
      ProcedureName(Context.ProcedureName),
      EventName(Context.EventName),
      Line(Context.ErrorLine),
      Column(Context.ErrorColumn) {}

void TEngineErrors::RaiseError(std::uint16_t Code, const TErrorNames& Names) {
  std::lock_guard guard(Section);
  TErrorContext c;
  c.RemoteName = Cut(Names.RemoteName, MaxShortString);
  c.UserName = Cut(Names.UserName, MaxShortString);
  c.DatabaseName = Cut(Names.DatabaseName, MaxShortString);
  c.TableName = Cut(Names.TableName, MaxShortString);
  c.FieldName = Cut(Names.FieldName, MaxShortString);
  c.IndexName = Cut(Names.IndexName, MaxShortString);
  c.ErrorMessage = Cut(Names.ErrorMessage, MaxShortString);
  c.ProcedureName = Cut(Names.ProcedureName, MaxShortString);
  c.EventName = Cut(Names.EventName, MaxShortString);
  c.ErrorLine = Names.ErrorLine;
  c.ErrorColumn = Names.ErrorColumn;
  c.ErrorCode = Code;
  c.OSErrorCode = PendingOS;
  c.SocketErrorCode = PendingSocket;
  PendingOS = 0;
  PendingSocket = 0;
  Stored = std::move(c);
  throw EBriselEngineError(Code, Stored);
}

std::int32_t TEngineErrors::SaveOSError() {
  PendingOS = EngineCodeForOsError(errno);
  return PendingOS;
}

void TEngineErrors::SetPendingOSError(std::int32_t Code) { PendingOS = Code; }
std::int32_t TEngineErrors::PendingOSError() const { return PendingOS; }
void TEngineErrors::SetPendingSocketError(std::int32_t Code) { PendingSocket = Code; }

std::string TEngineErrors::GetErrorMessage(std::uint16_t Code) const {
  std::lock_guard guard(Section);
  return FormatErrorMessage(Code, Stored);
}

std::uint16_t TEngineErrors::GetExceptionErrorCode(const std::exception& E) {
  if (auto* engine = dynamic_cast<const EBriselEngineError*>(&E))
    return static_cast<std::uint16_t>(engine->ErrorCode);
  return BRISEL_OSUNKNOWN;
}

std::uint16_t TEngineErrors::GetExceptionErrorCode(std::exception_ptr E) {
  try {
    if (E) std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return GetExceptionErrorCode(e);
  } catch (...) {
  }
  return BRISEL_OSUNKNOWN;
}

TErrorContext TEngineErrors::Context() const {
  std::lock_guard guard(Section);
  return Stored;
}

TEngineErrors& EngineErrors() {
  static TEngineErrors instance;
  return instance;
}

}  // namespace brisel
