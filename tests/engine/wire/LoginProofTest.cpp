// The login and reconnect proofs: HMAC-MD5 as RFC 2104 defines it (the
// RFC 2202 vectors), and proofs that change with every input they bind.
#include "engine/wire/LoginProof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brisel {
namespace {

std::string Hex(const TProof& proof) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : proof) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(LoginProof, HmacMd5MatchesTheStandardVectors) {
  EXPECT_EQ(Hex(HmacMd5(Bytes("Jefe"), Bytes("what do ya want for nothing?"))), "750c783e6ab0b503eaa86e310a5db738");
  EXPECT_EQ(Hex(HmacMd5(std::vector<std::uint8_t>(16, 0x0b), Bytes("Hi There"))), "9294727a3638bb1c13f48ef8158bfc9d");
  // A key longer than a block is digested first.
  EXPECT_EQ(Hex(HmacMd5(std::vector<std::uint8_t>(80, 0xaa),
                        Bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd");
}

TEST(LoginProof, EachProofChangesWithEveryInputItBinds) {
  TChallenge challenge{};
  challenge[0] = 1;
  TChallenge other = challenge;
  other[15] = 1;
  const TProof login = LoginProofOf("pw", challenge, "bob");
  EXPECT_FALSE(SameProof(login, LoginProofOf("pw", other, "bob")));
  EXPECT_FALSE(SameProof(login, LoginProofOf("pW", challenge, "bob")));
  EXPECT_FALSE(SameProof(login, LoginProofOf("pw", challenge, "bub")));
  const TProof secret = ReconnectSecretOf("pw", challenge, "bob");
  EXPECT_FALSE(SameProof(login, secret));  // the login shows nothing of the secret
  EXPECT_FALSE(SameProof(ReconnectProofOf(secret, 7), ReconnectProofOf(secret, 8)));
  EXPECT_TRUE(SameProof(ReconnectProofOf(secret, 7), ReconnectProofOf(ReconnectSecretOf("pw", challenge, "bob"), 7)));

  // The connect's request and reply: a byte changed, or moved from one to
  // the other, is another transcript, and the login's and the server's
  // proofs follow it.
  const TProof transcript = TranscriptOf(Bytes("asked"), Bytes("agreed"));
  for (const TProof changed :
       {TranscriptOf(Bytes("asked"), Bytes("agreeD")), TranscriptOf(Bytes("aske"), Bytes("dagreed")),
        TranscriptOf(Bytes("agreed"), Bytes("asked"))}) {
    EXPECT_FALSE(SameProof(transcript, changed));
    EXPECT_FALSE(
        SameProof(LoginProofOf("pw", challenge, "bob", transcript), LoginProofOf("pw", challenge, "bob", changed)));
    EXPECT_FALSE(SameProof(ServerLoginProofOf(secret, transcript), ServerLoginProofOf(secret, changed)));
  }
  EXPECT_FALSE(SameProof(login, LoginProofOf("pw", challenge, "bob", transcript)));
  EXPECT_FALSE(SameProof(ServerLoginProofOf(secret, transcript), ServerLoginProofOf(login, transcript)));
}

}  // namespace
}  // namespace brisel
