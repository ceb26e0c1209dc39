/*
 * Turns payloads into framed messages and back, and writes and reads the counted fields inside a
 * payload. When sending, a compression choice fixes the header's flag and the payload's level,
 * then the header is written, the body padded to 8 bytes and the tail enciphered. Receiving runs
 * in reverse: the plain first 20 bytes are checked, the rest is deciphered, and only then are the
 * payload length and compression byte read. The field writer and reader hold no type tags, so both
 * sides must handle the same fields in the same order and widths. Malformed input ends in a raised
 * error, except in the start check, which returns 0.
 */
#include "engine/wire/WireMessage.h"

#include <algorithm>
#include <cstring>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/CaseMap.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/wire/ProtocolCodes.h"

namespace brisel {

namespace {

constexpr std::int32_t OffsetTotalLength = MessageTotalOffset;
constexpr std::int32_t OffsetCompression = 20;
constexpr std::int32_t OffsetCode = 21;
constexpr std::int32_t OffsetPayloadLength = 23;

// Rounds a non-negative length up to a multiple of 8: 37 becomes 44 / 8 * 8 = 40, while 40 stays
// 40.
std::int32_t RoundUp8(std::int32_t n) { return (n + 7) / 8 * 8; }

[[noreturn]] void Malformed() { RaiseError(BRISEL_REMOTEINVREQUEST); }

// The digest is computed on the first call and kept, so checking each arriving message costs no
// further hashing.
const TMD5Digest& DefaultSignatureDigest() {
  static const TMD5Digest digest = MD5DigestOfString("PYXGKR_LSL");
  return digest;
}

}  // namespace

std::uint8_t RequestLevelOf(std::uint8_t compression) {
  return compression < 10 ? compression : static_cast<std::uint8_t>(compression % 10);
}

// The cap at 9 matters for bytes of 100 and more: 255 / 10 gives 25, which is returned as 9.
std::uint8_t ReplyLevelOf(std::uint8_t compression) {
  return compression < 10 ? compression : static_cast<std::uint8_t>(std::min(compression / 10, 9));
}

// Level 0 is never raised to 1 for a small payload, and peers below the version limit get the
// level they asked for whatever the size.
std::uint8_t EffectiveReplyLevel(std::uint8_t replyLevel, std::int64_t peerVersion, std::size_t payloadLength) {
  if (replyLevel == 0 || peerVersion < FirstWithSmallPayloadLevels) return replyLevel;
  if (payloadLength <= 16) return 0;
  if (payloadLength <= 1024) return 1;
  return replyLevel;
}

namespace {

// The compression byte a message carries and the level its payload is
// compressed at (0: as it stands).
struct TCompressionChoice {
  std::uint8_t Byte;
  std::uint8_t Level;
};

// For a request the byte goes out unchanged and its units digit sets the level. For a reply, a
// level changed by size is put in the units and the level asked for in the tens. With 6 asked by a
// recent peer, 10 bytes give byte 60 and no compression, 500 bytes give byte 61 and compression at
// 6, and 5000 bytes give plain 6.
TCompressionChoice ChooseCompression(const TPackOptions& options, std::size_t payloadLength) {
  TCompressionChoice choice{.Byte = options.Level, .Level = RequestLevelOf(options.Level)};
  if (options.ForReply) {
    // Capping at 9 keeps the level a single digit, so the combined byte is at most 91 and splits
    // back correctly.
    const std::uint8_t asked = std::min<std::uint8_t>(options.Level, 9);
    const std::uint8_t level = EffectiveReplyLevel(asked, options.PeerVersion, payloadLength);
    choice.Byte = level == asked ? level : static_cast<std::uint8_t>(level + 10 * asked);
    // The payload is compressed at the level asked for; the flag only says
    // whether it is compressed at all.
    choice.Level = level != 0 ? asked : 0;
  }
  return choice;
}

// The header of a message of a body of bodyLength bytes (at most the
// message cap allows); the message's total length.
std::int32_t WriteHeader(const TDataEngine& engine, std::uint8_t compression, std::uint16_t code,
                         std::size_t bodyLength, std::uint8_t* header) {
  // The 7 reserves room for the padding, so the rounded total cannot pass MaxMessageSize.
  // Comparing before the cast also keeps an oversized length from being narrowed to 32 bits.
  if (bodyLength > static_cast<std::size_t>(MaxMessageSize - MessageHeaderSize - 7))
    RaiseError(BRISEL_REMOTEINVREQUEST);
  const auto payloadLength = static_cast<std::int32_t>(bodyLength);
  const std::int32_t total = RoundUp8(payloadLength + MessageHeaderSize);
  const TMD5Digest& signature = engine.SignatureDigest();
  std::copy(signature.begin(), signature.end(), header);
  StoreInt32(header + OffsetTotalLength, total);
  header[OffsetCompression] = compression;
  // The code and the payload length start at odd offsets, 21 and 23, so they are stored through
  // the byte helpers and not through integer pointers.
  StoreUInt16(header + OffsetCode, code);
  StoreInt32(header + OffsetPayloadLength, payloadLength);
  return total;
}

}  // namespace

std::vector<std::uint8_t> PackMessage(const TDataEngine& engine, const TPackOptions& options,
                                      std::span<const std::uint8_t> payload, TCipherContext* cipher) {
  const TCompressionChoice choice = ChooseCompression(options, payload.size());
  std::vector<std::uint8_t> packed;
  if (choice.Level != 0) packed = engine.CompressBuffer(payload, choice.Level);
  const std::span<const std::uint8_t> body = choice.Level != 0 ? std::span<const std::uint8_t>(packed) : payload;
  std::uint8_t header[MessageHeaderSize];
  // The size limit applies to the body as sent, so a payload over the limit still passes if it
  // compresses below it.
  const std::int32_t total = WriteHeader(engine, choice.Byte, options.Code, body.size(), header);
  // Filling with zeros here supplies the padding; nothing writes those bytes later, except the
  // cipher.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(total), 0);
  std::copy(header, header + MessageHeaderSize, bytes.begin());
  std::copy(body.begin(), body.end(), bytes.begin() + MessageHeaderSize);
  if (cipher != nullptr) engine.EncryptBuffer(*cipher, std::span<std::uint8_t>(bytes).subspan(MessageCipherOffset));
  return bytes;
}

// Uses the same choice and header code as PackMessage, so the parts sent one after another equal
// its unenciphered result. A 10-byte payload gives 37 bytes, a total of 40 and a Padding of 3.
std::optional<TPlainFrame> PlainMessageFrame(const TDataEngine& engine, const TPackOptions& options,
                                             std::size_t payloadLength) {
  const TCompressionChoice choice = ChooseCompression(options, payloadLength);
  if (choice.Level != 0) return std::nullopt;
  TPlainFrame frame;
  const std::int32_t total = WriteHeader(engine, choice.Byte, options.Code, payloadLength, frame.Header.data());
  frame.Padding = static_cast<std::size_t>(total - MessageHeaderSize) - payloadLength;
  return frame;
}

TMessageHeader ReadMessageHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < static_cast<std::size_t>(MessageHeaderSize)) Malformed();
  TMessageHeader header;
  std::copy_n(bytes.begin(), 16, header.Signature.begin());
  header.TotalLength = LoadInt32(&bytes[OffsetTotalLength]);
  header.Compression = bytes[OffsetCompression];
  header.Code = LoadUInt16(&bytes[OffsetCode]);
  header.PayloadLength = LoadInt32(&bytes[OffsetPayloadLength]);
  return header;
}

// Needs no cipher, because enciphering starts at offset 20, just after the total length. A
// receiver can therefore learn how many bytes to wait for before it has the rest. A valid total is
// at least 27, so 0 is free to mean failure.
std::int32_t CheckMessageStart(const TDataEngine& engine, std::span<const std::uint8_t, 20> start) {
  TMD5Digest signature;
  std::copy_n(start.begin(), 16, signature.begin());
  if (!SameMD5Digest(signature, engine.SignatureDigest()) && !SameMD5Digest(signature, DefaultSignatureDigest()))
    return 0;
  const std::int32_t total = LoadInt32(&start[OffsetTotalLength]);
  return total >= MessageHeaderSize && total <= MaxMessageSize ? total : 0;
}

// Takes the buffer by value because it deciphers in place and may hand the same storage back as
// the payload.
TDecodedMessage DecodeMessage(const TDataEngine& engine, std::vector<std::uint8_t> bytes, TCipherContext* cipher,
                              std::int32_t maxPayload) {
  maxPayload = std::clamp(maxPayload, 0, MaxMessageSize - MessageHeaderSize);
  if (bytes.size() < static_cast<std::size_t>(MessageHeaderSize) ||
      bytes.size() > static_cast<std::size_t>(MaxMessageSize))
    Malformed();
  // The buffer must hold exactly one message. A failed check returns 0, which cannot equal a size
  // already known to be at least 27.
  if (CheckMessageStart(engine, std::span<const std::uint8_t, 20>(bytes.data(), 20)) !=
      static_cast<std::int32_t>(bytes.size()))
    Malformed();
  if (cipher != nullptr) engine.DecryptBuffer(*cipher, std::span<std::uint8_t>(bytes).subspan(MessageCipherOffset));
  TDecodedMessage message;
  // The header is read only after deciphering, since the compression byte, code and payload length
  // lie in the enciphered part.
  message.Header = ReadMessageHeader(bytes);
  const std::int32_t payloadLength = message.Header.PayloadLength;
  // This bound must hold before the span below is built, or the span could reach beyond the
  // buffer.
  if (payloadLength < 0 || payloadLength > message.Header.TotalLength - MessageHeaderSize) Malformed();
  if (payloadLength > maxPayload) Malformed();
  const std::span<const std::uint8_t> payload(bytes.data() + MessageHeaderSize,
                                              static_cast<std::size_t>(payloadLength));
  if (RequestLevelOf(message.Header.Compression) != 0) {
    message.Payload = engine.DecompressBuffer(payload, static_cast<std::size_t>(maxPayload));
  } else {
    // The payload stays in the message's buffer: no second one is made.
    bytes.resize(MessageHeaderSize + static_cast<std::size_t>(payloadLength));
    // The padding was cut off first, so this moves only payload bytes to the front.
    bytes.erase(bytes.begin(), bytes.begin() + MessageHeaderSize);
    message.Payload = std::move(bytes);
  }
  // The lengths now describe the decoded payload without padding: a stored 10-byte payload from a
  // 40-byte message reports a total of 37. The compression byte keeps its received value.
  message.Header.PayloadLength = static_cast<std::int32_t>(message.Payload.size());
  message.Header.TotalLength = message.Header.PayloadLength + MessageHeaderSize;
  return message;
}

// --- fields

void TFieldWriter::Field(const void* data, std::size_t length) {
  std::uint8_t count[4];
  StoreInt32(count, static_cast<std::int32_t>(length));
  Bytes.insert(Bytes.end(), count, count + 4);
  const auto* p = static_cast<const std::uint8_t*>(data);
  Bytes.insert(Bytes.end(), p, p + length);
}

// Reserves the count and the largest size at once. OpenField remembers a single start, so only one
// such field can be open at a time. Starting at offset 10 with room for 100, the data begins at
// 14; EndField(30) then leaves 44 bytes.
std::span<std::uint8_t> TFieldWriter::BeginField(std::size_t maxLength) {
  OpenField = Bytes.size();
  Bytes.resize(OpenField + 4 + maxLength);
  return std::span<std::uint8_t>(Bytes).subspan(OpenField + 4, maxLength);
}

void TFieldWriter::EndField(std::size_t length) {
  StoreInt32(&Bytes[OpenField], static_cast<std::int32_t>(length));
  Bytes.resize(OpenField + 4 + length);
}

// Returns an offset, not a pointer, because later writes may move the buffer. Each caller keeps
// its own start, so enclosing fields can nest if the inner one is closed first.
std::size_t TFieldWriter::BeginEnclosingField() {
  const std::size_t start = Bytes.size();
  Bytes.resize(start + 4);
  return start;
}

void TFieldWriter::EndEnclosingField(std::size_t start) {
  // The count leaves out its own 4 bytes: one Int inside gives 8, its count plus its value.
  StoreInt32(&Bytes[start], static_cast<std::int32_t>(Bytes.size() - start - 4));
}

void TFieldWriter::Text(std::string_view text) {
  // Uses the limit TFieldReader::Text enforces, since a longer field would be refused there.
  const std::size_t n = Utf8CutLength(text, MaxTextField);
  Field(text.data(), n);
}

void TFieldWriter::Word(std::uint16_t value) {
  std::uint8_t b[2];
  StoreUInt16(b, value);
  Field(b, 2);
}

void TFieldWriter::Int(std::int32_t value) {
  std::uint8_t b[4];
  StoreInt32(b, value);
  Field(b, 4);
}

void TFieldWriter::Int64(std::int64_t value) {
  std::uint8_t b[8];
  StoreInt64(b, value);
  Field(b, 8);
}

void TFieldWriter::Double(double value) {
  std::uint8_t b[8];
  StoreDouble(b, value);
  Field(b, 8);
}

void TFieldWriter::List(const std::vector<std::string>& texts) {
  Int(static_cast<std::int32_t>(texts.size()));
  for (const std::string& text : texts) Text(text);
}

// Returns the raw count unchecked, so it may be negative or exceed what is left; Field does the
// checking.
std::int32_t TFieldReader::NextLength() const {
  if (Payload.size() - Position < 4) return -1;
  return LoadInt32(Payload.data() + Position);
}

// Position moves only after all checks pass, so a refused field leaves the reader where it was.
// The result is a view into the payload and is valid only as long as those bytes are.
std::span<const std::uint8_t> TFieldReader::Field(std::size_t maxLength) {
  if (Payload.size() - Position < 4) RaiseError(BRISEL_UNCOMPRESS);
  const std::int32_t count = LoadInt32(&Payload[Position]);
  // The count is compared with the space left, not added to Position, so a huge count cannot
  // overflow. The check above ensures that subtracting 4 does not wrap.
  if (count < 0 || static_cast<std::size_t>(count) > Payload.size() - Position - 4) RaiseError(BRISEL_UNCOMPRESS);
  if (static_cast<std::size_t>(count) > maxLength) Malformed();
  const std::span<const std::uint8_t> field = Payload.subspan(Position + 4, static_cast<std::size_t>(count));
  Position += 4 + static_cast<std::size_t>(count);
  return field;
}

std::string TFieldReader::Text() {
  const auto field = Field(MaxTextField);
  return std::string(reinterpret_cast<const char*>(field.data()), field.size());
}

std::span<const std::uint8_t> TFieldReader::Exact(std::size_t size) {
  const auto field = Field(size);
  // Field has already refused longer fields, so this catches shorter ones, by which time Position
  // has moved past the field.
  if (field.size() != size) Malformed();
  return field;
}

void TFieldReader::Fixed(void* destination, std::size_t size) {
  const auto field = Exact(size);
  // An empty field may come for a destination that has no storage.
  if (size != 0) std::memcpy(destination, field.data(), size);
}

std::uint8_t TFieldReader::Byte() {
  std::uint8_t b = 0;
  Fixed(&b, 1);
  return b;
}

std::uint16_t TFieldReader::Word() {
  std::uint8_t b[2];
  Fixed(b, 2);
  return LoadUInt16(b);
}

std::int32_t TFieldReader::Int() {
  std::uint8_t b[4];
  Fixed(b, 4);
  return LoadInt32(b);
}

std::int64_t TFieldReader::Int64() {
  std::uint8_t b[8];
  Fixed(b, 8);
  return LoadInt64(b);
}

double TFieldReader::Double() {
  std::uint8_t b[8];
  Fixed(b, 8);
  return LoadDouble(b);
}

std::vector<std::string> TFieldReader::List() {
  const std::int32_t count = Int();
  // Each text takes at least its 4-byte count.
  if (count < 0 || static_cast<std::size_t>(count) > (Payload.size() - Position) / 4) RaiseError(BRISEL_UNCOMPRESS);
  std::vector<std::string> texts;
  // The check above bounds this reservation by the bytes present: 40 bytes left allow at most 10
  // entries.
  texts.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) texts.push_back(Text());
  return texts;
}

}  // namespace brisel
