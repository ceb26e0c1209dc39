/*
 * Keeps a password's text, digest and cipher context in step: SetPassword derives the last two
 * from the cut text, Assign takes all three from another object, and MatchesDigest tests a stored
 * check with them.
 */
#include "engine/storage/session/DataPassword.h"

#include <algorithm>

#include "engine/lib/CaseMap.h"
#include "engine/lib/SecureWipe.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/session/DataSession.h"

namespace brisel {

TDataPassword::TDataPassword(TDataSession& owner) : Owner(owner) {}

TDataPassword::~TDataPassword() { WipeText(); }

std::string_view TDataPassword::CutText(std::string_view text) {
  return text.substr(0, Utf8CutLength(text, MaxLength));
}

void TDataPassword::WipeText() noexcept {
  // Clears the whole buffer, not just TextLength bytes. Context is left alone, so callers replace
  // it themselves.
  SecureWipe(Text.data(), Text.size());
  SecureWipe(PasswordDigest.data(), PasswordDigest.size());
  TextLength = 0;
}

void TDataPassword::SetPassword(std::string_view text) {
  const std::string_view kept = CutText(text);
  TMD5Digest digest = MD5DigestOfString(kept);
  std::shared_ptr<TCipherContext> context;
  try {
    context = Owner.Engine().CryptoInit(digest);
  } catch (...) {
    SecureWipe(digest.data(), digest.size());
    throw;
  }
  // Nothing old is wiped before CryptoInit has succeeded.
  WipeText();
  std::copy(kept.begin(), kept.end(), Text.begin());
  TextLength = kept.size();
  PasswordDigest = digest;
  SecureWipe(digest.data(), digest.size());
  Context = std::move(context);
  ContextOwner = true;
}

bool TDataPassword::MatchesDigest(const TMD5Digest& stored) const {
  // Without a context there is nothing to decipher with, so an unset password matches nothing.
  if (!Context) return false;
  return PasswordMatchesCheck(Owner.Engine(), *Context, PasswordDigest, stored);
}

void TDataPassword::Assign(const TDataPassword& other) {
  // Assigning to itself would wipe the text before copying it.
  if (&other == this) return;
  WipeText();
  std::copy_n(other.Text.begin(), other.TextLength, Text.begin());
  TextLength = other.TextLength;
  PasswordDigest = other.PasswordDigest;
  Context = other.Context;
  ContextOwner = false;
}

}  // namespace brisel
