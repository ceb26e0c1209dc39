// The callbacks a server sends while it works on a request, one type each
// with its fields, and the answers of those it waits for. The server writes
// a callback and reads its answer; the client reads the callback and writes
// the answer (REQUEST_CALLBACKRESPONSE):
//
//   TDataLostCallback ask{.Cause = 2, .Context = "Boxes", .ContinueThis = true};
//   connection.ServerCallback(ask.Kind, [&](TFieldWriter& w) { ask.Write(w); }, true);
//   ...                                       // on the client, the kind read:
//   TDataLostCallback told;  told.Read(r);
//   TDataLostAnswer{.ContinueThis = ..., .ForAll = ...}.Write(w);
//
// A read takes the fields in the order written and raises the codec's error
// for what does not fit (15002 past the end, 11308 a field too long or of
// the wrong size). Fields a peer sends from some version on are read when
// the version of the server that sent them says so.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/session/RemoteSessionLink.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/WireFields.h"
#include "engine/wire/WireMessage.h"

namespace brisel {

// The server needs a table's password; the answer says whether the client
// added one.
struct TPasswordCallback {
  static constexpr std::uint16_t Kind = CallbackPassword;
  BRISEL_WIRE_FIELDS()
  bool operator==(const TPasswordCallback&) const = default;
};
// The answer of a callback that carries one byte: a password added, a
// procedure aborted.
struct TFlagAnswer {
  bool Flag = false;
  BRISEL_WIRE_FIELDS(Flag)
  bool operator==(const TFlagAnswer&) const = default;
};

// The answer of a handler that raised, to any callback the server waits
// on: a first field that is empty, as no other answer starts, then the
// handler's message, which the payload may stop before.
struct TCallbackFailureAnswer {
  std::array<std::uint8_t, 0> NoAnswer{};
  std::string Message{};
  BRISEL_WIRE_FIELDS(NoAnswer, Tail(Message))
  bool operator==(const TCallbackFailureAnswer&) const = default;
  // Whether the answer r holds is one (r itself is not moved).
  static bool Starts(const TFieldReader& r) { return r.NextLength() == 0; }
};

// Whether a record passes the client's callback filter; the answer is a
// Boolean.
struct TRecordFilterCallback {
  static constexpr std::uint16_t Kind = CallbackRecordFilter;
  std::vector<std::uint8_t> Record{};
  std::int32_t RecordNo = 0;
  // recordSize: the longest record the reader accepts.
  template <class V>
  void WireFields(V&& v, std::size_t recordSize) {
    v(AtMost(Record, recordSize), RecordNo);
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize) { ReadFields(r, *this, recordSize); }
  bool operator==(const TRecordFilterCallback&) const = default;
};
struct TBooleanAnswer {
  bool Value = false;
  BRISEL_WIRE_FIELDS(Value)
  bool operator==(const TBooleanAnswer&) const = default;
};

// A percentage done, unanswered.
struct TProgressCallback {
  static constexpr std::uint16_t Kind = CallbackProgress;
  std::uint16_t Percent = 0;
  BRISEL_WIRE_FIELDS(Percent)
  bool operator==(const TProgressCallback&) const = default;
};

// A query's percentage done with its abort flag; the answer is the flag as
// the client's handler left it (a TBooleanAnswer).
struct TQueryProgressCallback {
  static constexpr std::uint16_t Kind = CallbackQueryProgress;
  std::uint16_t Percent = 0;
  bool Abort = false;
  BRISEL_WIRE_FIELDS(Percent, Abort)
  bool operator==(const TQueryProgressCallback&) const = default;
  // The abort flag as a handler left it, to go back as the answer.
  void Answer(TFieldWriter& w) const { TBooleanAnswer{.Value = Abort}.Write(w); }
};

// The step of a long operation and its percentage, unanswered.
struct TSteppedProgressCallback {
  static constexpr std::uint16_t Kind = CallbackSteppedProgress;
  std::string Step{};
  std::uint16_t Percent = 0;
  BRISEL_WIRE_FIELDS(Step, Percent)
  bool operator==(const TSteppedProgressCallback&) const = default;
};

// One line of a maintenance operation's log, unanswered.
struct TLogLineCallback {
  static constexpr std::uint16_t Kind = CallbackLogLine;
  std::string Line{};
  BRISEL_WIRE_FIELDS(Line)
  bool operator==(const TLogLineCallback&) const = default;
};

// Data would be lost (a restructure or a repair): the cause, what it
// concerns, and the two flags as they stand; the answer gives them back.
// ForAll is "continue for all" to a cursor and "stop asking" to a
// statement: the answer holds for every later loss of the operation.
struct TDataLostCallback {
  static constexpr std::uint16_t Kind = CallbackDataLost;
  std::uint8_t Cause = 0;
  std::string Context{};
  bool ContinueThis = false;
  bool ForAll = false;
  BRISEL_WIRE_FIELDS(Cause, Context, ContinueThis, ForAll)
  bool operator==(const TDataLostCallback&) const = default;
  // The flags as a handler left them, to go back as the answer.
  void Answer(TFieldWriter& w) const;
};
struct TDataLostAnswer {
  bool ContinueThis = false;
  bool ForAll = false;
  BRISEL_WIRE_FIELDS(ContinueThis, ForAll)
  bool operator==(const TDataLostAnswer&) const = default;
};

// A server procedure's status and percentage with its abort flag; the
// answer is the flag (a TFlagAnswer).
struct TProcedureProgressCallback {
  static constexpr std::uint16_t Kind = CallbackProcedureProgress;
  std::string Status{};
  std::uint16_t Percent = 0;
  bool Abort = false;
  BRISEL_WIRE_FIELDS(Status, Percent, Abort)
  bool operator==(const TProcedureProgressCallback&) const = default;
};

// A record of a stream load the server could not apply: the record, the
// table's current one, where and how it failed, and the error. The status
// byte comes from servers of FirstWithRecordStatus on; the error fields
// may be missing (the reader leaves them empty).
struct TRecordErrorCallback {
  static constexpr std::uint16_t Kind = CallbackRecordError;
  std::vector<std::uint8_t> Record{};
  std::vector<std::uint8_t> Current{};
  std::int32_t RecordNo = 0;
  std::uint8_t RecordKind = 0;
  std::uint8_t Status = 0;
  std::int32_t ErrorCode = 0;
  std::string Detail{};
  std::string FieldName{};
  std::string IndexName{};
  template <class V>
  void WireFields(V&& v, std::int64_t serverVersion, std::size_t recordSize) {
    v(AtMost(Record, recordSize), AtMost(Current, recordSize), RecordNo, RecordKind,
      When(serverVersion >= FirstWithRecordStatus, Tail(Status)), Tail(ErrorCode, Detail, FieldName, IndexName));
  }
  void Write(TFieldWriter& w, std::int64_t serverVersion = ServerVersion) const {
    WriteFields(w, *this, serverVersion, AnySize);
  }
  void Read(TFieldReader& r, std::int64_t serverVersion, std::size_t recordSize) {
    ReadFields(r, *this, serverVersion, recordSize);
  }
  bool operator==(const TRecordErrorCallback&) const = default;
};
// The client's decision on a failed record; a retry carries the record as
// the client corrected it.
struct TRecordErrorAnswer {
  // The action that carries a corrected record; the others are the cursor's.
  static constexpr std::uint8_t Retry = 2;
  std::uint8_t Action = 0;
  // Only with Retry, and then optional: a retry may keep the record as is.
  std::optional<std::vector<std::uint8_t>> Corrected{};
  // recordSize: the longest record the reader accepts.
  template <class V>
  void WireFields(V&& v, std::size_t recordSize) {
    v(Action);
    v(When(Action == Retry, AtMost(Corrected, recordSize)));
  }
  void Write(TFieldWriter& w) const { WriteFields(w, *this, AnySize); }
  void Read(TFieldReader& r, std::size_t recordSize) { ReadFields(r, *this, recordSize); }
  bool operator==(const TRecordErrorAnswer&) const = default;
};

// The handlers of the reports and questions a remote cursor's or
// statement's request hears, one callable per callback type it takes:
//   HearCallback(kind, fields, THearers{
//       [&](const TLogLineCallback& m) { DoLog(m.Line); },
//       [&](TDataLostCallback& m) { Ask(m.Cause, m.ContinueThis, m.ForAll); }});
// A question's handler leaves its answer in the message it is handed.
template <class... THandlers>
struct THearers : THandlers... {
  using THandlers::operator()...;
};
template <class... THandlers>
THearers(THandlers...) -> THearers<THandlers...>;

namespace callback_detail {
// Reads a T and hands it to the hearer, when the hearer takes one; its
// answer, for a question, goes to w.
template <class T, class THearer>
bool Hear(TFieldReader& r, TFieldWriter& w, THearer& hearer, bool& answered) {
  if constexpr (requires(T & message) { hearer(message); }) {
    T message = ReadMessage<T>(r);
    hearer(message);
    if constexpr (requires { message.Answer(w); }) {
      message.Answer(w);
      answered = true;
    }
    return true;
  } else {
    return false;
  }
}
}  // namespace callback_detail

// A callback of a progress, log or data-loss kind, read and handed to the
// hearer's handler of its type; a kind the hearer has no handler for
// comes back not Known.
template <class THearer>
TRemoteSessionLink::TCallbackAnswer HearCallback(std::uint16_t kind, std::span<const std::uint8_t> fields,
                                                 THearer&& hearer) {
  TFieldReader r(fields);
  TFieldWriter w;
  TRemoteSessionLink::TCallbackAnswer answer;
  switch (kind) {
    case CallbackProgress:
      answer.Known = callback_detail::Hear<TProgressCallback>(r, w, hearer, answer.Answered);
      break;
    case CallbackQueryProgress:
      answer.Known = callback_detail::Hear<TQueryProgressCallback>(r, w, hearer, answer.Answered);
      break;
    case CallbackSteppedProgress:
      answer.Known = callback_detail::Hear<TSteppedProgressCallback>(r, w, hearer, answer.Answered);
      break;
    case CallbackLogLine: answer.Known = callback_detail::Hear<TLogLineCallback>(r, w, hearer, answer.Answered); break;
    case CallbackDataLost:
      answer.Known = callback_detail::Hear<TDataLostCallback>(r, w, hearer, answer.Answered);
      break;
    default: answer.Known = false; break;
  }
  if (answer.Answered) answer.Fields = w.Payload();
  return answer;
}

}  // namespace brisel
