// The message format of the database server's two ports, shared by the
// server and the remote client: a 27-byte header, a payload of fields, and
// padding to a multiple of 8 bytes; the payload may be compressed and all
// after the first 20 bytes enciphered.
//
//   header: 16 signature digest | 4 total length | 1 compression byte |
//           2 code | 4 payload length | payload | padding
//   field:  4-byte count | count bytes
//
//   TFieldWriter w;  w.Text("bob");  w.Int(7);
//   auto bytes = PackMessage(engine, {.Code = 0, .Level = 6}, w.Payload(), cipher);   // cipher may be null
//   TDecodedMessage m = DecodeMessage(engine, bytes, cipher);   // 15002 / 11308 on malformed input
//   TFieldReader r(m.Payload);  std::string user = r.Text();  std::int32_t n = r.Int();
//
// All integers are little-endian. Everything read from the wire is checked
// before use: the total length against the message cap, the payload length
// against the total, each field's count against what is left and against
// the size its destination holds, and decompression against the cap.
// Pure functions and value types; a cipher context is used by one thread at
// a time (its chaining state is reset after each buffer).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brisel {

class TDataEngine;
class TCipherContext;

inline constexpr std::int32_t MessageHeaderSize = 27;
inline constexpr std::int32_t MessageSignatureSize = 16;
// Offset of the total length (after the signature digest), and from which
// a message is enciphered.
inline constexpr std::int32_t MessageTotalOffset = MessageSignatureSize;
inline constexpr std::int32_t MessageCipherOffset = 20;
// The largest message either side accepts, before and after decompression.
inline constexpr std::int32_t MaxMessageSize = 16 << 20;
// Status codes of a reply.
inline constexpr std::uint16_t ReplyOk = 0;
inline constexpr std::uint16_t ReplyCallback = 11284;
// A text field holds at most this many bytes.
inline constexpr std::size_t MaxTextField = 255;

struct TMessageHeader {
  std::array<std::uint8_t, 16> Signature{};
  std::int32_t TotalLength = 0;
  std::uint8_t Compression = 0;
  std::uint16_t Code = 0;
  std::int32_t PayloadLength = 0;
};

// Request level of a compression byte: the byte below 10, else byte mod 10.
std::uint8_t RequestLevelOf(std::uint8_t compression);
// The level the answer is asked for in: the byte below 10, else byte div 10.
std::uint8_t ReplyLevelOf(std::uint8_t compression);
// The level a reply payload of payloadLength bytes is compressed at: small
// payloads go uncompressed (up to 16 bytes) or at level 1 (up to 1024) for
// peers from version 41100.
std::uint8_t EffectiveReplyLevel(std::uint8_t replyLevel, std::int64_t peerVersion, std::size_t payloadLength);

struct TPackOptions {
  std::uint16_t Code = 0;
  // For a request: the compression byte (level, or level + 10 x reply level).
  // For a reply: the reply level asked for; see ForReply.
  std::uint8_t Level = 0;
  // A reply: the level is chosen by size and version and flagged as the
  // protocol says.
  bool ForReply = false;
  std::int64_t PeerVersion = 0;
};

// The whole message. With a cipher context, bytes from offset 20 on are
// enciphered over whole 8-byte blocks (a tail stays plain). The signature
// digest is the engine's.
std::vector<std::uint8_t> PackMessage(const TDataEngine& engine, const TPackOptions& options,
                                      std::span<const std::uint8_t> payload, TCipherContext* cipher);

// The frame of a message whose payload goes as it stands, for a sender
// that sends it without joining the parts: the header, then the payload,
// then Padding zero bytes. Nothing when the options have the payload
// compressed (PackMessage then). A message sent so must not be enciphered.
struct TPlainFrame {
  std::array<std::uint8_t, MessageHeaderSize> Header{};
  std::size_t Padding = 0;
};
std::optional<TPlainFrame> PlainMessageFrame(const TDataEngine& engine, const TPackOptions& options,
                                             std::size_t payloadLength);

// Reads a header's fields (the message must hold at least 27 bytes).
TMessageHeader ReadMessageHeader(std::span<const std::uint8_t> bytes);
// Checks the first 20 bytes of a message as they arrive: a known signature
// digest and a total length from 27 to MaxMessageSize. The total length, or
// 0 when the start is not one of a message.
std::int32_t CheckMessageStart(const TDataEngine& engine, std::span<const std::uint8_t, 20> start);

struct TDecodedMessage {
  TMessageHeader Header;
  std::vector<std::uint8_t> Payload;  // decompressed
};

// Deciphers (with a context), checks and decompresses one whole message.
// Raises 11308 for a malformed header and 15002 for a payload that does not
// decompress or would exceed maxPayload (at most the message cap).
TDecodedMessage DecodeMessage(const TDataEngine& engine, std::vector<std::uint8_t> bytes, TCipherContext* cipher,
                              std::int32_t maxPayload = MaxMessageSize - MessageHeaderSize);

// Builds a payload of fields.
class TFieldWriter {
 public:
  void Field(const void* data, std::size_t length);
  void Field(std::span<const std::uint8_t> data) { Field(data.data(), data.size()); }
  void Text(std::string_view text);  // cut to 255 bytes
  void Byte(std::uint8_t value) { Field(&value, 1); }
  void Boolean(bool value) { Byte(value ? 1 : 0); }
  void Word(std::uint16_t value);
  void Int(std::int32_t value);
  void UInt(std::uint32_t value) { Int(static_cast<std::int32_t>(value)); }
  void Int64(std::int64_t value);
  void Double(double value);
  // A count field followed by one text per entry.
  void List(const std::vector<std::string>& texts);
  // A field written in place: room for up to maxLength bytes, valid until
  // the next write, then closed at the length used (at most maxLength)
  // before any other field is written.
  std::span<std::uint8_t> BeginField(std::size_t maxLength);
  void EndField(std::size_t length);
  // A field holding the fields written after it, closed at their end:
  //   const std::size_t rows = w.BeginEnclosingField();  w.Int(1); ...;  w.EndEnclosingField(rows);
  std::size_t BeginEnclosingField();
  void EndEnclosingField(std::size_t start);
  const std::vector<std::uint8_t>& Payload() const { return Bytes; }
  void Clear() { Bytes.clear(); }

 private:
  std::vector<std::uint8_t> Bytes;
  std::size_t OpenField = 0;
};

// Reads a payload's fields in order. A field that runs past the end raises
// 15002; one longer than its destination, or a fixed-size field of another
// size, raises 11308.
class TFieldReader {
 public:
  explicit TFieldReader(std::span<const std::uint8_t> payload) : Payload(payload) {}
  std::span<const std::uint8_t> Field(std::size_t maxLength);
  std::string Text();
  std::uint8_t Byte();
  bool Boolean() { return Byte() != 0; }
  std::uint16_t Word();
  std::int32_t Int();
  std::uint32_t UInt() { return static_cast<std::uint32_t>(Int()); }
  std::int64_t Int64();
  double Double();
  // A field of exactly size bytes, checked against what was sent before
  // anything is made of it.
  std::span<const std::uint8_t> Exact(std::size_t size);
  void Fixed(void* destination, std::size_t size);
  std::vector<std::string> List();
  bool AtEnd() const { return Position == Payload.size(); }
  // The length of the next field without reading it; -1 when none follows.
  std::int32_t NextLength() const;

 private:
  std::span<const std::uint8_t> Payload;
  std::size_t Position = 0;
};

// One of the protocol's message types read whole, for a caller that takes its fields as they came:
//   Cursor.DoLogMessage(ReadMessage<TLogLineCallback>(r).Line   // CallbackMessages.h);
template <class T, class... TArgs>
T ReadMessage(TFieldReader& r, TArgs... args) {
  T message;
  message.Read(r, args...);
  return message;
}

}  // namespace brisel
