/*
 * Walks a kept reply by one shared offset, returning views into the block's own bytes that the
 * next Keep or Clear invalidates.
 */
#include "engine/cursor/RemoteRecordBlock.h"

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"

namespace brisel {

std::span<const std::uint8_t> TRemoteRecordBlock::ReadItem() {
  if (Remaining() < 4) RaiseError(BRISEL_UNCOMPRESS);
  const std::int32_t length = LoadInt32(Bytes.data() + Position);
  // The subtraction cannot wrap after the check above: with 10 bytes left, length 6 passes and 7
  // raises.
  if (length < 0 || static_cast<std::size_t>(length) > Remaining() - 4) RaiseError(BRISEL_UNCOMPRESS);
  const std::span<const std::uint8_t> item(Bytes.data() + Position + 4, static_cast<std::size_t>(length));
  Position += 4 + static_cast<std::size_t>(length);
  return item;
}

std::span<const std::uint8_t> TRemoteRecordBlock::ReadItems(std::size_t count) {
  const std::size_t start = Position;
  // When a later item raises, the ones before it stay consumed.
  for (std::size_t i = 0; i < count; ++i) ReadItem();
  return {Bytes.data() + start, Position - start};
}

}  // namespace brisel
