/*
 * Routes each cipher and compression operation to the installed handler if there is one, and
 * otherwise to built-in Blowfish or zlib. The choice is made separately for each operation, so the
 * cipher handlers have to agree on the context type: the built-in routines accept only a context
 * that the built-in CryptoInit made. A context is created first, then passed through block or
 * buffer calls that advance its chaining value. The buffer calls finish with a reset, whereas the
 * single-block calls leave the chain where it stands until CryptoReset.
 */
#include "engine/storage/engine/CipherHooks.h"

#include <stdexcept>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Blowfish.h"
#include "engine/storage/crypto/Compression.h"

namespace brisel {
namespace {

class TBlowfishCipherContext final : public TCipherContext {
 public:
  TBlowfishContext State{};
};

// The checked cast turns a mix of a replaced init handler and a built-in block or reset routine
// into an exception instead of a read of foreign memory.
TBlowfishContext& BuiltInState(TCipherContext& context) {
  auto* builtIn = dynamic_cast<TBlowfishCipherContext*>(&context);
  // A context made by a replacement init handler has a layout of its own.
  if (!builtIn) throw std::invalid_argument("cipher context was not made by the built-in cipher");
  return builtIn->State;
}

// Runs the handler, or the built-in cipher when there is none, over every
// whole block, then resets the chain whether or not a block raised.
void CipherBuffer(const TCipherHooks& hooks, TCipherContext& context, std::span<std::uint8_t> buffer,
                  const TCipherBlockHandler& handler, void (*builtIn)(TBlowfishContext&, const void*, void*)) {
  // Resolved once, ahead of the try block, so a foreign context throws before any byte is changed
  // and without a reset. With a handler installed the pointer stays null and is not used.
  TBlowfishContext* state = handler ? nullptr : &BuiltInState(context);
  try {
    // The bound admits whole blocks only: with 20 bytes, blocks start at 0 and 8, and 16 + 8
    // exceeds 20, so the last 4 bytes stay untouched.
    for (std::size_t at = 0; at + BlowfishBlockSize <= buffer.size(); at += BlowfishBlockSize) {
      const TCipherBlock block = buffer.subspan(at).first<BlowfishBlockSize>();
      if (handler) {
        handler(context, block);
      } else {
        builtIn(*state, block.data(), block.data());
      }
    }
  } catch (...) {
    // Goes through the hooks so that a replaced reset handler also runs here. Blocks processed
    // before the exception stay changed in the buffer.
    hooks.CryptoReset(context);
    throw;
  }
  hooks.CryptoReset(context);
}

}  // namespace

void TCipherHooks::SetCryptoInitHandler(TCryptoInitHandler handler) { State.Change(OnCryptoInit, std::move(handler)); }
void TCipherHooks::SetEncryptBlockHandler(TCipherBlockHandler handler) {
  State.Change(OnEncryptBlock, std::move(handler));
}
void TCipherHooks::SetDecryptBlockHandler(TCipherBlockHandler handler) {
  State.Change(OnDecryptBlock, std::move(handler));
}
void TCipherHooks::SetCryptoResetHandler(TCryptoResetHandler handler) {
  State.Change(OnCryptoReset, std::move(handler));
}
void TCipherHooks::SetCompressHandler(TCompressHandler handler) { State.Change(OnCompress, std::move(handler)); }
void TCipherHooks::SetDecompressHandler(TDecompressHandler handler) { State.Change(OnDecompress, std::move(handler)); }

std::unique_ptr<TCipherContext> TCipherHooks::CryptoInit(std::span<const std::uint8_t> key) const {
  if (OnCryptoInit) {
    std::unique_ptr<TCipherContext> context = OnCryptoInit(key);
    // Callers dereference the result, so a null context is stopped here.
    if (!context) throw std::logic_error("cipher init handler made no context");
    return context;
  }
  auto context = std::make_unique<TBlowfishCipherContext>();
  BlowfishInit(context->State, key.data(), key.size());
  return context;
}

void TCipherHooks::EncryptBlock(TCipherContext& context, TCipherBlock block) const {
  if (OnEncryptBlock) {
    OnEncryptBlock(context, block);
  } else {
    BlowfishEncryptCBC(BuiltInState(context), block.data(), block.data());
  }
}

void TCipherHooks::DecryptBlock(TCipherContext& context, TCipherBlock block) const {
  if (OnDecryptBlock) {
    OnDecryptBlock(context, block);
  } else {
    BlowfishDecryptCBC(BuiltInState(context), block.data(), block.data());
  }
}

void TCipherHooks::CryptoReset(TCipherContext& context) const {
  if (OnCryptoReset) {
    OnCryptoReset(context);
  } else {
    BlowfishResetChain(BuiltInState(context));
  }
}

void TCipherHooks::EncryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const {
  CipherBuffer(*this, context, buffer, OnEncryptBlock, BlowfishEncryptCBC);
}

void TCipherHooks::DecryptBuffer(TCipherContext& context, std::span<std::uint8_t> buffer) const {
  CipherBuffer(*this, context, buffer, OnDecryptBlock, BlowfishDecryptCBC);
}

std::vector<std::uint8_t> TCipherHooks::CompressBuffer(std::span<const std::uint8_t> source, std::uint8_t level) const {
  try {
    return OnCompress ? OnCompress(source, level) : ZlibCompress(source, level);
  } catch (...) {
    // Whatever was thrown, by a handler or by zlib, reaches the caller as this one engine error.
    RaiseError(BRISEL_COMPRESS);
  }
}

std::vector<std::uint8_t> TCipherHooks::DecompressBuffer(std::span<const std::uint8_t> source,
                                                         std::size_t maxLength) const {
  std::vector<std::uint8_t> out;
  try {
    out = OnDecompress ? OnDecompress(source, maxLength) : ZlibDecompress(source, maxLength);
  } catch (...) {
    RaiseError(BRISEL_UNCOMPRESS);
  }
  // A handler may ignore the limit it was given, so the size is checked again here; exactly
  // maxLength bytes still pass.
  if (out.size() > maxLength) RaiseError(BRISEL_UNCOMPRESS);
  return out;
}

}  // namespace brisel
