// Feeds hostile payloads to the reader of every message type of the
// protocol. The first input byte chooses the type, the second the version
// of the server that sent it (old or current, where fields depend on it);
// the rest is the payload. Engine errors are the expected answer to damage;
// anything else escaping, a read past the payload, or a message read whole
// whose writer's bytes do not read back to the same bytes, is a fault.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/wire/AdminMessages.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/CursorMessages.h"
#include "engine/wire/RecordMessages.h"
#include "engine/wire/SessionMessages.h"
#include "engine/wire/StatementMessages.h"
#include "engine/wire/TableMessages.h"

namespace {

using namespace brisel;

constexpr std::size_t RecordSize = 64;
// The fields of a record block's entries: an integer and a BLOB, whose
// bytes follow its entry.
const std::vector<TFieldDefinition> BlockFields = {{.DataType = TDataType::Integer, .PhysicalSize = 4},
                                                   {.DataType = TDataType::Blob, .PhysicalSize = 8}};

void Check(bool condition) {
  if (!condition) std::abort();
}

// What a writer or a reader takes after the codec, by its type, for the
// peer's version v: a version is v, a size the longest record (or text) the
// reader accepts, a flag whether the peer is the newest (it has the field
// the flag stands for).
template <class TArg>
TArg ArgumentFor(std::int64_t v) {
  if constexpr (std::same_as<TArg, std::int64_t>) {
    return v;
  } else if constexpr (std::same_as<TArg, std::size_t>) {
    return RecordSize;
  } else if constexpr (std::same_as<TArg, std::span<const TFieldDefinition>>) {
    return BlockFields;
  } else {
    static_assert(std::same_as<TArg, bool>);
    return v == ClientVersion;
  }
}

template <class T, class... TArgs>
void WriteWith(void (T::*write)(TFieldWriter&, TArgs...) const, const T& message, TFieldWriter& w, std::int64_t v) {
  (message.*write)(w, ArgumentFor<TArgs>(v)...);
}
template <class T, class... TArgs>
void ReadWith(void (T::*read)(TFieldReader&, TArgs...), T& message, TFieldReader& r, std::int64_t v) {
  (message.*read)(r, ArgumentFor<TArgs>(v)...);
}

// Reads a T with what its reader takes at the version v, then writes what
// was read and reads that again: the same bytes when written once more.
template <class T>
void ReadBack(std::span<const std::uint8_t> payload, std::int64_t v) {
  const auto read = [&](std::span<const std::uint8_t> bytes) {
    T message;
    TFieldReader r(bytes);
    ReadWith(&T::Read, message, r, v);
    return message;
  };
  const auto write = [&](const T& message) {
    TFieldWriter w;
    WriteWith(&T::Write, message, w, v);
    return w.Payload();
  };
  const std::vector<std::uint8_t> once = write(read(payload));
  Check(write(read(once)) == once);
}

// Every message type, one a line; what its writer and reader take follows
// from their parameters.
using TReadBack = void (*)(std::span<const std::uint8_t>, std::int64_t);
const TReadBack Readers[] = {
    ReadBack<TPasswordCallback>,
    ReadBack<TFlagAnswer>,
    ReadBack<TRecordFilterCallback>,
    ReadBack<TBooleanAnswer>,
    ReadBack<TProgressCallback>,
    ReadBack<TQueryProgressCallback>,
    ReadBack<TSteppedProgressCallback>,
    ReadBack<TLogLineCallback>,
    ReadBack<TDataLostCallback>,
    ReadBack<TDataLostAnswer>,
    ReadBack<TProcedureProgressCallback>,
    ReadBack<TRecordErrorCallback>,
    ReadBack<TRecordErrorAnswer>,
    ReadBack<TCreateStatementRequest>,
    ReadBack<TCreateStatementReply>,
    ReadBack<TPrepareStatementRequest>,
    ReadBack<TPrepareStatementReply>,
    ReadBack<TPreparedTable>,
    ReadBack<TExecuteStatementRequest>,
    ReadBack<TExecuteStatementReply>,
    ReadBack<TSaveResultRequest>,
    ReadBack<TSessionParamsRequest>,
    ReadBack<TOpenDatabaseRequest>,
    ReadBack<TOpenDatabaseReply>,
    ReadBack<TStartTransactionRequest>,
    ReadBack<TCommitRequest>,
    ReadBack<TBackupRequest>,
    ReadBack<TBackupInfoReply>,
    ReadBack<TRestoreRequest>,
    ReadBack<TClientFields>,
    ReadBack<TConnectReply>,
    ReadBack<TCreateTableRequest>,
    ReadBack<TNamedTableRequest>,
    ReadBack<TAlterTableReply>,
    ReadBack<TRepairTableRequest>,
    ReadBack<TRepairTableReply>,
    ReadBack<TUpgradeTableRequest>,
    ReadBack<TRenameTableRequest>,
    ReadBack<TOptimizeTableRequest>,
    ReadBack<TOptimizeTableReply>,
    ReadBack<TCopyTableRequest>,
    ReadBack<TTransferTableRequest>,
    ReadBack<TTransferTableReply>,
    ReadBack<TLoadStreamRequest>,
    ReadBack<TSaveStreamRequest>,
    ReadBack<TSaveStreamReply>,
    ReadBack<TAddIndexRequest>,
    ReadBack<TDeleteIndexRequest>,
    ReadBack<TProcedureRequest>,
    ReadBack<TProcedureReply>,
    ReadBack<TLoginRequest>,
    ReadBack<TLoginReply>,
    ReadBack<TCursorPosition>,
    ReadBack<TCursorStateBlock>,
    ReadBack<TSetIndexNameRequest>,
    ReadBack<TFlushRequest>,
    ReadBack<TUnlockRecordRequest>,
    ReadBack<TSemaphoreRequest>,
    ReadBack<TSemaphoreReply>,
    ReadBack<TFreeAllBlobsRequest>,
    ReadBack<TCreateCursorRequest>,
    ReadBack<TCreateCursorReply>,
    ReadBack<TOpenCursorRequest>,
    ReadBack<TSetToRecNoRequest>,
    ReadBack<TSetToBookmarkRequest>,
    ReadBack<TFindRequest>,
    ReadBack<TLocateRequest>,
    ReadBack<TSetRangeRequest>,
    ReadBack<TBlobFieldRequest>,
    ReadBack<TOpenBlobRequest>,
    ReadBack<TOpenBlobReply>,
    ReadBack<TGetBlobRequest>,
    ReadBack<TGetBlobReply>,
    ReadBack<TPutBlobRequest>,
    ReadBack<TTruncateBlobRequest>,
    ReadBack<TAddExpressionFilterRequest>,
    ReadBack<TAddExpressionFilterReply>,
    ReadBack<TAddCallbackFilterRequest>,
    ReadBack<TFilterHandle>,
    ReadBack<TReadRecordBlockRequest>,
    ReadBack<TReadAbsoluteRecordBlockRequest>,
    ReadBack<TReadBookmarkRecordBlockRequest>,
    ReadBack<TDataHeaderReply>,
    ReadBack<TTableExistsRequest>,
    ReadBack<TTableExistsReply>,
    ReadBack<TTableSizeReply>,
    ReadBack<TAdminNameRequest>,
    ReadBack<TUserFields>,
    ReadBack<TUserRequest>,
    ReadBack<TDatabaseFields>,
    ReadBack<TDatabaseRequest>,
    ReadBack<TGrantRequest>,
    ReadBack<TAdminProcedureRequest>,
    ReadBack<TServerSettingsMessage>,
    ReadBack<TSessionInfoReply>,
    ReadBack<TFetchRequest>,
    ReadBack<TDeleteRecordRequest>,
    ReadBack<TRecordReply>,
    ReadBack<TGetCurrentRecordRequest>,
    ReadBack<TSetToCursorRequest>,
    ReadBack<TCloneRecordReply>,
    ReadBack<TAppendRecordRequest>,
    ReadBack<TAppendRecordReply>,
    ReadBack<TModifyRecordRequest>,
    ReadBack<TReadRecordBlockReply>,
    ReadBack<TRecordBlockRequest>,
    ReadBack<TRefreshRecordBlockReply>,
    ReadBack<TDeleteRecordBlockReply>,
    ReadBack<TChangeRecordBlockRequest>,
    ReadBack<TChangeRecordBlockReply>,
    ReadBack<TTableDescriptionReply>,
    ReadBack<TFoundReply>,
    ReadBack<TEventRequest>,
    ReadBack<TEventReply>,
    ReadBack<TValueMessage<std::int32_t>>,
    ReadBack<TValueMessage<std::uint32_t>>,
    ReadBack<TValueMessage<std::int64_t>>,
    ReadBack<TValueMessage<double>>,
    ReadBack<TValueMessage<bool>>,
    ReadBack<TValueMessage<std::string>>,
    ReadBack<TValueMessage<std::vector<std::string>>>,
    ReadBack<TValueMessage<TLogRecord>>,
    ReadBack<TErrorReply>,
    ReadBack<TResultCursorHeader>,
    ReadBack<TResultColumns>,
    ReadBack<TCallbackFailureAnswer>,
    ReadBack<TStatementRunsRequest>,
};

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
