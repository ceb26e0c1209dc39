// Engine error codes, the error context and the engine's exception.
//
// Every failure inside the engine is one 16-bit code with a fixed message.
// Code raises through RaiseError(code, {.TableName = ...}); the raise stores
// the context, then throws EBriselEngineError whose message is
// "Brisel Engine Error # <code> <text>". Codes, symbolic names and messages
// are written once, in EngineErrorTable.inc, the one source that code and
// tests share.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brisel {

// The symbolic error codes (BRISEL_BOF = 8705, ...), from the one table.
#define BRISEL_ERROR(Name, Code, ...) inline constexpr std::uint16_t Name = Code;
#define BRISEL_UNNAMED_ERROR(...)
#include "engine/lib/EngineErrorTable.inc"
#undef BRISEL_UNNAMED_ERROR
#undef BRISEL_ERROR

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

// The message text of code with the context's values formatted in, at most
// 254 bytes; "An unknown error occurred" for a code without a message.
std::string FormatErrorMessage(std::uint16_t code, const TErrorContext& context);

// Symbolic name of an error code ("" when it has none).
std::string_view ErrorCodeName(std::uint16_t code);

// Maps an operating-system error number (errno) to the engine code
// 11010..11047 that stands for it.
std::uint16_t EngineCodeForOsError(int osError);

// The platform's database error: a message and a help context.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message, int helpContext = 0)
      : std::runtime_error(message), HelpContext(helpContext) {}
  int HelpContext;
};

// The silent exception: it ends an operation that a handler chose to
// abort, and callers let it pass without showing a message.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

// The one exception through which the engine reports an error.
class EBriselEngineError : public EDatabaseError {
 public:
  EBriselEngineError(std::uint16_t code, const TErrorContext& context);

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

// Stores the context of the error in EngineErrors() (the names cut to 255
// bytes, the calling thread's pending OS and socket errors taken over and
// cleared), then throws EBriselEngineError; never returns. The one way the
// engine raises an error.
[[noreturn]] void RaiseError(std::uint16_t code, const TErrorNames& names = {});

// The error context of the process: the context of the last raised error,
// and the OS and socket errors pending for the next raise. One instance per
// process (EngineErrors()). Safe for concurrent use: the stored context is
// guarded by its section, and pending errors belong to the calling thread.
class TEngineErrors {
 public:
  // Maps the calling thread's errno to an engine code, keeps it as the
  // pending OS error of this thread and returns it.
  std::int32_t SaveOSError();
  void SetPendingOSError(std::int32_t code);
  std::int32_t PendingOSError() const;
  void SetPendingSocketError(std::int32_t code);

  // Message of code formatted with the stored context (at most 254 bytes).
  std::string GetErrorMessage(std::uint16_t code) const;

  // ErrorCode of an engine exception, 11047 for any other exception.
  static std::uint16_t GetExceptionErrorCode(const std::exception& e);
  static std::uint16_t GetExceptionErrorCode(std::exception_ptr error);

  void LockErrorContext() { Section.lock(); }
  void UnlockErrorContext() { Section.unlock(); }

  // A copy of the stored context (for diagnostics and tests).
  TErrorContext Context() const;

 private:
  friend void RaiseError(std::uint16_t code, const TErrorNames& names);

  mutable std::recursive_mutex Section;
  TErrorContext Stored;
};

TEngineErrors& EngineErrors();

}  // namespace brisel
