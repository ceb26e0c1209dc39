// Engine error codes, the error context and the engine's exception.
//
// Every failure inside the engine is one 16-bit code with a fixed message.
// Code raises through EngineErrors().RaiseError(code, {.TableName = ...}); the
// raise stores the context, then throws EBriselEngineError whose message is
// "Brisel Engine Error # <code> <text>". The message, symbolic-name and
// request-name tables live in EngineError.cpp and are the one source that
// code and tests share.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brisel {

// Symbolic error codes.
inline constexpr std::uint16_t BRISEL_BOF = 8705;
inline constexpr std::uint16_t BRISEL_EOF = 8706;
inline constexpr std::uint16_t BRISEL_KEYORRECDELETED = 8708;
inline constexpr std::uint16_t BRISEL_NOCURRREC = 8709;
inline constexpr std::uint16_t BRISEL_RECNOTFOUND = 8710;
inline constexpr std::uint16_t BRISEL_ENDOFBLOB = 8711;
inline constexpr std::uint16_t BRISEL_HEADERCORRUPT = 8961;
inline constexpr std::uint16_t BRISEL_FILECORRUPT = 8962;
inline constexpr std::uint16_t BRISEL_MEMOCORRUPT = 8963;
inline constexpr std::uint16_t BRISEL_INDEXCORRUPT = 8965;
inline constexpr std::uint16_t BRISEL_READERR = 9217;
inline constexpr std::uint16_t BRISEL_WRITEERR = 9218;
inline constexpr std::uint16_t BRISEL_RECTOOBIG = 9477;
inline constexpr std::uint16_t BRISEL_TABLEFULL = 9479;
inline constexpr std::uint16_t BRISEL_DATABASEFULL = 9480;
inline constexpr std::uint16_t BRISEL_INTERNALLIMIT = 9482;
inline constexpr std::uint16_t BRISEL_INDEXLIMIT = 9487;
inline constexpr std::uint16_t BRISEL_FLDLIMIT = 9492;
inline constexpr std::uint16_t BRISEL_OPENBLOBLIMIT = 9494;
inline constexpr std::uint16_t BRISEL_BLOBLIMIT = 9498;
inline constexpr std::uint16_t BRISEL_KEYVIOL = 9729;
inline constexpr std::uint16_t BRISEL_MINVALERR = 9730;
inline constexpr std::uint16_t BRISEL_MAXVALERR = 9731;
inline constexpr std::uint16_t BRISEL_REQDERR = 9732;
inline constexpr std::uint16_t BRISEL_OUTOFRANGE = 9985;
inline constexpr std::uint16_t BRISEL_PRIMARYKEYREDEFINE = 9993;
inline constexpr std::uint16_t BRISEL_INVALIDBLOBOFFSET = 9998;
inline constexpr std::uint16_t BRISEL_INVALIDFLDTYPE = 10000;
inline constexpr std::uint16_t BRISEL_INVALIDVCHKSTRUCT = 10006;
inline constexpr std::uint16_t BRISEL_INDEXNAMEREQUIRED = 10010;
inline constexpr std::uint16_t BRISEL_INVALIDPASSWORD = 10015;
inline constexpr std::uint16_t BRISEL_INVALIDINDEXNAME = 10022;
inline constexpr std::uint16_t BRISEL_INVALIDIDXDESC = 10023;
inline constexpr std::uint16_t BRISEL_INVALIDKEY = 10026;
inline constexpr std::uint16_t BRISEL_INDEXEXISTS = 10027;
inline constexpr std::uint16_t BRISEL_INVALIDBLOBLEN = 10029;
inline constexpr std::uint16_t BRISEL_INVALIDBLOBHANDLE = 10030;
inline constexpr std::uint16_t BRISEL_TABLEOPEN = 10031;
inline constexpr std::uint16_t BRISEL_INVALIDFIELDNAME = 10038;
inline constexpr std::uint16_t BRISEL_NOSUCHFILTER = 10050;
inline constexpr std::uint16_t BRISEL_INVALIDFILTER = 10051;
inline constexpr std::uint16_t BRISEL_LOCKREADLOCK = 10221;
inline constexpr std::uint16_t BRISEL_LOCKREADUNLOCK = 10222;
inline constexpr std::uint16_t BRISEL_LOCKWRITELOCK = 10223;
inline constexpr std::uint16_t BRISEL_LOCKWRITEUNLOCK = 10224;
inline constexpr std::uint16_t BRISEL_READLOCK = 10225;
inline constexpr std::uint16_t BRISEL_READUNLOCK = 10226;
inline constexpr std::uint16_t BRISEL_WRITELOCK = 10227;
inline constexpr std::uint16_t BRISEL_WRITEUNLOCK = 10228;
inline constexpr std::uint16_t BRISEL_TRANSLOCK = 10229;
inline constexpr std::uint16_t BRISEL_TRANSUNLOCK = 10230;
inline constexpr std::uint16_t BRISEL_LOCKED = 10241;
inline constexpr std::uint16_t BRISEL_UNLOCKFAILED = 10242;
inline constexpr std::uint16_t BRISEL_NEEDEXCLACCESS = 10253;
inline constexpr std::uint16_t BRISEL_RECLOCKFAILED = 10258;
inline constexpr std::uint16_t BRISEL_NOTSUFFTABLERIGHTS = 10498;
inline constexpr std::uint16_t BRISEL_NOTABLOB = 10753;
inline constexpr std::uint16_t BRISEL_OSENOENT = 11010;
inline constexpr std::uint16_t BRISEL_OSEMFILE = 11012;
inline constexpr std::uint16_t BRISEL_OSEACCES = 11013;
inline constexpr std::uint16_t BRISEL_OSEBADF = 11014;
inline constexpr std::uint16_t BRISEL_OSENOMEM = 11016;
inline constexpr std::uint16_t BRISEL_OSENODEV = 11023;
inline constexpr std::uint16_t BRISEL_OSENOTSAM = 11025;
inline constexpr std::uint16_t BRISEL_OSUNKNOWN = 11047;
inline constexpr std::uint16_t BRISEL_REMOTECOMMLOST = 11276;
inline constexpr std::uint16_t BRISEL_REMOTEENCRYPTREQ = 11277;
inline constexpr std::uint16_t BRISEL_REMOTEUNKNOWN = 11279;
inline constexpr std::uint16_t BRISEL_REMOTECONNECT = 11280;
inline constexpr std::uint16_t BRISEL_REMOTENOLOGIN = 11281;
inline constexpr std::uint16_t BRISEL_REMOTEMAXCONNECT = 11282;
inline constexpr std::uint16_t BRISEL_REMOTEADDRESSBLOCK = 11283;
inline constexpr std::uint16_t BRISEL_REMOTECALLBACK = 11284;
inline constexpr std::uint16_t BRISEL_REMOTECALLBACKERR = 11285;
inline constexpr std::uint16_t BRISEL_REMOTEVERSION = 11286;
inline constexpr std::uint16_t BRISEL_REMOTEINVLOGIN = 11287;
inline constexpr std::uint16_t BRISEL_REMOTENOTAUTH = 11288;
inline constexpr std::uint16_t BRISEL_REMOTENOTADMIN = 11289;
inline constexpr std::uint16_t BRISEL_REMOTEINVUSER = 11290;
inline constexpr std::uint16_t BRISEL_REMOTENOUSER = 11291;
inline constexpr std::uint16_t BRISEL_REMOTEDUPUSER = 11292;
inline constexpr std::uint16_t BRISEL_REMOTEINVDB = 11293;
inline constexpr std::uint16_t BRISEL_REMOTENODB = 11294;
inline constexpr std::uint16_t BRISEL_REMOTEDUPDB = 11295;
inline constexpr std::uint16_t BRISEL_REMOTEINVDBUSER = 11296;
inline constexpr std::uint16_t BRISEL_REMOTENODBUSER = 11297;
inline constexpr std::uint16_t BRISEL_REMOTEDUPDBUSER = 11298;
inline constexpr std::uint16_t BRISEL_REMOTEINVREQUEST = 11308;
inline constexpr std::uint16_t BRISEL_IMPORTERROR = 11309;
inline constexpr std::uint16_t BRISEL_EXPORTERROR = 11310;
inline constexpr std::uint16_t BRISEL_LOADSTREAMERROR = 11312;
inline constexpr std::uint16_t BRISEL_SAVESTREAMERROR = 11313;
inline constexpr std::uint16_t BRISEL_TRIGGERERROR = 11314;
inline constexpr std::uint16_t BRISEL_SQLPARSE = 11949;
inline constexpr std::uint16_t BRISEL_SQLEXEC = 11950;
inline constexpr std::uint16_t BRISEL_OLDVERSION = 12035;
inline constexpr std::uint16_t BRISEL_BADSIGNATURE = 12036;
inline constexpr std::uint16_t BRISEL_SEARCHCOLREQD = 12292;
inline constexpr std::uint16_t BRISEL_TABLEEXISTS = 13060;
inline constexpr std::uint16_t BRISEL_COMPRESS = 15001;
inline constexpr std::uint16_t BRISEL_UNCOMPRESS = 15002;
inline constexpr std::uint16_t BRISEL_CANNOTLOADLDDRV = 15878;

// Remote request codes (their names come from GetRequestName).
inline constexpr std::uint16_t REQUEST_CONNECTPARAMS = 0;
inline constexpr std::uint16_t REQUEST_PING = 1;
inline constexpr std::uint16_t REQUEST_RECONNECT = 10;
inline constexpr std::uint16_t REQUEST_LOGIN = 20;
inline constexpr std::uint16_t REQUEST_LOGOUT = 30;
inline constexpr std::uint16_t REQUEST_SESSIONPARAMS = 40;
inline constexpr std::uint16_t REQUEST_DELALLMEMTABLES = 41;
inline constexpr std::uint16_t REQUEST_GETTABLENAMES = 50;
inline constexpr std::uint16_t REQUEST_OPENDATADIR = 60;
inline constexpr std::uint16_t REQUEST_CLOSEDATADIR = 70;
inline constexpr std::uint16_t REQUEST_ADDPASSWORD = 80;
inline constexpr std::uint16_t REQUEST_DELPASSWORD = 90;
inline constexpr std::uint16_t REQUEST_DELALLPASSWORDS = 100;
inline constexpr std::uint16_t REQUEST_STARTTRANS = 110;
inline constexpr std::uint16_t REQUEST_COMMITTRANS = 120;
inline constexpr std::uint16_t REQUEST_ROLLBACKTRANS = 130;
inline constexpr std::uint16_t REQUEST_BACKUP = 131;
inline constexpr std::uint16_t REQUEST_BACKUPINFO = 132;
inline constexpr std::uint16_t REQUEST_RESTORE = 133;
inline constexpr std::uint16_t REQUEST_CREATECURSOR = 140;
inline constexpr std::uint16_t REQUEST_OPENCURSOR = 150;
inline constexpr std::uint16_t REQUEST_CLOSECURSOR = 160;
inline constexpr std::uint16_t REQUEST_FREECURSOR = 170;
inline constexpr std::uint16_t REQUEST_SETINDEXNAME = 180;
inline constexpr std::uint16_t REQUEST_SETTOBEGIN = 190;
inline constexpr std::uint16_t REQUEST_SETTOEND = 200;
inline constexpr std::uint16_t REQUEST_SETTORECNO = 210;
inline constexpr std::uint16_t REQUEST_SETTOCURSOR = 220;
inline constexpr std::uint16_t REQUEST_GETCURRECORD = 230;
inline constexpr std::uint16_t REQUEST_CLONECURRECORD = 240;
inline constexpr std::uint16_t REQUEST_GETNEXTRECORD = 250;
inline constexpr std::uint16_t REQUEST_GETPRIORRECORD = 260;
inline constexpr std::uint16_t REQUEST_APPENDRECORD = 270;
inline constexpr std::uint16_t REQUEST_MODIFYRECORD = 280;
inline constexpr std::uint16_t REQUEST_DELETERECORD = 290;
inline constexpr std::uint16_t REQUEST_CANCELRECORD = 300;
inline constexpr std::uint16_t REQUEST_FLUSHBUFFERS = 310;
inline constexpr std::uint16_t REQUEST_FLUSHOSBUFFERS = 320;
inline constexpr std::uint16_t REQUEST_REFRESH = 330;
inline constexpr std::uint16_t REQUEST_SETTOBOOKMARK = 340;
inline constexpr std::uint16_t REQUEST_FIND = 350;
inline constexpr std::uint16_t REQUEST_LOCATE = 360;
inline constexpr std::uint16_t REQUEST_SETRANGE = 370;
inline constexpr std::uint16_t REQUEST_RESETRANGE = 380;
inline constexpr std::uint16_t REQUEST_LOCKTABLE = 390;
inline constexpr std::uint16_t REQUEST_UNLOCKTABLE = 400;
inline constexpr std::uint16_t REQUEST_UNLOCKRECORD = 410;
inline constexpr std::uint16_t REQUEST_LOCKSEMAPHORE = 420;
inline constexpr std::uint16_t REQUEST_UNLOCKSEMAPHORE = 430;
inline constexpr std::uint16_t REQUEST_GETDATAHEADER = 440;
inline constexpr std::uint16_t REQUEST_TABLEEXISTS = 450;
inline constexpr std::uint16_t REQUEST_TABLESIZE = 451;
inline constexpr std::uint16_t REQUEST_CREATETABLE = 470;
inline constexpr std::uint16_t REQUEST_ALTERTABLE = 480;
inline constexpr std::uint16_t REQUEST_REPAIRTABLE = 490;
inline constexpr std::uint16_t REQUEST_UPGRADETABLE = 500;
inline constexpr std::uint16_t REQUEST_EMPTYTABLE = 510;
inline constexpr std::uint16_t REQUEST_DELETETABLE = 520;
inline constexpr std::uint16_t REQUEST_RENAMETABLE = 530;
inline constexpr std::uint16_t REQUEST_OPTIMIZETABLE = 540;
inline constexpr std::uint16_t REQUEST_COPYTABLE = 550;
inline constexpr std::uint16_t REQUEST_IMPORTTABLE = 560;
inline constexpr std::uint16_t REQUEST_EXPORTTABLE = 570;
inline constexpr std::uint16_t REQUEST_LOADFROMSTREAM = 580;
inline constexpr std::uint16_t REQUEST_SAVETOSTREAM = 590;
inline constexpr std::uint16_t REQUEST_ADDPRIMARYINDEX = 600;
inline constexpr std::uint16_t REQUEST_ADDSECONDARYINDEX = 610;
inline constexpr std::uint16_t REQUEST_DELETEINDEX = 620;
inline constexpr std::uint16_t REQUEST_DELETEALLINDEXES = 630;
inline constexpr std::uint16_t REQUEST_OPENBLOB = 640;
inline constexpr std::uint16_t REQUEST_FREEBLOB = 650;
inline constexpr std::uint16_t REQUEST_FREEALLBLOBS = 660;
inline constexpr std::uint16_t REQUEST_GETBLOB = 670;
inline constexpr std::uint16_t REQUEST_PUTBLOB = 680;
inline constexpr std::uint16_t REQUEST_TRUNCATEBLOB = 690;
inline constexpr std::uint16_t REQUEST_GETBLOBSIZE = 700;
inline constexpr std::uint16_t REQUEST_TEXTINDEXPARAMS = 710;
inline constexpr std::uint16_t REQUEST_ADDEXPRFILTER = 720;
inline constexpr std::uint16_t REQUEST_ADDCALLBACKFILTER = 730;
inline constexpr std::uint16_t REQUEST_DROPFILTER = 740;
inline constexpr std::uint16_t REQUEST_ACTIVATEFILTER = 750;
inline constexpr std::uint16_t REQUEST_DEACTIVATEFILTER = 760;
inline constexpr std::uint16_t REQUEST_GETFILTEROPTIMIZELEVEL = 770;
inline constexpr std::uint16_t REQUEST_CALLBACKRESPONSE = 780;
inline constexpr std::uint16_t REQUEST_CREATESTMT = 790;
inline constexpr std::uint16_t REQUEST_PREPARESTMT = 800;
inline constexpr std::uint16_t REQUEST_EXECUTESTMT = 810;
inline constexpr std::uint16_t REQUEST_FREESTMT = 820;
inline constexpr std::uint16_t REQUEST_SAVERESULT = 830;
inline constexpr std::uint16_t REQUEST_GETUSERNAMES = 850;
inline constexpr std::uint16_t REQUEST_ADDUSER = 860;
inline constexpr std::uint16_t REQUEST_MODIFYUSER = 870;
inline constexpr std::uint16_t REQUEST_DELETEUSER = 880;
inline constexpr std::uint16_t REQUEST_GETUSER = 890;
inline constexpr std::uint16_t REQUEST_GETDBNAMES = 900;
inline constexpr std::uint16_t REQUEST_GETPROCNAMES = 901;
inline constexpr std::uint16_t REQUEST_ADDDB = 910;
inline constexpr std::uint16_t REQUEST_ADDPROC = 911;
inline constexpr std::uint16_t REQUEST_MODIFYDB = 920;
inline constexpr std::uint16_t REQUEST_MODIFYPROC = 921;
inline constexpr std::uint16_t REQUEST_DELETEDB = 930;
inline constexpr std::uint16_t REQUEST_DELETEPROC = 931;
inline constexpr std::uint16_t REQUEST_GETDB = 940;
inline constexpr std::uint16_t REQUEST_GETPROC = 941;
inline constexpr std::uint16_t REQUEST_GETDBUSERNAMES = 950;
inline constexpr std::uint16_t REQUEST_GETPROCUSERNAMES = 951;
inline constexpr std::uint16_t REQUEST_ADDDBUSER = 960;
inline constexpr std::uint16_t REQUEST_ADDPROCUSER = 961;
inline constexpr std::uint16_t REQUEST_MODIFYDBUSER = 970;
inline constexpr std::uint16_t REQUEST_MODIFYPROCUSER = 971;
inline constexpr std::uint16_t REQUEST_DELETEDBUSER = 980;
inline constexpr std::uint16_t REQUEST_DELETEPROCUSER = 981;
inline constexpr std::uint16_t REQUEST_GETDBUSER = 990;
inline constexpr std::uint16_t REQUEST_GETPROCUSER = 991;
inline constexpr std::uint16_t REQUEST_GETEVENTNAMES = 1000;
inline constexpr std::uint16_t REQUEST_ADDEVENT = 1010;
inline constexpr std::uint16_t REQUEST_MODIFYEVENT = 1020;
inline constexpr std::uint16_t REQUEST_DELETEEVENT = 1030;
inline constexpr std::uint16_t REQUEST_GETEVENT = 1040;
inline constexpr std::uint16_t REQUEST_MODIFYCONFIG = 1050;
inline constexpr std::uint16_t REQUEST_GETCONFIG = 1060;
inline constexpr std::uint16_t REQUEST_GETLOGCOUNT = 1070;
inline constexpr std::uint16_t REQUEST_GETLOGRECORD = 1080;
inline constexpr std::uint16_t REQUEST_GETSERVERNAME = 1090;
inline constexpr std::uint16_t REQUEST_GETSERVERDESC = 1100;
inline constexpr std::uint16_t REQUEST_STARTSERVER = 1110;
inline constexpr std::uint16_t REQUEST_STOPSERVER = 1120;
inline constexpr std::uint16_t REQUEST_GETUPTIME = 1130;
inline constexpr std::uint16_t REQUEST_GETMEMORYUSAGE = 1140;
inline constexpr std::uint16_t REQUEST_GETMAINPORT = 1150;
inline constexpr std::uint16_t REQUEST_GETADMINPORT = 1160;
inline constexpr std::uint16_t REQUEST_GETMAINADDRESS = 1170;
inline constexpr std::uint16_t REQUEST_GETMAINTHREADCACHESIZE = 1171;
inline constexpr std::uint16_t REQUEST_GETADMINADDRESS = 1180;
inline constexpr std::uint16_t REQUEST_GETADMINTHREADCACHESIZE = 1181;
inline constexpr std::uint16_t REQUEST_GETSESSIONS = 1190;
inline constexpr std::uint16_t REQUEST_GETCONNECTEDSESSIONS = 1200;
inline constexpr std::uint16_t REQUEST_GETSESSIONINFO = 1210;
inline constexpr std::uint16_t REQUEST_DISCONNECTSESSION = 1220;
inline constexpr std::uint16_t REQUEST_REMOVESESSION = 1230;
inline constexpr std::uint16_t REQUEST_GETDATETIME = 1240;
inline constexpr std::uint16_t REQUEST_GETUTCDATETIME = 1250;
inline constexpr std::uint16_t REQUEST_PROCEDURE = 1251;
inline constexpr std::uint16_t REQUEST_READNEXTRECORDBLOCK = 1270;
inline constexpr std::uint16_t REQUEST_READPRIORRECORDBLOCK = 1280;
inline constexpr std::uint16_t REQUEST_READFIRSTRECORDBLOCK = 1290;
inline constexpr std::uint16_t REQUEST_READLASTRECORDBLOCK = 1300;
inline constexpr std::uint16_t REQUEST_READABSOLUTERECORDBLOCK = 1310;
inline constexpr std::uint16_t REQUEST_READBOOKMARKRECORDBLOCK = 1320;
inline constexpr std::uint16_t REQUEST_REFRESHRECORDBLOCK = 1330;
inline constexpr std::uint16_t REQUEST_ADDRECORDBLOCK = 1340;
inline constexpr std::uint16_t REQUEST_UPDATERECORDBLOCK = 1350;
inline constexpr std::uint16_t REQUEST_DELETERECORDBLOCK = 1360;

// Names of the objects a failure concerns, in the order the engine keeps
// them. Short strings: each is cut to 255 bytes when stored.
struct TErrorNames {
  std::string RemoteName{};
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};
  std::string FieldName{};
  std::string IndexName{};
  std::string ErrorMessage{};
  std::string ProcedureName{};
  std::string EventName{};
  std::int32_t ErrorLine = 0;
  std::int32_t ErrorColumn = 0;
};

// The context of the last raised error.
struct TErrorContext : TErrorNames {
  std::uint16_t ErrorCode = 0;
  std::int32_t OSErrorCode = 0;
  std::int32_t SocketErrorCode = 0;
};

// The message text of Code with the context's values formatted in, at most
// 254 bytes; "An unknown error occurred" for a code without a message.
std::string FormatErrorMessage(std::uint16_t Code, const TErrorContext& Context);

// Symbolic name of an error code ("" when it has none).
std::string_view ErrorCodeName(std::uint16_t Code);

// Name of a remote request code ("" when it has none).
std::string_view RequestCodeName(std::uint16_t Code);

// Maps an operating-system error number (errno) to the engine code
// 11010..11047 that stands for it.
std::uint16_t EngineCodeForOsError(int OsError);

// The platform's database error: a message and a help context.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& Message, int HelpContext = 0)
      : std::runtime_error(Message), HelpContext(HelpContext) {}
  int HelpContext;
};

// The one exception through which the engine reports an error.
class EBriselEngineError : public EDatabaseError {
 public:
  EBriselEngineError(std::uint16_t Code, const TErrorContext& Context);

  std::int32_t ErrorCode;
  std::int32_t OSErrorCode;
  std::int32_t SocketErrorCode;
  std::string RemoteName;
  std::string UserName;
  std::string DatabaseName;
  std::string TableName;
  std::string FieldName;
  std::string IndexName;
  std::string Detail;
  std::string ProcedureName;
  std::string EventName;
  std::int32_t Line;
  std::int32_t Column;
};

// The error context of the process and the routines that raise through it.
// One instance per process (EngineErrors()); the engine object forwards its
// error routines here.
class TEngineErrors {
 public:
  // Stores the context and throws EBriselEngineError; never returns.
  [[noreturn]] void RaiseError(std::uint16_t Code, const TErrorNames& Names = {});

  // Maps the calling thread's errno to an engine code, keeps it as the
  // pending OS error of this thread and returns it.
  std::int32_t SaveOSError();
  void SetPendingOSError(std::int32_t Code);
  std::int32_t PendingOSError() const;
  void SetPendingSocketError(std::int32_t Code);

  // Message of Code formatted with the stored context (at most 254 bytes).
  std::string GetErrorMessage(std::uint16_t Code) const;

  // ErrorCode of an engine exception, 11047 for any other exception.
  static std::uint16_t GetExceptionErrorCode(const std::exception& E);
  static std::uint16_t GetExceptionErrorCode(std::exception_ptr E);

  static std::string_view GetErrorName(std::uint16_t Code) { return ErrorCodeName(Code); }
  static std::string_view GetRequestName(std::uint16_t Code) { return RequestCodeName(Code); }

  void LockErrorContext() { Section.lock(); }
  void UnlockErrorContext() { Section.unlock(); }

  // A copy of the stored context (for diagnostics and tests).
  TErrorContext Context() const;

 private:
  mutable std::recursive_mutex Section;
  TErrorContext Stored;
};

TEngineErrors& EngineErrors();

// Shorthand for EngineErrors().RaiseError.
[[noreturn]] inline void RaiseError(std::uint16_t Code, const TErrorNames& Names = {}) {
  EngineErrors().RaiseError(Code, Names);
}

}  // namespace brisel
