/*
 * Converts between TLogEntry and the flat record, placing each field at its log_record offset.
 * Both directions go through the same pair of short-string helpers, so the maximum lengths passed
 * in encode and decode must stay equal and fit the gaps between offsets. The server version and
 * the request name are written but not read back.
 */
#include "engine/server/LogRecord.h"

#include <algorithm>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

namespace {

void StoreShortString(TLogRecord& record, std::size_t offset, std::string_view text, std::size_t maxLength) {
  // The count goes into one byte, so maxLength may be at most 255. Message uses all of it: 10 + 1
  // + 255 = 266, where ServerVersion starts.
  const std::size_t n = Utf8CutLength(text, maxLength);
  record[offset] = static_cast<std::uint8_t>(n);
  std::copy_n(text.begin(), n, record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

std::string LoadShortString(const TLogRecord& record, std::size_t offset, std::size_t maxLength) {
  // Caps a stored length larger than the field: a user name marked 200 yields 30 bytes, 345 to
  // 374, and stops before RequestCode at 375.
  const std::size_t n = std::min<std::size_t>(record[offset], maxLength);
  return std::string(reinterpret_cast<const char*>(record.data() + offset + 1), n);
}

}  // namespace

TLogRecord EncodeLogRecord(const TLogEntry& entry) {
  using namespace log_record;
  TLogRecord record{};
  StoreDouble(&record[Time], entry.Time);
  record[Type] = static_cast<std::uint8_t>(entry.Type);
  record[Category] = entry.Category;
  StoreShortString(record, Message, entry.Message, 255);
  // Both namespaces have a ServerVersion, so the unqualified name would be ambiguous here.
  StoreInt64(&record[log_record::ServerVersion], brisel::ServerVersion);
  StoreInt64(&record[log_record::ClientVersion], entry.ClientVersion);
  StoreShortString(record, ClientAddress, entry.ClientAddress, 60);
  record[Encrypted] = entry.Encrypted ? 1 : 0;
  StoreShortString(record, UserName, entry.UserName, 30);
  StoreUInt16(&record[RequestCode], entry.RequestCode);
  StoreShortString(record, RequestName, entry.RequestCode != 0 ? RequestCodeName(entry.RequestCode) : "", 30);
  StoreInt32(&record[ThreadId], entry.ThreadId);
  StoreUInt32(&record[SessionId], entry.SessionId);
  return record;
}

TLogEntry DecodeLogRecord(const TLogRecord& record) {
  using namespace log_record;
  TLogEntry entry;
  entry.Time = LoadDouble(&record[Time]);
  entry.Type = static_cast<TLogType>(record[Type]);
  entry.Category = record[Category];
  entry.Message = LoadShortString(record, Message, 255);
  entry.ClientVersion = LoadInt64(&record[log_record::ClientVersion]);
  entry.ClientAddress = LoadShortString(record, ClientAddress, 60);
  entry.Encrypted = record[Encrypted] != 0;
  entry.UserName = LoadShortString(record, UserName, 30);
  entry.RequestCode = LoadUInt16(&record[RequestCode]);
  entry.ThreadId = LoadInt32(&record[ThreadId]);
  entry.SessionId = LoadUInt32(&record[SessionId]);
  return entry;
}

}  // namespace brisel
