// Feeds hostile payloads to the reader of every message type of the
// protocol. The first input byte chooses the type, the second the version
// of the server that sent it (old or current, where fields depend on it);
// the rest is the payload. Engine errors are the expected answer to damage;
// anything else escaping, a read past the payload, or a message read whole
// whose writer's bytes do not read back to the same bytes, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <span>
#include <tuple>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/wire/AdminMessages.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/SessionMessages.h"
#include "engine/wire/StatementMessages.h"
#include "engine/wire/TableMessages.h"

namespace {

using namespace brisel;

constexpr std::size_t RecordSize = 64;
constexpr std::size_t MaxText = 4096;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Reads T with readArgs, then writes what was read with writeArgs and
// reads that again: the same bytes when written once more.
template <class T, class... TWrite, class... TRead>
void ReadBack(std::span<const std::uint8_t> payload, std::tuple<TWrite...> writeArgs, std::tuple<TRead...> readArgs) {
  const auto read = [&](std::span<const std::uint8_t> bytes) {
    T message;
    TFieldReader r(bytes);
    std::apply([&](auto... args) { message.Read(r, args...); }, readArgs);
    return message;
  };
  const auto write = [&](const T& message) {
    TFieldWriter w;
    std::apply([&](auto... args) { message.Write(w, args...); }, writeArgs);
    return w.Payload();
  };
  const std::vector<std::uint8_t> once = write(read(payload));
  Check(write(read(once)) == once);
}

// Each type with the arguments of its writer and its reader at the
// version v of the peer.
using TReadBack = void (*)(std::span<const std::uint8_t>, std::int64_t);
#define PLAIN(T) [](auto p, auto) { ReadBack<T>(p, std::tuple(), std::tuple()); }
#define SIZED(T) [](auto p, auto) { ReadBack<T>(p, std::tuple(), std::tuple(RecordSize)); }
#define VERSIONED(T) [](auto p, auto v) { ReadBack<T>(p, std::tuple(v), std::tuple(v)); }

const TReadBack Readers[] = {
    PLAIN(TPasswordCallback),
    PLAIN(TFlagAnswer),
    SIZED(TRecordFilterCallback),
    PLAIN(TBooleanAnswer),
    PLAIN(TProgressCallback),
    PLAIN(TQueryProgressCallback),
    PLAIN(TSteppedProgressCallback),
    PLAIN(TLogLineCallback),
    PLAIN(TDataLostCallback),
    PLAIN(TDataLostAnswer),
    PLAIN(TProcedureProgressCallback),
    [](auto p, auto v) { ReadBack<TRecordErrorCallback>(p, std::tuple(v), std::tuple(v, RecordSize)); },
    SIZED(TRecordErrorAnswer),
    PLAIN(TCreateStatementRequest),
    PLAIN(TCreateStatementReply),
    [](auto p, auto v) { ReadBack<TPrepareStatementRequest>(p, std::tuple(v), std::tuple(v, MaxText)); },
    VERSIONED(TPrepareStatementReply),
    VERSIONED(TPreparedTable),
    VERSIONED(TExecuteStatementRequest),
    [](auto p, auto v) {
      const bool withPlan = v == ClientVersion;
      ReadBack<TExecuteStatementReply>(p, std::tuple(withPlan), std::tuple(withPlan));
    },
    PLAIN(TSaveResultRequest),
    PLAIN(TSessionParamsRequest),
    VERSIONED(TOpenDatabaseRequest),
    PLAIN(TOpenDatabaseReply),
    [](auto p, auto v) { ReadBack<TStartTransactionRequest>(p, std::tuple(), std::tuple(v)); },
    PLAIN(TCommitRequest),
    PLAIN(TBackupRequest),
    PLAIN(TBackupInfoReply),
    PLAIN(TRestoreRequest),
    [](auto p, auto v) {
      const bool withSession = v == ClientVersion;
      ReadBack<TClientFields>(p, std::tuple(withSession), std::tuple(withSession));
    },
    [](auto p, auto v) { ReadBack<TConnectReply>(p, std::tuple(v), std::tuple()); },
    PLAIN(TCreateTableRequest),
    PLAIN(TNamedTableRequest),
    PLAIN(TAlterTableReply),
    PLAIN(TRepairTableRequest),
    PLAIN(TRepairTableReply),
    PLAIN(TUpgradeTableRequest),
    PLAIN(TRenameTableRequest),
    PLAIN(TOptimizeTableRequest),
    PLAIN(TOptimizeTableReply),
    PLAIN(TCopyTableRequest),
    PLAIN(TTransferTableRequest),
    PLAIN(TTransferTableReply),
    VERSIONED(TLoadStreamRequest),
    VERSIONED(TSaveStreamRequest),
    PLAIN(TSaveStreamReply),
    VERSIONED(TAddIndexRequest),
    PLAIN(TDeleteIndexRequest),
    PLAIN(TProcedureRequest),
    PLAIN(TProcedureReply),
    PLAIN(TLoginRequest),
    PLAIN(TLoginReply),
    SIZED(TCursorPosition),
    SIZED(TCursorStateBlock),
    PLAIN(TSetIndexNameRequest),
    PLAIN(TFlushRequest),
    PLAIN(TUnlockRecordRequest),
    PLAIN(TSemaphoreRequest),
    PLAIN(TSemaphoreReply),
    PLAIN(TFreeAllBlobsRequest),
    PLAIN(TCreateCursorRequest),
    PLAIN(TCreateCursorReply),
    PLAIN(TOpenCursorRequest),
    PLAIN(TSetToRecNoRequest),
    SIZED(TSetToBookmarkRequest),
    SIZED(TFindRequest),
    SIZED(TLocateRequest),
    SIZED(TSetRangeRequest),
    SIZED(TBlobFieldRequest),
    SIZED(TOpenBlobRequest),
    SIZED(TOpenBlobReply),
    SIZED(TGetBlobRequest),
    PLAIN(TGetBlobReply),
    SIZED(TPutBlobRequest),
    SIZED(TTruncateBlobRequest),
    VERSIONED(TAddExpressionFilterRequest),
    PLAIN(TAddExpressionFilterReply),
    VERSIONED(TAddCallbackFilterRequest),
    PLAIN(TFilterHandle),
    PLAIN(TReadRecordBlockRequest),
    PLAIN(TReadAbsoluteRecordBlockRequest),
    SIZED(TReadBookmarkRecordBlockRequest),
    PLAIN(TDataHeaderReply),
    PLAIN(TTableExistsRequest),
    PLAIN(TTableExistsReply),
    PLAIN(TTableSizeReply),
    PLAIN(TAdminNameRequest),
    VERSIONED(TUserFields),
    VERSIONED(TUserRequest),
    PLAIN(TDatabaseFields),
    PLAIN(TDatabaseRequest),
    [](auto p, auto v) {
      const bool withRights = v == ClientVersion;
      ReadBack<TGrantRequest>(p, std::tuple(withRights), std::tuple(withRights));
    },
    PLAIN(TAdminProcedureRequest),
    PLAIN(TServerSettingsMessage),
    PLAIN(TSessionInfoReply),
    PLAIN(TFetchRequest),
    SIZED(TDeleteRecordRequest),
    PLAIN(TEventRequest),
    PLAIN(TEventReply),
    PLAIN(TValueMessage<std::int32_t>),
    PLAIN(TValueMessage<std::uint32_t>),
    PLAIN(TValueMessage<std::int64_t>),
    PLAIN(TValueMessage<double>),
    PLAIN(TValueMessage<bool>),
    PLAIN(TValueMessage<std::string>),
    PLAIN(TValueMessage<std::vector<std::string>>),
    PLAIN(TValueMessage<TLogRecord>),
};

#undef PLAIN
#undef SIZED
#undef VERSIONED

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const TReadBack read = Readers[data[0] % std::size(Readers)];
  // The newest version either side has, or one before several fields came in.
  const std::int64_t version = (data[1] & 1) != 0 ? ClientVersion : FirstWithRecordStatus - 1;
  // A copy of exactly the payload's size, so that a read past it is seen.
  const std::vector<std::uint8_t> payload(data + 2, data + size);
  try {
    read(payload, version);
  } catch (const EBriselEngineError&) {}
  return 0;
}
