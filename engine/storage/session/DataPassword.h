// A table password: its text, its MD5 digest and the cipher context keyed
// by that digest, which enciphers and deciphers the tables it opens.
//
// A session makes one per distinct text (TDataSession::AddPassword) and
// finds the one that opens an encrypted table by the check its header
// stores; the open table keeps a copy that shares the cipher context:
//
//   const TDataPassword* p = session.FindPasswordByDigest(check);
//   if (p) tablePassword.Assign(*p);       // same context, not a new one
//
// The context is shared, not borrowed: a copy keeps it alive, so it can
// never outlive it. The text and the digest (the cipher key) are wiped when
// replaced and when the object is freed. Not safe for concurrent use: the
// cipher context carries its chaining value, so a password and its copies
// serve their session's thread only.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/CipherHooks.h"

namespace brisel {

class TDataSession;

class TDataPassword {
 public:
  // The longest text kept, in bytes; longer texts are cut there (never
  // inside a UTF-8 sequence), and every comparison uses the cut text.
  static constexpr std::size_t MaxLength = 255;

  explicit TDataPassword(TDataSession& owner);
  ~TDataPassword();
  TDataPassword(const TDataPassword&) = delete;
  TDataPassword& operator=(const TDataPassword&) = delete;

  TDataSession& Session() const { return Owner; }
  std::string_view Password() const { return {Text.data(), TextLength}; }
  const TMD5Digest& Digest() const { return PasswordDigest; }
  // nullptr until SetPassword or Assign.
  TCipherContext* CipherContext() const { return Context.get(); }
  // True in the object that made the context (SetPassword), false in a
  // copy (Assign).
  bool OwnsContext() const { return ContextOwner; }

  // Stores the text (cut), its digest and a new context made through the
  // engine's cipher (TDataEngine::CryptoInit). When making the context
  // raises, the object keeps what it had.
  void SetPassword(std::string_view text);
  // True when this password's context deciphers stored (an encrypted
  // table's password check: the table password's digest enciphered with
  // that password's context) to this password's digest.
  bool MatchesDigest(const TMD5Digest& stored) const;
  // Copies other's text and digest and shares its context.
  void Assign(const TDataPassword& other);

  // The text as SetPassword and every comparison of a session keep it.
  static std::string_view CutText(std::string_view text);

 private:
  void WipeText() noexcept;

  TDataSession& Owner;
  std::array<char, MaxLength> Text{};
  std::size_t TextLength = 0;
  TMD5Digest PasswordDigest{};
  std::shared_ptr<TCipherContext> Context;
  bool ContextOwner = false;
};

}  // namespace brisel
