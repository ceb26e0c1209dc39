// Whole messages read off a connection's stream, for the server's
// connections and the remote client alike: what has arrived is read before
// anything is waited for, and a wait reads what it waited for in the same
// call, so a message whose start and rest came together costs one read,
// and bytes that arrived past a message's end are kept for the next one.
//
//   TMessageReceiver receiver;
//   if (!receiver.WaitForMessage(stream, 60000)) ...;   // nothing came
//   std::vector<std::uint8_t> bytes;
//   if (!receiver.Receive(stream, engine, limits, bytes)) ...;   // end the connection
//   TDecodedMessage m = DecodeMessage(engine, std::move(bytes), cipher);
//
// Every byte is checked as it comes: the first 20 must be the start of one
// of our messages (CheckMessageStart) declaring at most the limits' most,
// and each wait is bounded by the limits. The buffer for a message's rest
// grows with the bytes that arrive, not with the length its start
// declares: a peer that declares much and sends little holds little. As it
// grows it is charged to the memory budget current on the thread
// (MemoryBudget.h; a server's connection makes its user's current), until
// Receive returns.
// Read past a message's end is only what came in the one read that also
// brought its end, at most ReadAhead bytes.
//
// A receiver belongs to the thread that reads its stream. When the stream
// is replaced (a new connection), Clear drops what was kept of the old one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace brisel {

class TDataEngine;
class TNetStream;

struct TReceiveLimits {
  using TClock = std::chrono::steady_clock;
  // The longest silence once a message has started.
  int IdleMs = 0;
  // The message's first 20 bytes by then, and all of it by then.
  TClock::time_point StartBy = TClock::time_point::max();
  TClock::time_point WholeBy = TClock::time_point::max();
  // The most a message's start may declare.
  std::int32_t MaxTotal = 0;
};

class TMessageReceiver {
 public:
  // The most one read takes when the length of what follows is not yet
  // known.
  static constexpr std::size_t ReadAhead = 64u << 10;

  // Whether bytes of a next message are held already; all of it.
  bool HasHeld() const { return Begin < End; }
  bool HasWholeHeld() const;
  // True when a message's bytes are held or arrive within timeoutMs (or the
  // connection ends: the read then says so). What arrives is read by the
  // wait itself, where the stream can (ReceiveWithin), and held.
  bool WaitForMessage(TNetStream& stream, int timeoutMs);
  // One whole message into bytes; false when the stream ended or failed,
  // a wait ran past the limits, or the start is not one of a message the
  // limits allow. After false the connection is of no further use.
  // progress, when set, hears the bytes of the message held so far and its
  // length after each piece of a long one. Raises the budget's refusal when
  // a long message's buffer would take the current memory budget past its
  // limit; the connection is then of no further use either.
  bool Receive(TNetStream& stream, const TDataEngine& engine, const TReceiveLimits& limits,
               std::vector<std::uint8_t>& bytes, const std::function<void(std::size_t, std::size_t)>& progress = {});
  // Forgets what is held.
  void Clear() { Begin = End = 0; }

 private:
  // Reads into [at, at + room) until at least least bytes have come, taking
  // what is there before each wait; the bytes read, or -1.
  static std::int64_t ReadAtLeast(TNetStream& stream, std::uint8_t* at, std::size_t least, std::size_t room,
                                  const TReceiveLimits& limits, TReceiveLimits::TClock::time_point by);

  // ReadAhead bytes, made at the first receive and left uninitialised, so
  // that only the pages a read fills take memory.
  std::unique_ptr<std::uint8_t[]> Held;
  std::size_t Begin = 0;
  std::size_t End = 0;
};

}  // namespace brisel
