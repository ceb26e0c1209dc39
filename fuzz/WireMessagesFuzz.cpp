// Feeds hostile payloads to the reader of every message type of the
// protocol. The first input byte chooses the type, the second the version
// of the server that sent it (old or current, where fields depend on it);
// the rest is the payload. Engine errors are the expected answer to damage;
// anything else escaping, a read past the payload, or a message read whole
// that does not read back the same after its own writer wrote it, is a
// fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/wire/CallbackMessages.h"

namespace {

using namespace brisel;

constexpr std::size_t RecordSize = 64;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads T, then writes what was read and reads it again: the same value.
template <class T, class... TArgs>
void ReadBack(std::span<const std::uint8_t> payload, std::int64_t version, TArgs... args) {
  T first;
  TFieldReader r(payload);
  if constexpr (requires { first.Read(r, version, args...); }) {
    first.Read(r, version, args...);
    TFieldWriter w;
    first.Write(w, version);
    T second;
    TFieldReader again(w.Payload());
    second.Read(again, version, args...);
    Check(first == second);
  } else {
    first.Read(r, args...);
    TFieldWriter w;
    first.Write(w);
    T second;
    TFieldReader again(w.Payload());
    second.Read(again, args...);
    Check(first == second);
  }
}

using TReadBack = void (*)(std::span<const std::uint8_t>, std::int64_t);

const TReadBack Readers[] = {
    [](auto p, auto v) { ReadBack<TPasswordCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TFlagAnswer>(p, v); },
    [](auto p, auto v) { ReadBack<TRecordFilterCallback>(p, v, RecordSize); },
    [](auto p, auto v) { ReadBack<TBooleanAnswer>(p, v); },
    [](auto p, auto v) { ReadBack<TProgressCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TQueryProgressCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TSteppedProgressCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TLogLineCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TDataLostCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TDataLostAnswer>(p, v); },
    [](auto p, auto v) { ReadBack<TProcedureProgressCallback>(p, v); },
    [](auto p, auto v) { ReadBack<TRecordErrorCallback>(p, v, RecordSize); },
    [](auto p, auto v) { ReadBack<TRecordErrorAnswer>(p, v, RecordSize); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const TReadBack read = Readers[data[0] % std::size(Readers)];
  const std::int64_t version = (data[1] & 1) != 0 ? ServerVersion : FirstWithRecordStatus - 1;
  // A copy of exactly the payload's size, so that a read past it is seen.
  const std::vector<std::uint8_t> payload(data + 2, data + size);
  try {
    read(payload, version);
  } catch (const EBriselEngineError&) {}
  return 0;
}
