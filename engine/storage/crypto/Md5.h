// MD5 message digests, the engine's only fingerprint.
//
// The digest of the engine signature stamps every table file, backup, stream
// and remote message; the digest of a table password is that table's cipher
// key; record hashes are digests too. Digests are stored in files, so the
// output is the standard one byte for byte (state words little-endian, A to D).
//
//   TMD5Digest d = MD5DigestOfString("abc");
//
// or incrementally: MD5Init(c); MD5Update(c, p, n)...; MD5Final(c, d).
// Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brisel {

using TMD5Digest = std::array<std::uint8_t, 16>;

struct TMD5Context {
  std::uint32_t State[4];
  // Message length in bits, low word first.
  std::uint32_t Count[2];
  // Bytes of a block not yet complete.
  std::uint8_t Buffer[64];
};

void MD5Init(TMD5Context& context);
void MD5Update(TMD5Context& context, const void* data, std::size_t count);
// Pads, writes the digest and wipes the context.
void MD5Final(TMD5Context& context, TMD5Digest& digest);

TMD5Digest MD5DigestOfBuffer(const void* data, std::size_t count);
// Digest of the text's bytes only (no terminator, no length prefix).
TMD5Digest MD5DigestOfString(std::string_view text);

bool SameMD5Digest(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace brisel
