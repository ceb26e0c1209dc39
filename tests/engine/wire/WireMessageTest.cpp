// The server's message format: golden bytes of plain, compressed and
// enciphered messages, the compression choices of replies, and what the
// decoder and the field reader refuse.
#include "engine/wire/WireMessage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

// Writes two lowercase digits per byte with nothing between them, so byte n of a message stands at
// characters 2n and 2n + 1 of the text. The golden-bytes test below counts on that when it takes
// 40 characters for the first 20 bytes.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char b[3];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    text += b;
  }
  return text;
}

// Turns the outcome of call into a number: the error's code, or 0 when nothing was raised. The
// tables below expect nonzero codes, so a missing refusal shows up as a mismatch. An exception of
// another type is not caught here and fails the test.
std::uint16_t CodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EBriselEngineError& e) {
    return static_cast<std::uint16_t>(e.ErrorCode);
  }
  return 0;
}

std::unique_ptr<TCipherContext> Key() { return GetDataEngine().CryptoInit(MD5DigestOfString("quorndimple")); }

TEST(WireMessage, APlainMessageIsHeaderFieldsAndPaddingAsThePeerExpects) {
  // The text takes 4 + 3 bytes and the number 4 + 4, so the payload is 15. With the 27 header
  // bytes that makes 42, which zeros fill up to 48, the next multiple of 8. Numbers are stored low
  // byte first.
  TFieldWriter w;
  w.Text("bob");
  w.Int(7);
  const auto bytes = PackMessage(GetDataEngine(), {.Code = 20}, w.Payload(), nullptr);
  // Digest of "PYXGKR_LSL", total 48, level 0, code 20, payload 15, fields, padding.
  EXPECT_EQ(Hex(bytes), Hex([] {
              std::vector<std::uint8_t> v;
              const TMD5Digest d = MD5DigestOfString("PYXGKR_LSL");
              v.insert(v.end(), d.begin(), d.end());
              for (int b : {48,  0,  0, 0, 0, 20, 0, 15, 0, 0, 0, 3, 0, 0, 0, 98,
                            111, 98, 4, 0, 0, 0,  7, 0,  0, 0, 0, 0, 0, 0, 0, 0})
                v.push_back(static_cast<std::uint8_t>(b));
              return v;
            }()));
  const TDecodedMessage m = DecodeMessage(GetDataEngine(), bytes, nullptr);
  EXPECT_EQ(m.Header.Code, 20);
  EXPECT_EQ(m.Header.TotalLength, 27 + 15);  // the padding is dropped
  TFieldReader r(m.Payload);
  EXPECT_EQ(r.Text(), "bob");
  EXPECT_EQ(r.Int(), 7);
  EXPECT_TRUE(r.AtEnd());
}

TEST(WireMessage, CompressedAndEncipheredMessagesKeepTheirGoldenBytes) {
  TFieldWriter w;
  // Forty texts of 4 + 8 bytes make 480 bytes that repeat after five texts, so they deflate to 42,
  // the 2a in the golden bytes. 27 + 42 = 69 is then padded to 72, which is 48 in hex.
  for (int i = 0; i < 40; ++i) w.Text("record " + std::to_string(i % 5));
  auto key = Key();
  // Level 61 holds two levels in one byte: the units digit 1 is the level of this request, the
  // tens digit 6 the level for the reply.
  const auto packed = PackMessage(GetDataEngine(), {.Code = 0, .Level = 61}, w.Payload(), nullptr);
  const auto enciphered = PackMessage(GetDataEngine(), {.Code = 0, .Level = 61}, w.Payload(), key.get());
  EXPECT_EQ(Hex(packed),
            "bb79eb78b2b0441237cd5efa6501cb50480000003d00002a0000007801e3606060284a4dce2f4a5130e040b00d91d846486c6324b6"
            "09127b54"
            "2f240c075d58010069d671e9000000");
  EXPECT_EQ(
      Hex(enciphered),
      "bb79eb78b2b0441237cd5efa6501cb50480000004632d8c4a7dfa82b851539c7daa0ab9bff43169dc1d9b6d5ef183b336ca9f1410a35"
      "10cf6b70ba11211076221c8b7294e9000000");
  EXPECT_EQ(Hex(enciphered).substr(0, 40), Hex(packed).substr(0, 40));  // the first 20 bytes stay plain
  EXPECT_NE(Hex(enciphered), Hex(packed));
  for (const auto* bytes : {&packed, &enciphered}) {
    const TDecodedMessage m = DecodeMessage(GetDataEngine(), *bytes, bytes == &enciphered ? key.get() : nullptr);
    EXPECT_EQ(m.Payload, w.Payload());
    EXPECT_EQ(RequestLevelOf(m.Header.Compression), 1);
    EXPECT_EQ(ReplyLevelOf(m.Header.Compression), 6);
  }
}

TEST(WireMessage, EnciphermentCoversWholeBlocksFromOffsetTwenty) {
  // Total 64: bytes 20 to 59 enciphered, 60 to 63 plain.
  std::vector<std::uint8_t> payload(33, 0xAB);
  // 27 + 33 = 60 is padded to 64. Offset 20 leaves 44 bytes, which hold five blocks of 8; the last
  // 4 bytes fill no block and go out unchanged.
  auto key = Key();
  const auto plain = PackMessage(GetDataEngine(), {.Code = 5}, payload, nullptr);
  const auto enciphered = PackMessage(GetDataEngine(), {.Code = 5}, payload, key.get());
  ASSERT_EQ(plain.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    if (i < 20 || i >= 60) {
      EXPECT_EQ(plain[i], enciphered[i]) << i;
    }
  }
  EXPECT_FALSE(std::equal(plain.begin() + 20, plain.begin() + 60, enciphered.begin() + 20));
}

TEST(WireMessage, RepliesAreCompressedByTheirSizeAndThePeersVersion) {
  struct TCase {
    std::uint8_t Asked;
    std::int64_t Version;
    std::size_t Payload;
    std::uint8_t CompressionByte;
  };
  // The rows sit on both sides of each size limit for a level 6 request: 16 bytes still go out as
  // 60, 17 to 1024 as 61, and 1025 as plain 6. The older version gets 6 even for 10 bytes, where
  // the newer one gets 60.
  const TCase cases[] = {
      {6, 42900, 10, 60}, {6, 42900, 16, 60},  {6, 42900, 17, 61}, {6, 42900, 1024, 61}, {6, 42900, 1025, 6},
      {6, 41000, 10, 6},  {0, 42900, 5000, 0}, {1, 42900, 200, 1}, {9, 42900, 2000, 9},
  };
  for (const TCase& c : cases) {
    const std::vector<std::uint8_t> payload(c.Payload, 'x');
    const auto bytes =
        PackMessage(GetDataEngine(), {.Level = c.Asked, .ForReply = true, .PeerVersion = c.Version}, payload, nullptr);
    EXPECT_EQ(bytes[20], c.CompressionByte) << int(c.Asked) << " " << c.Version << " " << c.Payload;
    EXPECT_EQ(DecodeMessage(GetDataEngine(), bytes, nullptr).Payload, payload);
  }
}

TEST(WireMessage, MalformedMessagesAreRefusedBeforeTheirLengthsAreUsed) {
  TFieldWriter w;
  w.Text("x");
  const auto good = PackMessage(GetDataEngine(), {.Code = 1}, w.Payload(), nullptr);
  // Overwrites four bytes in a copy, so good stays intact for the next row. Offset 16 holds the
  // total and 23 the payload length. For good these are 32 and 5, since 27 + 5 is already a
  // multiple of 8.
  auto with = [&](std::size_t offset, std::int32_t value) {
    auto bytes = good;
    StoreInt32(&bytes[offset], value);
    return bytes;
  };
  auto badSignature = good;
  badSignature[3] ^= 1;
  // A deflate stream of 64 MB of zeros: far beyond the cap once inflated.
  const std::vector<std::uint8_t> zeros(64u << 20, 0);
  // The deflated bytes are packed at level 0, so they travel as they are, and only then does byte
  // 20 claim level 9. The lengths of this message are consistent, which is why it fails with 15002
  // and not with 11308 like the other rows.
  const auto bomb = PackMessage(GetDataEngine(), {.Code = 1}, GetDataEngine().CompressBuffer(zeros, 9), nullptr);
  auto bombFlagged = bomb;
  bombFlagged[20] = 9;
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    std::uint16_t Code;
  };
  const TCase cases[] = {
      {"short", std::vector<std::uint8_t>(good.begin(), good.begin() + 20), 11308},
      {"wrong signature", badSignature, 11308},
      {"total below the header", with(16, 20), 11308},
      {"total beyond the cap", with(16, MaxMessageSize + 8), 11308},
      {"total not the size", with(16, 64), 11308},
      {"negative payload", with(23, -1), 11308},
      {"payload beyond the total", with(23, 100), 11308},
      {"zip bomb", bombFlagged, 15002},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(CodeOf([&] { DecodeMessage(GetDataEngine(), c.Bytes, nullptr); }), c.Code) << c.What;
}

TEST(WireMessage, FieldsThatRunPastTheEndOrDoNotFitTheirDestinationAreRefused) {
  auto payloadOf = [](std::initializer_list<std::uint8_t> bytes) { return std::vector<std::uint8_t>(bytes); };
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Payload;
    std::function<void(TFieldReader&)> Read;
    std::uint16_t Code;
  };
  std::vector<std::uint8_t> longText(4 + 256, 'a');
  StoreInt32(longText.data(), 256);
  // Code 15002 stands for data that runs out: a count or its bytes reach past the payload. Code
  // 11308 stands for a field that is complete but does not fit what is read, such as 256
  // characters for Text or two bytes for Int.
  const TCase cases[] = {
      {"no count", payloadOf({1, 0}), [](TFieldReader& r) { r.Int(); }, 15002},
      {"count past the end", payloadOf({9, 0, 0, 0, 1}), [](TFieldReader& r) { r.Field(100); }, 15002},
      {"negative count", payloadOf({0xFF, 0xFF, 0xFF, 0xFF}), [](TFieldReader& r) { r.Field(100); }, 15002},
      {"text over 255", longText, [](TFieldReader& r) { r.Text(); }, 11308},
      {"int of two bytes", payloadOf({2, 0, 0, 0, 1, 2}), [](TFieldReader& r) { r.Int(); }, 11308},
      {"huge list count", payloadOf({4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F}), [](TFieldReader& r) { r.List(); }, 15002},
      {"past the last field", payloadOf({1, 0, 0, 0, 7}),
       [](TFieldReader& r) {
         r.Byte();
         r.Byte();
       },
       15002},
  };
  for (const TCase& c : cases) {
    TFieldReader r(c.Payload);
    EXPECT_EQ(CodeOf([&] { c.Read(r); }), c.Code) << c.What;
  }
}

}  // namespace
}  // namespace brisel
