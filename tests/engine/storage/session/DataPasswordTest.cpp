// Table passwords of a local session: one entry per exact text, removed
// passwords that come back as the same object, the check an encrypted
// table's header stores, and copies that share the cipher context.
#include "engine/storage/session/DataPassword.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/session/DataSession.h"

using namespace brisel;

namespace {

// Each test gets a new engine with one session, so password counts start at zero and a handler set
// in one test can't reach the next.
class Passwords : public ::testing::Test {
 protected:
  // The check that a table enciphered with Text stores in its header.
  TMD5Digest HeaderCheckOf(std::string_view text) {
    // The check is made from the text's digest and a context straight from the engine, without the
    // session's password list, so a match found through the session isn't compared with its own
    // output.
    const TMD5Digest digest = MD5DigestOfString(text);
    auto context = Engine.CryptoInit(digest);
    return MakePasswordCheck(Engine, *context, digest);
  }

  TDataEngine Engine;
  // The engine creates the session and hands out a reference. Members are initialized in
  // declaration order, so Engine has to stay above this line.
  TDataSession& Session = Engine.CreateSession();
};

}  // namespace

TEST_F(Passwords, OneEntryPerExactText) {
  Session.AddPassword("Secret");
  Session.AddPassword("Secret");
  Session.AddPassword("");
  // Three calls leave one entry: the repeated text finds the existing one, and the empty text is
  // ignored without an error.
  EXPECT_EQ(Session.PasswordCount(), 1u);
  Session.AddPassword("secret");
  EXPECT_EQ(Session.PasswordCount(), 2u) << "letter case makes another password";

  EXPECT_TRUE(Session.HasPassword("Secret"));
  EXPECT_TRUE(Session.HasPassword("secret"));
  EXPECT_FALSE(Session.HasPassword("SECRET"));
  // The trailing space counts, since texts are compared without trimming.
  EXPECT_FALSE(Session.HasPassword("Secret "));
  ASSERT_NE(Session.FindPassword("Secret"), nullptr);
  EXPECT_EQ(Session.FindPassword("Secret")->Password(), "Secret");
  EXPECT_EQ(Session.FindPassword("SECRET"), nullptr);
}

TEST_F(Passwords, ARemovedPasswordComesBackAsTheSameObject) {
  Session.AddPassword("alpha");
  Session.AddPassword("beta");
  TDataPassword* alpha = Session.FindPassword("alpha");
  // The object and its context are noted before the removal, because the test is about identity:
  // an equal password in a new object would not pass.
  TCipherContext* context = alpha->CipherContext();

  Session.RemovePassword("alpha");
  // "gamma" was never added, so this changes neither count; the single removed entry below is
  // "alpha".
  Session.RemovePassword("gamma");
  EXPECT_FALSE(Session.HasPassword("alpha"));
  EXPECT_EQ(Session.PasswordCount(), 1u);
  EXPECT_EQ(Session.RemovedPasswordCount(), 1u);

  Session.AddPassword("alpha");
  EXPECT_EQ(Session.FindPassword("alpha"), alpha);
  EXPECT_EQ(alpha->CipherContext(), context) << "open tables' copies still use this context";
  EXPECT_EQ(Session.RemovedPasswordCount(), 0u);

  Session.RemoveAllPasswords();
  EXPECT_EQ(Session.PasswordCount(), 0u);
  // Both entries move to the removed list, and adding them again in another order empties it, so
  // the match goes by text and not by position.
  EXPECT_EQ(Session.RemovedPasswordCount(), 2u);
  Session.AddPassword("beta");
  Session.AddPassword("alpha");
  EXPECT_EQ(Session.FindPassword("alpha"), alpha);
  EXPECT_EQ(Session.RemovedPasswordCount(), 0u);
}

TEST_F(Passwords, TheHeaderCheckFindsThePasswordThatEncipheredIt) {
  const TMD5Digest check = HeaderCheckOf("s3cret");
  Session.AddPassword("other");
  // This differs from the right password in one letter's case, which gives another digest and so
  // no match.
  Session.AddPassword("S3cret");
  EXPECT_EQ(Session.FindPasswordByDigest(check), nullptr);
  Session.AddPassword("s3cret");
  TDataPassword* found = Session.FindPasswordByDigest(check);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Password(), "s3cret");
  EXPECT_EQ(found->Digest(), MD5DigestOfString("s3cret"));
  EXPECT_FALSE(Session.FindPassword("other")->MatchesDigest(check));

  TMD5Digest damaged = check;
  // Flipping one bit of the last of the 16 bytes must be enough to fail, which shows the
  // comparison runs to the end of the digest.
  damaged[15] ^= 1;
  EXPECT_FALSE(found->MatchesDigest(damaged));
  Session.RemovePassword("s3cret");
  EXPECT_EQ(Session.FindPasswordByDigest(check), nullptr) << "only active passwords count";
}

// An open table's copy of a password keeps the cipher context alive: it can
// never use a context that was freed with the original (ASan would see it).
TEST_F(Passwords, ACopySharesTheContextAndOutlivesItsOriginal) {
  const TMD5Digest check = HeaderCheckOf("shared");
  auto original = std::make_unique<TDataPassword>(Session);
  // Until SetPassword is called there is no context, and MatchesDigest then answers false.
  EXPECT_EQ(original->CipherContext(), nullptr);
  EXPECT_FALSE(original->MatchesDigest(check));
  original->SetPassword("shared");
  EXPECT_TRUE(original->OwnsContext());

  TDataPassword copy(Session);
  copy.Assign(*original);
  EXPECT_EQ(copy.Password(), "shared");
  EXPECT_EQ(copy.Digest(), original->Digest());
  EXPECT_EQ(copy.CipherContext(), original->CipherContext());
  EXPECT_FALSE(copy.OwnsContext());

  // From here on the copy is the sole user of the context, and the next check has to compute with
  // it.
  original.reset();
  EXPECT_TRUE(copy.MatchesDigest(check));
  // A new text gives the copy a context of its own in place of the shared one, so the old check
  // stops matching.
  copy.SetPassword("new");
  EXPECT_TRUE(copy.OwnsContext());
  EXPECT_FALSE(copy.MatchesDigest(check));
}

TEST_F(Passwords, LongTextsAreCutAtAWholeCharacter) {
  // 254 ASCII bytes, then a two-byte character that would end at byte 256.
  const std::string text = std::string(254, 'k') + "\xC3\xA9" + "tail";
  Session.AddPassword(text);
  // The uncut text still finds the entry because the look-up cuts its argument too. Keeping one
  // byte more than the 254 would leave 0xC3 without its second byte.
  const TDataPassword* p = Session.FindPassword(text);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Password(), std::string(254, 'k'));
  EXPECT_EQ(p->Digest(), MD5DigestOfString(std::string(254, 'k')));
  EXPECT_TRUE(Session.HasPassword(std::string(254, 'k'))) << "every comparison uses the cut text";
}

TEST_F(Passwords, AContextThatCannotBeMadeAddsNothing) {
  Engine.SetCryptoInitHandler(
      [](std::span<const std::uint8_t>) -> std::unique_ptr<TCipherContext> { throw std::runtime_error("no cipher"); });
  EXPECT_THROW(Session.AddPassword("secret"), std::runtime_error);
  EXPECT_EQ(Session.PasswordCount(), 0u);

  // A null handler brings back the engine's own way of making contexts, so "kept" can be set
  // before the failure is switched on again.
  Engine.SetCryptoInitHandler(nullptr);
  TDataPassword p(Session);
  p.SetPassword("kept");
  Engine.SetCryptoInitHandler(
      [](std::span<const std::uint8_t>) -> std::unique_ptr<TCipherContext> { throw std::runtime_error("no cipher"); });
  EXPECT_THROW(p.SetPassword("lost"), std::runtime_error);
  // A failed change must leave the old text and digest as a pair; a new text beside an old digest
  // would no longer fit the tables.
  EXPECT_EQ(p.Password(), "kept");
  EXPECT_EQ(p.Digest(), MD5DigestOfString("kept"));
}
