/*
 * Checks the Blowfish code against published vectors and against its own rules for chaining, key
 * length and block XOR. Keys, texts and expected results are written as hex: FromHex turns them
 * into bytes for the cipher, and ToHex turns results back into strings to compare. A context must
 * go through BlowfishInit before use. Block calls take it as const, while CBC calls carry state in
 * its Chain from one block to the next, so their order matters.
 */
#include "engine/storage/crypto/Blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace brisel;

namespace {

// Takes two digits at a time, so "7CA1" gives the bytes 7C and A1. An odd last digit is dropped
// and an empty string gives an empty vector; writing the bound as i + 1 keeps the unsigned size
// from wrapping below zero. A pair that starts with a non-hex character makes std::stoi throw.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// High nibble first, in upper case: 0x4E becomes "4E". Results are compared as strings, so
// expected values must be upper case too.
std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Passes no initial chaining value, so the chain starts at zero. Callers hand in a temporary key
// that is gone by the time the context is used.
TBlowfishContext ContextFor(const std::vector<std::uint8_t>& key) {
  TBlowfishContext c;
  BlowfishInit(c, key.data(), key.size());
  return c;
}

}  // namespace

// Pins the whole structure, padding included, so adding or resizing a member shows up here.
TEST(Blowfish, ContextLayoutSize) { EXPECT_EQ(sizeof(TBlowfishContext), 4184u); }

// The published ECB test vectors: key, plaintext, ciphertext.
TEST(Blowfish, EcbVectors) {
  // Each string needs 16 digits for the 8-byte block; a shorter plaintext would leave the cipher
  // reading past the vector's end.
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const Case& c : cases) {
    const TBlowfishContext ctx = ContextFor(FromHex(c.key));
    const auto plain = FromHex(c.plain);
    std::uint8_t out[8];
    BlowfishEncryptBlock(ctx, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << "key " << c.key;
    // Input and output are the same buffer, so this also checks that a block can be decrypted in
    // place, with the same context that encrypted it.
    BlowfishDecryptBlock(ctx, out, out);
    EXPECT_EQ(ToHex(out, 8), c.plain) << "key " << c.key;
  }
}

// The published variable-key-length vectors: the first n bytes of one key
// schedule plaintext FEDCBA9876543210.
TEST(Blowfish, KeyLengthVectors) {
  const auto key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
      "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
      "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
      "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  const auto plain = FromHex("FEDCBA9876543210");
  // Starts at 1 because an empty key is refused. The 24 key bytes pair with 24 results, n = 8 with
  // expected[7], so a longer key needs more entries.
  for (std::size_t n = 1; n <= key.size(); ++n) {
    TBlowfishContext ctx;
    BlowfishInit(ctx, key.data(), n);
    std::uint8_t out[8];
    BlowfishEncryptBlock(ctx, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), expected[n - 1]) << "key length " << n;
  }
}

// The published CBC vector: a 16-byte key, an initial chaining value and the
// text "7654321 Now is the time for " with its terminating zero, zero-padded
// to four blocks.
TEST(Blowfish, CbcVectorWithInitialChain) {
  const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const auto iv = FromHex("FEDCBA9876543210");
  std::uint8_t data[32] = {};
  std::memcpy(data, "7654321 Now is the time for ", 29);
  std::uint8_t plain[32];
  // Kept aside because both passes below overwrite data.
  std::memcpy(plain, data, sizeof data);

  TBlowfishContext ctx;
  BlowfishInit(ctx, key.data(), key.size(), iv.data());
  // Each call moves the chain on to the ciphertext it just made, so the blocks must go in order,
  // at offsets 0, 8, 16 and 24.
  for (int i = 0; i < 4; ++i) BlowfishEncryptCBC(ctx, data + 8 * i, data + 8 * i);
  EXPECT_EQ(ToHex(data, 32), "6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC");

  // Encryption left the chain at the last ciphertext block. The reset brings back the initial
  // value given to BlowfishInit, not zero; without it the first block would decrypt wrongly.
  BlowfishResetChain(ctx);
  for (int i = 0; i < 4; ++i) BlowfishDecryptCBC(ctx, data + 8 * i, data + 8 * i);
  EXPECT_EQ(0, std::memcmp(data, plain, sizeof data));
  // In-place decryption leaves the chain at the last ciphertext block.
  EXPECT_EQ(ToHex(ctx.Chain, 8), "59F1652BD5FF92CC");
}

TEST(Blowfish, ChainFollowsBlocksAndResets) {
  TBlowfishContext ctx = ContextFor(FromHex("00112233445566778899AABBCCDDEEFF"));
  EXPECT_EQ(ToHex(ctx.Chain, 8), "0000000000000000");
  const std::uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t first[8], second[8], again[8];
  BlowfishEncryptCBC(ctx, block, first);
  // The chain now equals the first ciphertext, which is what makes the same plaintext encrypt
  // differently next time.
  EXPECT_EQ(0, std::memcmp(ctx.Chain, first, 8));
  BlowfishEncryptCBC(ctx, block, second);
  EXPECT_NE(0, std::memcmp(first, second, 8)) << "equal plaintext blocks must chain to different ciphertext";
  BlowfishResetChain(ctx);
  BlowfishEncryptCBC(ctx, block, again);
  EXPECT_EQ(0, std::memcmp(first, again, 8));
}

TEST(Blowfish, EmptyKeyIsRefused) {
  TBlowfishContext ctx;
  // The pointer is valid and only the length is zero, so it is the length that must be refused.
  const std::uint8_t key = 0;
  EXPECT_THROW(BlowfishInit(ctx, &key, 0), std::invalid_argument);
}

TEST(Blowfish, XorBlock) {
  const std::uint8_t a[5] = {0x00, 0xFF, 0x0F, 0xAA, 0x55};
  const std::uint8_t m[5] = {0xFF, 0xFF, 0xF0, 0x55, 0x55};
  // One byte longer than the XORed length: the last 9 must survive, as the closing "09", to show
  // that nothing is written past five bytes. Five is also no multiple of a word size, so leftover
  // bytes are covered.
  std::uint8_t d[6] = {9, 9, 9, 9, 9, 9};
  XorBlock(a, m, d, 5);
  EXPECT_EQ(ToHex(d, 6), "FF00FFFF0009");
}
