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
// Between peers from FirstWithBoundTranscript on, the login's proof also
// covers the connect's request and reply as each end saw them (the wish for
// sealed traffic and the server's answer among them), and the login's reply
// carries the server's proof over the same, made with the secret: a peer on
// the way that changes either message, to have the connection sealed in a
// weaker form or not at all, makes both proofs fail.
//
//   TProof transcript = TranscriptOf(connectPayload, replyPayload);
//   TProof proof = LoginProofOf(password, challenge, user, transcript);
//   TProof secret = ReconnectSecretOf(password, challenge, user);
//   bool genuine = SameProof(ServerLoginProofOf(secret, transcript), replied);
//   TProof shown = ReconnectProofOf(secret, counter);
//
//   TProof proof = LoginProofOf(password, challenge, user);  // older peers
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
// The connect's request and reply payloads, as one digest.
TProof TranscriptOf(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);
TProof LoginProofOf(std::string_view password, const TChallenge& challenge, std::string_view user,
                    const TProof& transcript);
TProof ServerLoginProofOf(const TProof& secret, const TProof& transcript);
TProof ReconnectSecretOf(std::string_view password, const TChallenge& challenge, std::string_view user);
TProof ReconnectProofOf(const TProof& secret, std::int64_t counter);
// Compares in a time that does not depend on where they differ.
bool SameProof(const TProof& a, const TProof& b);

}  // namespace brisel
