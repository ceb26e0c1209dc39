#include "engine/wire/MessageReceiver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>

#include "engine/lib/ByteOrder.h"
#include "engine/storage/engine/MemoryBudget.h"
#include "engine/wire/WireMessage.h"
#include "platform/net/NetStream.h"

namespace brisel {

namespace {

int MsUntil(TReceiveLimits::TClock::time_point end) {
  if (end == TReceiveLimits::TClock::time_point::max()) return std::numeric_limits<int>::max();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - TReceiveLimits::TClock::now()).count();
  return ms > 0 ? static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())) : 0;
}

}  // namespace

bool TMessageReceiver::HasWholeHeld() const {
  if (End - Begin < MessageCipherOffset) return false;
  const std::int32_t total = LoadInt32(Held.get() + Begin + MessageTotalOffset);
  return total > 0 && static_cast<std::size_t>(total) <= End - Begin;
}

bool TMessageReceiver::WaitForMessage(TNetStream& stream, int timeoutMs) {
  if (HasHeld()) return true;
  // The wait reads what comes, where the stream can, in the same call: it
  // is held for the Receive that follows. The end of the connection, or a
  // failure, is found again by that Receive's read.
  if (!Held) Held = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAhead);
  Clear();
  const std::int64_t n = stream.ReceiveWithin(Held.get(), ReadAhead, timeoutMs);
  if (n > 0) End = static_cast<std::size_t>(n);
  return n != 0;
}

std::int64_t TMessageReceiver::ReadAtLeast(TNetStream& stream, std::uint8_t* at, std::size_t least, std::size_t room,
                                           const TReceiveLimits& limits, TReceiveLimits::TClock::time_point by) {
  std::size_t got = 0;
  // What has arrived is taken first; once that runs dry, each wait reads
  // what it waited for.
  bool waits = false;
  while (got < least) {
    std::int64_t n = 0;
    if (waits) {
      const int wait = std::min(limits.IdleMs, MsUntil(by));
      if (wait <= 0) return -1;
      n = stream.ReceiveWithin(at + got, room - got, wait);
      if (n == 0) return -1;
    } else {
      n = stream.ReceiveArrived(at + got, room - got);
      waits = n == 0;
    }
    if (n < 0) return -1;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<std::int64_t>(got);
}

bool TMessageReceiver::Receive(TNetStream& stream, const TDataEngine& engine, const TReceiveLimits& limits,
                               std::vector<std::uint8_t>& bytes,
                               const std::function<void(std::size_t, std::size_t)>& progress) {
  if (!Held) Held = std::make_unique_for_overwrite<std::uint8_t[]>(ReadAhead);
  // What is held moves to the front, so that a read has all the room after
  // it.
  auto readHeld = [&](std::size_t least, TReceiveLimits::TClock::time_point by) {
    if (Begin > 0) {
      std::memmove(Held.get(), Held.get() + Begin, End - Begin);
      End -= Begin;
      Begin = 0;
    }
    const std::int64_t n = ReadAtLeast(stream, Held.get() + End, least - End, ReadAhead - End, limits, by);
    if (n < 0) return false;
    End += static_cast<std::size_t>(n);
    return true;
  };
  if (End - Begin < MessageCipherOffset && !readHeld(MessageCipherOffset, limits.StartBy)) return false;
  const std::int32_t total =
      CheckMessageStart(engine, std::span<const std::uint8_t, MessageCipherOffset>(Held.get() + Begin, 20));
  if (total == 0 || total > limits.MaxTotal) return false;
  const auto size = static_cast<std::size_t>(total);
  if (End - Begin < size && size <= ReadAhead && !readHeld(size, limits.WholeBy)) return false;
  if (End - Begin >= size) {
    bytes.assign(Held.get() + Begin, Held.get() + Begin + size);
    Begin += size;
    if (Begin == End) Clear();
    return true;
  }
  // A long message: its rest is read into it, piece by piece as it comes,
  // and never past its end.
  constexpr std::size_t FirstPiece = 64u << 10;
  bytes.assign(Held.get() + Begin, Held.get() + End);
  Clear();
  TMemoryCharge buffer;
  while (bytes.size() < size) {
    const std::size_t have = bytes.size();
    const std::size_t piece = std::min(size - have, std::max(have, FirstPiece));
    // The old buffer and the new one while the first is copied over.
    buffer.Take(static_cast<std::int64_t>(bytes.capacity() + have + piece));
    bytes.resize(have + piece);
    buffer.Set(static_cast<std::int64_t>(bytes.capacity()));
    if (ReadAtLeast(stream, bytes.data() + have, piece, piece, limits, limits.WholeBy) < 0) return false;
    if (progress) progress(bytes.size(), size);
  }
  return true;
}

}  // namespace brisel
