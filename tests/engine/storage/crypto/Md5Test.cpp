#include "engine/storage/crypto/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace brisel;

namespace {

std::string Hex(const TMD5Digest& d) {
  std::string s;
  char buf[3];
  for (std::uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

}  // namespace

TEST(Md5, ReferenceSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Hex(MD5DigestOfString(c.text)), c.digest) << '"' << c.text << '"';
  }
}

// The reference suite's 62-byte text needs a second padding block. Lengths
// around that boundary, fed in slices, must give the digest of the whole.
TEST(Md5, SplitUpdatesAndPaddingBoundaries) {
  std::string message;
  for (int i = 0; i < 200; ++i) message += static_cast<char>('!' + i % 90);

  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    const std::string m = message.substr(0, length);
    const TMD5Digest whole = MD5DigestOfString(m);
    for (std::size_t split = 0; split <= length; split += 7) {
      TMD5Context c;
      MD5Init(c);
      MD5Update(c, m.data(), split);
      MD5Update(c, m.data() + split, 0);
      MD5Update(c, m.data() + split, length - split);
      TMD5Digest d;
      MD5Final(c, d);
      EXPECT_EQ(d, whole) << "length " << length << " split " << split;
    }
  }
}

// A digest of a whole buffer is taken apart from the incremental one:
// each length from none to three blocks, so that every length the
// padding treats apart (a tail of fewer than 56 bytes, 56 to 63, and
// whole blocks) comes with each count of blocks before it.
TEST(Md5, WholeBufferDigestsMatchTheIncrementalOnes) {
  std::string message;
  for (int i = 0; i < 192; ++i) message += static_cast<char>(i * 29 + 11);
  for (std::size_t length = 0; length <= message.size(); ++length) {
    TMD5Context c;
    MD5Init(c);
    for (std::size_t at = 0; at < length; ++at) MD5Update(c, message.data() + at, 1);
    TMD5Digest byteByByte;
    MD5Final(c, byteByByte);
    EXPECT_EQ(MD5DigestOfBuffer(message.data(), length), byteByByte) << "length " << length;
  }
}

TEST(Md5, FinalWipesTheContext) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, "secret", 6);
  TMD5Digest d;
  MD5Final(c, d);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
  for (std::size_t i = 0; i < sizeof c; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(sizeof(TMD5Context), 88u);
}

TEST(Md5, SameDigest) {
  const TMD5Digest a = MD5DigestOfString("abc");
  TMD5Digest b = a;
  EXPECT_TRUE(SameMD5Digest(a, b));
  b[15] ^= 1;
  EXPECT_FALSE(SameMD5Digest(a, b));
}
