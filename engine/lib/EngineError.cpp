/*
 * Turns 16-bit error codes into message text and raises the engine's exception with them. A failed
 * system call leaves an engine code pending for its thread; the next raise on that thread takes it
 * over, stores the whole context under the lock and throws an exception built from that stored
 * copy. Later message requests format a code with the same stored context. The lookup and the
 * formatting rely on table rules that are checked at compile time, so neither tests them again at
 * run time.
 */
#include "engine/lib/EngineError.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

namespace brisel {
namespace {

constexpr std::size_t MaxShortString = 255;
constexpr std::size_t MaxMessageBuffer = 254;

// Which context value fills a placeholder of a message; None ends the list.
enum class TFill : std::uint8_t {
  // Must stay the first enumerator: a table row that lists fewer than MaxFills fills leaves the
  // rest zero-initialized, and zero has to mean the end of the list.
  None,
  RemoteName,
  UserName,
  DatabaseName,
  TableName,
  FieldName,
  IndexName,
  ErrorMessage,
  ProcedureName,
  EventName,
  ErrorLine,
  ErrorColumn,
  OSErrorCode
};

constexpr std::size_t MaxFills = 4;

struct TErrorEntry {
  std::uint16_t Code;
  std::string_view Name;  // empty when the code has no symbolic name
  const char* Message;    // nullptr: the default text
  TFill Fills[MaxFills];
};

namespace table {

using enum TFill;

// The included rows expand through the two macros into one entry each, with the symbol itself
// turned into the name text. The enclosing namespace lets rows write the fills unqualified.
constexpr TErrorEntry ErrorTable[] = {
#define BRISEL_ERROR(Name, Code, Message, ...) {Code, #Name, Message, {__VA_ARGS__}},
#define BRISEL_UNNAMED_ERROR(Code, Message, ...) {Code, {}, Message, {__VA_ARGS__}},
#include "engine/lib/EngineErrorTable.inc"
#undef BRISEL_UNNAMED_ERROR
#undef BRISEL_ERROR
};

}  // namespace table

using table::ErrorTable;

// Strictly ascending codes (each once, found by binary search), and as many
// fills as each message has placeholders.
constexpr bool TableIsWellFormed() {
  for (std::size_t i = 0; i < std::size(ErrorTable); ++i) {
    const TErrorEntry& entry = ErrorTable[i];
    if (i > 0 && ErrorTable[i - 1].Code >= entry.Code) return false;
    std::size_t placeholders = 0;
    // Only %s and %u count as placeholders; any other percent sign is plain text. A null message
    // counts none, so its row must list no fills.
    for (const char* p = entry.Message; p != nullptr && *p != '\0'; ++p) {
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) ++placeholders;
    }
    std::size_t fills = 0;
    while (fills < MaxFills && entry.Fills[fills] != TFill::None) ++fills;
    if (placeholders != fills) return false;
  }
  return true;
}
// FindEntry's binary search needs the order, and FormatErrorMessage steps through the fills
// without a bounds check because the counts match.
static_assert(TableIsWellFormed());

const char* const UnknownErrorText = "An unknown error occurred";

const TErrorEntry* FindEntry(std::uint16_t code) {
  const auto* it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), code,
                                    [](const TErrorEntry& entry, std::uint16_t wanted) { return entry.Code < wanted; });
  // For an absent code the search stops at the next higher entry or at the end, so both must be
  // ruled out.
  return (it != std::end(ErrorTable) && it->Code == code) ? it : nullptr;
}

std::string Cut(std::string_view s, std::size_t max) { return std::string(s.substr(0, std::min(s.size(), max))); }

std::string FillText(TFill fill, const TErrorContext& c) {
  switch (fill) {
    case TFill::None: return {};
    case TFill::RemoteName: return c.RemoteName;
    case TFill::UserName: return c.UserName;
    case TFill::DatabaseName: return c.DatabaseName;
    case TFill::TableName: return c.TableName;
    case TFill::FieldName: return c.FieldName;
    case TFill::IndexName: return c.IndexName;
    case TFill::ErrorMessage: return c.ErrorMessage;
    case TFill::ProcedureName: return c.ProcedureName;
    case TFill::EventName: return c.EventName;
    // "%u" takes the value as unsigned 32-bit.
    case TFill::ErrorLine: return std::to_string(static_cast<std::uint32_t>(c.ErrorLine));
    case TFill::ErrorColumn: return std::to_string(static_cast<std::uint32_t>(c.ErrorColumn));
    case TFill::OSErrorCode: return std::to_string(static_cast<std::uint32_t>(c.OSErrorCode));
  }
  return {};
}

// Pending values are kept per thread: the file call that failed and the
// raise that reports it run on the same thread, and a raise on another
// thread must not pick up a stranger's error.
thread_local std::int32_t PendingOS = 0;
thread_local std::int32_t PendingSocket = 0;

}  // namespace

// Takes no lock itself; a caller that passes the shared stored context must hold its section.
std::string FormatErrorMessage(std::uint16_t code, const TErrorContext& context) {
  const TErrorEntry* e = FindEntry(code);
  std::string out;
  if (!e || !e->Message) {
    out = UnknownErrorText;
  } else {
    const TFill* fill = e->Fills;
    for (const char* p = e->Message; *p; ++p) {
      // This test must stay the same as the one in TableIsWellFormed, or fill could run past its
      // list. Inserted text is not scanned again, so a table name containing %s appears as it is.
      if (p[0] == '%' && (p[1] == 's' || p[1] == 'u')) {
        out += FillText(*fill++, context);
        // Steps over the letter after the percent sign; the loop's own increment does the rest.
        ++p;
      } else {
        out += *p;
      }
    }
  }
  // The smaller limit decides: 300 bytes become 255, then 254.
  return Cut(Cut(out, MaxShortString), MaxMessageBuffer);
}

std::string_view ErrorCodeName(std::uint16_t code) {
  const TErrorEntry* e = FindEntry(code);
  return e ? e->Name : std::string_view();
}

// Several system errors share one engine code, so the original number cannot be recovered from the
// result.
std::uint16_t EngineCodeForOsError(int osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return BRISEL_OSENOENT;
    case EMFILE:
    case ENFILE: return BRISEL_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:  // a range or sharing lock held by someone else
    case ELOOP:   // a create refused at a symbolic link (O_NOFOLLOW)
      return BRISEL_OSEACCES;
    case EBADF: return BRISEL_OSEBADF;
    case ENOMEM: return BRISEL_OSENOMEM;
    case ENODEV:
    case ENXIO: return BRISEL_OSENODEV;
    case EXDEV: return BRISEL_OSENOTSAM;
    // Also taken for 0, so saving an errno that was never set still leaves a nonzero pending code.
    default: return BRISEL_OSUNKNOWN;
  }
}

EBriselEngineError::EBriselEngineError(std::uint16_t code, const TErrorContext& context)
    : EDatabaseError("Brisel Engine Error # " + std::to_string(code) + " " + FormatErrorMessage(code, context)),
      ErrorCode(code),
      OSErrorCode(context.OSErrorCode),
      SocketErrorCode(context.SocketErrorCode),
      RemoteName(context.RemoteName),
      UserName(context.UserName),
      DatabaseName(context.DatabaseName),
      TableName(context.TableName),
      FieldName(context.FieldName),
      IndexName(context.IndexName),
      Detail(context.ErrorMessage),
      ProcedureName(context.ProcedureName),
      EventName(context.EventName),
      Line(context.ErrorLine),
      Column(context.ErrorColumn) {}

void RaiseError(std::uint16_t code, const TErrorNames& names) {
  TEngineErrors& errors = EngineErrors();
  // Held until the throw leaves this function, because the exception is built from the shared
  // context. The mutex is recursive, so a thread that already holds it through LockErrorContext
  // can still raise.
  std::lock_guard guard(errors.Section);
  TErrorContext c;
  c.RemoteName = Cut(names.RemoteName, MaxShortString);
  c.UserName = Cut(names.UserName, MaxShortString);
  c.DatabaseName = Cut(names.DatabaseName, MaxShortString);
  c.TableName = Cut(names.TableName, MaxShortString);
  c.FieldName = Cut(names.FieldName, MaxShortString);
  c.IndexName = Cut(names.IndexName, MaxShortString);
  c.ErrorMessage = Cut(names.ErrorMessage, MaxShortString);
  c.ProcedureName = Cut(names.ProcedureName, MaxShortString);
  c.EventName = Cut(names.EventName, MaxShortString);
  c.ErrorLine = names.ErrorLine;
  c.ErrorColumn = names.ErrorColumn;
  c.ErrorCode = code;
  c.OSErrorCode = PendingOS;
  c.SocketErrorCode = PendingSocket;
  // Cleared once taken, so a later unrelated raise on this thread does not report this failure
  // again.
  PendingOS = 0;
  PendingSocket = 0;
  errors.Stored = std::move(c);
  throw EBriselEngineError(code, errors.Stored);
}

std::int32_t TEngineErrors::SaveOSError() {
  // Call this right after the failing call, since other library calls may overwrite errno. What is
  // kept is the mapped engine code, for example BRISEL_OSENOENT for ENOENT.
  PendingOS = EngineCodeForOsError(errno);
  return PendingOS;
}

// Stores the value unmapped, unlike SaveOSError.
void TEngineErrors::SetPendingOSError(std::int32_t code) { PendingOS = code; }
std::int32_t TEngineErrors::PendingOSError() const { return PendingOS; }
void TEngineErrors::SetPendingSocketError(std::int32_t code) { PendingSocket = code; }

// The code is the caller's choice, but the names come from the last raise on any thread.
std::string TEngineErrors::GetErrorMessage(std::uint16_t code) const {
  std::lock_guard guard(Section);
  return FormatErrorMessage(code, Stored);
}

std::uint16_t TEngineErrors::GetExceptionErrorCode(const std::exception& e) {
  if (auto* engine = dynamic_cast<const EBriselEngineError*>(&e)) return static_cast<std::uint16_t>(engine->ErrorCode);
  return BRISEL_OSUNKNOWN;
}

std::uint16_t TEngineErrors::GetExceptionErrorCode(std::exception_ptr error) {
  try {
    // Rethrowing is how the exception behind the pointer gets examined. A null pointer skips it
    // and, like a type not derived from std::exception, yields BRISEL_OSUNKNOWN.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return GetExceptionErrorCode(e);
  } catch (...) {}
  return BRISEL_OSUNKNOWN;
}

TErrorContext TEngineErrors::Context() const {
  std::lock_guard guard(Section);
  return Stored;
}

TEngineErrors& EngineErrors() {
  // Built on the first call; the language makes that initialization thread-safe.
  static TEngineErrors instance;
  return instance;
}

}  // namespace brisel
