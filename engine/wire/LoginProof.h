// The proofs of the server's login and reconnect, shared by the server and
// the remote client. Every connection's connect reply carries a fresh
// random challenge; the login shows, in place of the password, a digest of
// the password bound to that challenge and the user name, so that a
// recorded login does not log in on another connection. Both ends then
// derive the session's reconnect secret from the same inputs: it never
// travels. A reconnect shows a digest of the secret bound to a number the
// client raises on every reconnect, which the server accepts only above the
// last one it took for that session, so that a recorded reconnect does not
// take the session up again.
//
//   TProof proof = LoginProofOf(password, challenge, user);
//   TProof secret = ReconnectSecretOf(password, challenge, user);
//   TProof shown = ReconnectProofOf(secret, counter);
//
// The digests are HMAC-MD5 (RFC 2104) over a label and the inputs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace brisel {

using TProof = std::array<std::uint8_t, 16>;
using TChallenge = std::array<std::uint8_t, 16>;

TProof HmacMd5(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);
TProof LoginProofOf(std::string_view password, const TChallenge& challenge, std::string_view user);
TProof ReconnectSecretOf(std::string_view password, const TChallenge& challenge, std::string_view user);
TProof ReconnectProofOf(const TProof& secret, std::int64_t counter);
// Compares in a time that does not depend on where they differ.
bool SameProof(const TProof& a, const TProof& b);

}  // namespace brisel
