// The reply a remote cursor keeps: a next or prior request may bring
// several records at once, and the calls that follow take them from here
// until the block is used up or another request intervenes.
//
//   block.Keep(std::move(replyPayload));
//   std::uint16_t result = ReadWord(block.ReadItem());   // item by item
//   block.SkipItem();
//   if (block.Remaining() == 0) ...                     // ask the server again
//
// An item is a field of the message format: an int32 length and that many
// bytes. An item that claims more bytes than the block holds raises 15002,
// as a damaged reply does. Not safe for concurrent use (its cursor's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace brisel {

class TRemoteRecordBlock {
 public:
  void Keep(std::vector<std::uint8_t> payload) {
    Bytes = std::move(payload);
    Position = 0;
  }
  void Clear() { Keep({}); }
  std::span<const std::uint8_t> ReadItem();
  void SkipItem() { ReadItem(); }
  // The next count items whole (each with its length), to be read as
  // fields.
  std::span<const std::uint8_t> ReadItems(std::size_t count);
  std::size_t Remaining() const { return Bytes.size() - Position; }

 private:
  std::vector<std::uint8_t> Bytes;
  std::size_t Position = 0;
};

}  // namespace brisel
