/*
 * Checks the engine's cipher and compression hooks, with the built-in code and with handlers in
 * its place. A cipher test gets a context from CryptoInit and hands it to the block or buffer
 * calls; the context carries the chain, so single blocks depend on their order until CryptoReset,
 * while a buffer call starts from the initial chain. The compression tests send bytes through
 * CompressBuffer and DecompressBuffer, whose second argument caps the size of the output. Failures
 * there, whether of the built-in or of a handler, reach the caller as the engine's own compress or
 * uncompress error.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Blowfish.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/RaisedErrors.h"
#include "tests/support/RandomData.h"

using namespace brisel;
using namespace brisel::testing_support;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Repeats a 35-character text, so byte 35 is again the 'B' of byte 0. Such input packs very well,
// which the size check at level 9 relies on.
Bytes Repetitive(std::size_t n) {
  const std::string pattern = "Box 0042, Shelf B, Archive Room 3; ";
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
  return b;
}

// The key the engine's callers use: the digest of a password.
std::span<const std::uint8_t> DigestKey(const TMD5Digest& d) { return {d.data(), d.size()}; }

// A stand-in cipher with a context of its own: adds a key byte and a running
// counter to each byte, so that its effect is easy to predict.
struct TAddContext : TCipherContext {
  std::uint8_t Key = 0;
  std::uint8_t Counter = 0;
  // Lets a test see how often the engine has reset the chain, which the bytes alone would not
  // show.
  int Resets = 0;
};

// Encrypting and decrypting both advance Counter by one for a block, so deciphering matches only
// when it starts from the same counter value. With key 10, a byte 0 in the first block becomes 0 +
// 10 + 0 = 10, and a byte 1 in the second becomes 1 + 10 + 1 = 12.
void InstallAddCipher(TDataEngine& e) {
  e.SetCryptoInitHandler([](std::span<const std::uint8_t> key) {
    auto c = std::make_unique<TAddContext>();
    // An empty key has no first byte to read, so it counts as key byte 0.
    c->Key = key.empty() ? 0 : key[0];
    return c;
  });
  e.SetEncryptBlockHandler([](TCipherContext& c, TCipherBlock b) {
    // The cast holds because contexts used with these handlers come from the init handler above,
    // or are a TAddContext made by the test.
    auto& a = static_cast<TAddContext&>(c);
    for (auto& x : b) x = static_cast<std::uint8_t>(x + a.Key + a.Counter);
    ++a.Counter;
  });
  e.SetDecryptBlockHandler([](TCipherContext& c, TCipherBlock b) {
    auto& a = static_cast<TAddContext&>(c);
    for (auto& x : b) x = static_cast<std::uint8_t>(x - a.Key - a.Counter);
    ++a.Counter;
  });
  e.SetCryptoResetHandler([](TCipherContext& c) {
    auto& a = static_cast<TAddContext&>(c);
    a.Counter = 0;
    ++a.Resets;
  });
}

// A deflate stream of size zero bytes, built without holding them in memory.
Bytes ZeroBomb(std::size_t size) {
  // Zeroing the structure leaves the allocator pointers null, which tells zlib to use its own
  // allocation.
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const Bytes zeros(65536, 0);
  // The output is sized once and not grown, so it must be large enough for the whole stream. For
  // 64 MB this is 134217 + 4096 = 138313 bytes, about twice what deflate needs for zeros.
  Bytes out(size / 500 + 4096);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  // Feeds the same block of zeros again and again; the round that reaches size also finishes the
  // stream. A size that is not a multiple of 65536 is rounded up, and size must be above 0, or the
  // stream is never finished.
  for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(zeros.size());
    EXPECT_EQ(deflate(&z, fed + zeros.size() >= size ? Z_FINISH : Z_NO_FLUSH),
              fed + zeros.size() >= size ? Z_STREAM_END : Z_OK);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

class EngineHooks : public ::testing::Test {
 protected:
  TDataEngine Engine;
  const TMD5Digest Key = MD5DigestOfString("shelf-key");
};

}  // namespace

// --- cipher

TEST_F(EngineHooks, BuiltInCipherIsBlowfishCbcKeyedWithTheDigest) {
  auto context = Engine.CryptoInit(DigestKey(Key));
  TBlowfishContext reference;
  BlowfishInit(reference, Key.data(), Key.size());

  Bytes data = RandomBytes(32, 1), expected = data;
  // The reference enciphers in place, 8 bytes at a time, and its context carries the chain from
  // block to block. The engine's single buffer call has to give the same 32 bytes.
  for (std::size_t i = 0; i < expected.size(); i += 8) BlowfishEncryptCBC(reference, &expected[i], &expected[i]);
  Engine.EncryptBuffer(*context, data);
  EXPECT_EQ(data, expected);
}

TEST_F(EngineHooks, BufferTailsStayPlain) {
  auto context = Engine.CryptoInit(DigestKey(Key));
  struct Case {
    std::size_t length;
    std::size_t changed;  // bytes that are enciphered
  };
  // Only whole 8-byte blocks are enciphered: a length of 20 gives 16 changed bytes and 4 plain
  // ones, and a length of 7 changes nothing.
  for (Case c : {Case{0, 0}, Case{7, 0}, Case{8, 8}, Case{20, 16}, Case{64, 64}}) {
    const Bytes plain = RandomBytes(c.length, 7);
    Bytes data = plain;
    Engine.EncryptBuffer(*context, data);
    for (std::size_t block = 0; block < c.changed; block += 8) {
      EXPECT_NE(0, std::memcmp(&data[block], &plain[block], 8)) << "length " << c.length << " block " << block;
    }
    for (std::size_t i = c.changed; i < c.length; ++i) EXPECT_EQ(data[i], plain[i]) << "length " << c.length;
    Engine.DecryptBuffer(*context, data);
    EXPECT_EQ(data, plain) << "length " << c.length;
  }
}

TEST_F(EngineHooks, EachBufferStartsFromTheInitialChain) {
  auto context = Engine.CryptoInit(DigestKey(Key));
  const Bytes plain = Repetitive(40);
  Bytes first = plain, second = plain;
  Engine.EncryptBuffer(*context, first);
  Engine.EncryptBuffer(*context, second);
  // With a chain carried over from the first buffer, equal input would give different output here.
  EXPECT_EQ(first, second);

  // So buffers decipher in any order.
  Bytes a = RandomBytes(24, 2), b = RandomBytes(24, 3);
  const Bytes plainA = a, plainB = b;
  Engine.EncryptBuffer(*context, a);
  Engine.EncryptBuffer(*context, b);
  // Deciphered in the opposite order on purpose; this works only because no buffer depends on the
  // one before it.
  Engine.DecryptBuffer(*context, b);
  Engine.DecryptBuffer(*context, a);
  EXPECT_EQ(a, plainA);
  EXPECT_EQ(b, plainB);
}

TEST_F(EngineHooks, AnotherKeyDeciphersToOtherBytes) {
  auto right = Engine.CryptoInit(DigestKey(Key));
  auto wrong = Engine.CryptoInit(DigestKey(MD5DigestOfString("other")));
  const Bytes plain = RandomBytes(32, 4);
  Bytes data = plain;
  Engine.EncryptBuffer(*right, data);
  // Deciphering with the wrong key raises nothing, because the cipher does not check its result.
  // Only a look at the content reveals the wrong key.
  EXPECT_NO_THROW(Engine.DecryptBuffer(*wrong, data));
  EXPECT_NE(data, plain);
}

TEST_F(EngineHooks, SingleBlocksChainUntilReset) {
  auto context = Engine.CryptoInit(DigestKey(Key));
  std::uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8], c[8];
  std::memcpy(b, a, 8);
  Engine.EncryptBlock(*context, a);
  // Holds the same plain bytes as a, but is enciphered second, so the chain makes the result
  // differ.
  Engine.EncryptBlock(*context, b);
  EXPECT_NE(0, std::memcmp(a, b, 8));
  // Puts the chain back to its start. Without it the first block would be deciphered against the
  // state left by the second encryption.
  Engine.CryptoReset(*context);
  Engine.DecryptBlock(*context, a);
  Engine.DecryptBlock(*context, b);
  std::memcpy(c, a, 8);
  EXPECT_EQ(0, std::memcmp(a, b, 8));
  EXPECT_EQ(c[0], 1);
  EXPECT_EQ(c[7], 8);
}

TEST_F(EngineHooks, CipherHandlersReplaceTheBuiltIn) {
  InstallAddCipher(Engine);
  const std::uint8_t key[] = {10};
  auto context = Engine.CryptoInit(key);
  ASSERT_NE(dynamic_cast<TAddContext*>(context.get()), nullptr);

  // Two full blocks and a tail of two bytes. The tail must come through as 9, 9, since the handler
  // is given whole blocks only.
  Bytes data = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 9, 9};
  Engine.EncryptBuffer(*context, data);
  EXPECT_EQ(data, (Bytes{10, 10, 10, 10, 10, 10, 10, 10, 12, 12, 12, 12, 12, 12, 12, 12, 9, 9}));
  // One buffer call makes one reset, which is also what lets DecryptBuffer below begin at counter
  // 0.
  EXPECT_EQ(static_cast<TAddContext&>(*context).Resets, 1);
  Engine.DecryptBuffer(*context, data);
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[8], 1);
}

TEST_F(EngineHooks, ChainIsResetWhenABlockRaises) {
  InstallAddCipher(Engine);
  Engine.SetEncryptBlockHandler([](TCipherContext& c, TCipherBlock) {
    auto& a = static_cast<TAddContext&>(c);
    // The buffer has four blocks; the first raises Counter to 1 and passes, the second raises it
    // to 2 and throws. The engine must still call the reset handler, or the next buffer would
    // start in the middle of a chain.
    if (++a.Counter == 2) throw std::runtime_error("device gone");
  });
  auto context = Engine.CryptoInit(std::span<const std::uint8_t>{});
  Bytes data(32, 0);
  EXPECT_THROW(Engine.EncryptBuffer(*context, data), std::runtime_error);
  EXPECT_EQ(static_cast<TAddContext&>(*context).Resets, 1);
  EXPECT_EQ(static_cast<TAddContext&>(*context).Counter, 0);
}

TEST_F(EngineHooks, BuiltInCipherRefusesAForeignContext) {
  // This context was not made by the built-in cipher, which must notice the type and refuse it
  // before using it as its own.
  TAddContext foreign;
  Bytes data(16, 0);
  EXPECT_THROW(Engine.EncryptBuffer(foreign, data), std::invalid_argument);
  EXPECT_THROW(Engine.CryptoReset(foreign), std::invalid_argument);
}

// --- compression

TEST_F(EngineHooks, RoundTripAtEveryLevel) {
  // Covers empty input, a single byte, and both random and repetitive data, with sizes above and
  // below 65536.
  const Bytes inputs[] = {Bytes{}, Bytes{42}, RandomBytes(1000, 5), Repetitive(100000), RandomBytes(70000, 6)};
  for (std::uint8_t level = 0; level <= 9; ++level) {
    for (const Bytes& input : inputs) {
      const Bytes packed = Engine.CompressBuffer(input, level);
      ASSERT_GE(packed.size(), 2u);
      EXPECT_EQ(packed[0] & 0x0F, 8) << "a zlib stream declares deflate";
      EXPECT_EQ(((packed[0] << 8) | packed[1]) % 31, 0) << "zlib header check";
      // The cap equals the exact size of the input, so output that just reaches the cap must be
      // accepted.
      EXPECT_EQ(Engine.DecompressBuffer(packed, input.size()), input)
          << "level " << int(level) << " size " << input.size();
    }
  }
  EXPECT_LT(Engine.CompressBuffer(Repetitive(100000), 9).size(), 2000u);
}

TEST_F(EngineHooks, LevelAboveNineFails) {
  EXPECT_EQ(EngineErrorCode([&] { Engine.CompressBuffer(Repetitive(100), 10); }), BRISEL_COMPRESS);
}

TEST_F(EngineHooks, DamagedStreamsAreRefused) {
  const Bytes input = Repetitive(5000);
  const Bytes packed = Engine.CompressBuffer(input, 6);

  // Every truncation.
  for (std::size_t n = 0; n < packed.size(); ++n) {
    const Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(cut, input.size()); }), BRISEL_UNCOMPRESS)
        << "length " << n;
  }
  // Bytes after the end of the stream.
  Bytes trailing = packed;
  trailing.push_back(0);
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(trailing, input.size()); }), BRISEL_UNCOMPRESS);
  // Bytes that are not a zlib stream at all.
  const std::string text = "plain text, not compressed";
  const Bytes plain(text.begin(), text.end());
  // The first byte, 'p', is 0x70. Its low four bits are 0 where a zlib stream has 8, so the header
  // already gives it away.
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(plain, 1000); }), BRISEL_UNCOMPRESS);
  // A changed byte anywhere never yields other data: it is refused, or it
  // hit bits that deflate ignores (header level hint, final padding).
  std::mt19937 rng(11);
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    Bytes bad = packed;
    // The XOR value lies between 1 and 255 and is never 0, so the chosen byte really changes.
    bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    try {
      ASSERT_EQ(Engine.DecompressBuffer(bad, input.size()), input) << "case " << i;
    } catch (const EBriselEngineError& e) {
      ASSERT_EQ(e.ErrorCode, BRISEL_UNCOMPRESS);
      ++refused;
    }
  }
  // At least 281 of the 300 cases must be refused, which leaves room for at most 19 changes that
  // hit ignored bits.
  EXPECT_GT(refused, 280);
}

TEST_F(EngineHooks, DecompressionStopsAtTheCap) {
  const Bytes input = RandomBytes(10000, 8);
  const Bytes packed = Engine.CompressBuffer(input, 6);
  EXPECT_EQ(Engine.DecompressBuffer(packed, 10000), input);
  // One byte below the true size is already too little; the result is refused and not cut to fit.
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(packed, 9999); }), BRISEL_UNCOMPRESS);
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(packed, 0); }), BRISEL_UNCOMPRESS);

  // 64 MB of zeros packed into some 64 KB.
  const Bytes bomb = ZeroBomb(std::size_t{64} << 20);
  // The packed stream itself is smaller than the cap of 1 MB, so it is the unpacked size that
  // leads to the refusal.
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(bomb, std::size_t{1} << 20); }), BRISEL_UNCOMPRESS);
}

TEST_F(EngineHooks, FailuresCarryNoNamesOfAnEarlierError) {
  // Raises an error that carries a table name first, so that a name left over from it would show
  // in the next error.
  EXPECT_EQ(EngineErrorCode([] { RaiseError(BRISEL_READERR, {.TableName = "Boxes"}); }), BRISEL_READERR);
  const EBriselEngineError e = RaisedEngineError([&] { Engine.DecompressBuffer(Bytes{1, 2, 3}, 10); });
  EXPECT_EQ(e.ErrorCode, BRISEL_UNCOMPRESS);
  EXPECT_EQ(e.TableName, "");
  EXPECT_STREQ(e.what(), "Brisel Engine Error # 15002 Error uncompressing data");
}

TEST_F(EngineHooks, CompressionHandlersReplaceTheBuiltIn) {
  // A "compression" that stores the bytes reversed behind a marker byte.
  Engine.SetCompressHandler([](std::span<const std::uint8_t> source, std::uint8_t level) {
    Bytes out(source.size() + 1);
    out[0] = level;
    std::reverse_copy(source.begin(), source.end(), out.begin() + 1);
    return out;
  });
  Engine.SetDecompressHandler([](std::span<const std::uint8_t> source, std::size_t) {
    if (source.empty()) throw std::runtime_error("empty");
    // Reads the bytes from the back and stops before the marker: 3, 4, 3, 2, 1 gives 1, 2, 3, 4.
    return Bytes(source.rbegin(), source.rend() - 1);
  });
  const Bytes input = {1, 2, 3, 4};
  const Bytes packed = Engine.CompressBuffer(input, 3);
  EXPECT_EQ(packed, (Bytes{3, 4, 3, 2, 1}));
  EXPECT_EQ(Engine.DecompressBuffer(packed, 4), input);
  // The handler ignores its size argument and returns four bytes, so the engine itself has to
  // compare the result with the cap of 3.
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(packed, 3); }), BRISEL_UNCOMPRESS)
      << "the cap holds for a handler too";
  EXPECT_EQ(EngineErrorCode([&] { Engine.DecompressBuffer(Bytes{}, 3); }), BRISEL_UNCOMPRESS);

  // The built-in cannot read the handler's format, and the handler's failures
  // become the engine's compression errors.
  TDataEngine plain;
  EXPECT_EQ(EngineErrorCode([&] { plain.DecompressBuffer(packed, 100); }), BRISEL_UNCOMPRESS);
  Engine.SetCompressHandler([](std::span<const std::uint8_t>, std::uint8_t) -> Bytes { throw std::bad_alloc(); });
  EXPECT_EQ(EngineErrorCode([&] { Engine.CompressBuffer(input, 6); }), BRISEL_COMPRESS);
  Engine.SetCompressHandler([](std::span<const std::uint8_t>, std::uint8_t) -> Bytes {
    // Even an engine error with a code of its own is replaced, so callers of CompressBuffer see
    // one code for a failed compression.
    RaiseError(BRISEL_WRITEERR, {.TableName = "Boxes"});
  });
  EXPECT_EQ(EngineErrorCode([&] { Engine.CompressBuffer(input, 6); }), BRISEL_COMPRESS);

  // A null handler brings the built-in back, shown by a round trip that the reversing handlers no
  // longer touch.
  Engine.SetCompressHandler(nullptr);
  Engine.SetDecompressHandler(nullptr);
  EXPECT_EQ(Engine.DecompressBuffer(Engine.CompressBuffer(input, 6), 4), input);
}
