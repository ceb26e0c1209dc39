// The engine's cipher and compression operations: the application's handler
// when one is set, otherwise Blowfish in CBC mode and zlib.
#include <stdexcept>

#include "engine/storage/crypto/Blowfish.h"
#include "engine/storage/crypto/Compression.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {
namespace {

// Wraps the Blowfish state as a cipher context, so callers hold one context type whichever cipher
// made it.
class TBlowfishCipherContext final : public TCipherContext {
 public:
  TBlowfishContext State{};
};

// Recovers the Blowfish state from a context that CryptoInit made. The built-in branches below all
// go through it, so pairing a custom init handler with a built-in block or reset operation raises
// instead of reading a foreign layout.
TBlowfishContext& BuiltInState(TCipherContext& Context) {
  auto* context = dynamic_cast<TBlowfishCipherContext*>(&Context);
  // A context made by a replacement init handler has a layout of its own.
  if (!context) throw std::invalid_argument("cipher context was not made by the built-in cipher");
  return context->State;
}

// Runs the block operation over every whole block, then resets the chain
// whether or not a block raised.
template <typename BlockOp>
void ForEachBlock(const TDataEngine& Engine, TCipherContext& Context, std::span<std::uint8_t> Buffer,
                  BlockOp&& Op) {
  try {
    // A tail shorter than a block is left as it was: Blowfish blocks are 8 bytes, so a 20-byte
    // buffer has blocks at 0 and 8, and bytes 16 to 19 do not change. An empty buffer runs no
    // block but still reaches the reset.
    for (std::size_t at = 0; at + BlowfishBlockSize <= Buffer.size(); at += BlowfishBlockSize) {
      Op(Buffer.subspan(at).first<BlowfishBlockSize>());
    }
  } catch (...) {
    Engine.CryptoReset(Context);
    throw;
  }
  // Each buffer starts from a fresh chain, so it can be decrypted without the buffers before it.
  // This call stands outside the try block, so a reset that raises is not run a second time.
  Engine.CryptoReset(Context);
}

}  // namespace

// An empty handler brings the built-in operation back, since each operation tests its handler when
// called. The init, block and reset handlers are set separately but share one context, so they
// have to agree on its type.
void TDataEngine::SetCryptoInitHandler(TCryptoInitHandler Handler) { Change(OnCryptoInit, std::move(Handler)); }
void TDataEngine::SetEncryptBlockHandler(TCipherBlockHandler Handler) { Change(OnEncryptBlock, std::move(Handler)); }
void TDataEngine::SetDecryptBlockHandler(TCipherBlockHandler Handler) { Change(OnDecryptBlock, std::move(Handler)); }
void TDataEngine::SetCryptoResetHandler(TCryptoResetHandler Handler) { Change(OnCryptoReset, std::move(Handler)); }
void TDataEngine::SetCompressHandler(TCompressHandler Handler) { Change(OnCompress, std::move(Handler)); }
void TDataEngine::SetDecompressHandler(TDecompressHandler Handler) { Change(OnDecompress, std::move(Handler)); }

std::unique_ptr<TCipherContext> TDataEngine::CryptoInit(std::span<const std::uint8_t> Key) const {
  if (OnCryptoInit) {
    std::unique_ptr<TCipherContext> context = OnCryptoInit(Key);
    // The other operations take the context by reference, so a null one has to be stopped here.
    if (!context) throw std::logic_error("cipher init handler made no context");
    return context;
  }
  auto context = std::make_unique<TBlowfishCipherContext>();
  BlowfishInit(context->State, Key.data(), Key.size());
  return context;
}

// Works in place and leaves the chain advanced, so the order of blocks matters and the caller has
// to use CryptoReset between separate runs; EncryptBuffer does that itself.
void TDataEngine::EncryptBlock(TCipherContext& Context, TCipherBlock Block) const {
  if (OnEncryptBlock) {
    OnEncryptBlock(Context, Block);
  } else {
    BlowfishEncryptCBC(BuiltInState(Context), Block.data(), Block.data());
  }
}

void TDataEngine::DecryptBlock(TCipherContext& Context, TCipherBlock Block) const {
  if (OnDecryptBlock) {
    OnDecryptBlock(Context, Block);
  } else {
    BlowfishDecryptCBC(BuiltInState(Context), Block.data(), Block.data());
  }
}

void TDataEngine::CryptoReset(TCipherContext& Context) const {
  if (OnCryptoReset) {
    OnCryptoReset(Context);
  } else {
    BlowfishResetChain(BuiltInState(Context));
  }
}

void TDataEngine::EncryptBuffer(TCipherContext& Context, std::span<std::uint8_t> Buffer) const {
  if (OnEncryptBlock) {
    ForEachBlock(*this, Context, Buffer, [&](TCipherBlock b) { OnEncryptBlock(Context, b); });
  } else {
    // Resolved once before the loop, so the type check is not repeated for each block and a
    // foreign context raises before any byte has changed.
    TBlowfishContext& state = BuiltInState(Context);
    ForEachBlock(*this, Context, Buffer, [&](TCipherBlock b) { BlowfishEncryptCBC(state, b.data(), b.data()); });
  }
}

void TDataEngine::DecryptBuffer(TCipherContext& Context, std::span<std::uint8_t> Buffer) const {
  if (OnDecryptBlock) {
    ForEachBlock(*this, Context, Buffer, [&](TCipherBlock b) { OnDecryptBlock(Context, b); });
  } else {
    TBlowfishContext& state = BuiltInState(Context);
    ForEachBlock(*this, Context, Buffer, [&](TCipherBlock b) { BlowfishDecryptCBC(state, b.data(), b.data()); });
  }
}

std::vector<std::uint8_t> TDataEngine::CompressBuffer(std::span<const std::uint8_t> Source,
                                                      std::uint8_t Level) const {
  try {
    return OnCompress ? OnCompress(Source, Level) : ZlibCompress(Source, Level);
  } catch (...) {
    // Whatever the handler or zlib raised is replaced by one engine error. RaiseError must not
    // return, or control would run off the end without a result.
    RaiseError(BRISEL_COMPRESS);
  }
}

std::vector<std::uint8_t> TDataEngine::DecompressBuffer(std::span<const std::uint8_t> Source,
                                                        std::size_t MaxLength) const {
  std::vector<std::uint8_t> out;
  try {
    out = OnDecompress ? OnDecompress(Source, MaxLength) : ZlibDecompress(Source, MaxLength);
  } catch (...) {
    RaiseError(BRISEL_UNCOMPRESS);
  }
  // A handler may disregard MaxLength, so the result is measured again here: with a limit of 4096,
  // 4096 bytes pass and 4097 raise.
  if (out.size() > MaxLength) RaiseError(BRISEL_UNCOMPRESS);
  return out;
}

}  // namespace brisel
