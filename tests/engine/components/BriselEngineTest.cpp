// The engine component's settings: defaults, clamps, ignored values, the
// extension rule, the active guard, and what reaches the engine object.
#include "engine/components/BriselEngine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"

namespace brisel {
namespace {

// NewInstance and FreeInstance count references to one shared component, whose settings also reach
// the global engine object. Taking one reference in SetUp and dropping it in TearDown resets both
// between tests, so a test that takes another reference must give it back.
class BriselEngineTest : public ::testing::Test {
 protected:
  void SetUp() override { engine = TBriselEngine::NewInstance(); }
  void TearDown() override { TBriselEngine::FreeInstance(); }

  TBriselEngine* engine = nullptr;
};

TEST_F(BriselEngineTest, DefaultsMatchThePublishedTableAndReachTheEngineObject) {
  const TEngineSettings& settings = GetDataEngine().Settings();
  EXPECT_FALSE(engine->GetActive());
  EXPECT_EQ(engine->GetEngineVersion(), "4.29 Build 2");
  EXPECT_EQ(engine->EngineType(), TEngineType::etClient);
  EXPECT_EQ(engine->EngineSignature(), "PYXGKR_LSL");
  EXPECT_FALSE(engine->LargeFileSupport());
  EXPECT_TRUE(engine->FilterRecordCounts);
  EXPECT_EQ(engine->LockFileName(), "brisel.lck");
  EXPECT_EQ(engine->MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(engine->MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(engine->MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(engine->MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(engine->MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(engine->MaxTableBlobBufferCount(), 8192);
  const std::vector<std::string> extensions = {".dat", ".idx", ".blb", ".dbk", ".ibk", ".bbk",
                                               ".dup", ".iup", ".bup", ".dat", ".idx", ".blb"};
  // The loop turns a position into a TExtension, so the list above must follow the order of that
  // enum and hold ExtensionCount entries; a shorter list would be read past its end. The last
  // three extensions repeat the first three.
  for (int i = 0; i < TBriselEngine::ExtensionCount; ++i) {
    EXPECT_EQ(engine->TableExtension(static_cast<TBriselEngine::TExtension>(i)), extensions[i]) << i;
  }
  EXPECT_FALSE(engine->CreateTempTablesInDatabase());
  EXPECT_EQ(engine->TableFilterIndexThreshhold(), 1);
  EXPECT_EQ(engine->TableReadLockWaitTime(), 3);
  EXPECT_EQ(engine->TableReadLockRetryCount(), 32768);
  EXPECT_EQ(engine->TableWriteLockWaitTime(), 3);
  EXPECT_EQ(engine->TableWriteLockRetryCount(), 32768);
  EXPECT_EQ(engine->TableTransLockWaitTime(), 3);
  EXPECT_EQ(engine->TableTransLockRetryCount(), 32768);
  EXPECT_EQ(engine->TableMaxReadLockCount(), 100);
  EXPECT_EQ(engine->ServerName(), "DAROZI");
  EXPECT_EQ(engine->ServerDescription(), "Brisel Database Server");
  EXPECT_EQ(engine->ServerMainAddress(), "");
  EXPECT_EQ(engine->ServerMainPort(), 12005);
  EXPECT_EQ(engine->ServerMainThreadCacheSize(), 10);
  EXPECT_EQ(engine->ServerAdminAddress(), "");
  EXPECT_EQ(engine->ServerAdminPort(), 12006);
  EXPECT_EQ(engine->ServerAdminThreadCacheSize(), 1);
  EXPECT_FALSE(engine->ServerEncryptedOnly());
  EXPECT_EQ(engine->ServerEncryptionPassword(), "quorndimple");
  EXPECT_EQ(engine->ServerConfigFileName(), "darozi.scf");
  EXPECT_EQ(engine->ServerConfigPassword(), "quorndimple");

  // These checks look at the engine object instead of the component, to show that the defaults
  // were handed on and not merely stored.
  EXPECT_EQ(settings.TableDataExtension, ".dat");
  EXPECT_EQ(settings.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(settings.EngineSignature, "PYXGKR_LSL");
}

TEST_F(BriselEngineTest, EngineVersionIgnoresWhatIsAssigned) {
  // The setter takes a value and drops it without an error, so code that assigns the property
  // keeps working while the version stays the engine's own.
  engine->SetEngineVersion("9.99");
  EXPECT_EQ(engine->GetEngineVersion(), "4.29 Build 2");
}

// A limit lives in two places, the component and the engine's settings. Get and InEngine read one
// each, so a value that is corrected in one but passed on uncorrected to the other would fail.
struct TLimitCase {
  const char* Property;
  std::function<void(TBriselEngine&, std::int32_t)> Set;
  std::function<std::int32_t(const TBriselEngine&)> Get;
  std::function<std::int32_t(const TEngineSettings&)> InEngine;
  std::int32_t Given;
  std::int32_t Stored;
};

TEST_F(BriselEngineTest, BufferLimitsAreRaisedToTheirMinimumAndReachTheEngineAtOnce) {
  // Each limit has its own minimum: 8191 is raised to 8192 for the blob size, and -5 becomes 8 for
  // the index count. The last row shows that a value above the minimum is left as it is, since 33
  // stays 33 where the minimum is 32.
  const std::vector<TLimitCase> cases = {
      {"data size", &TBriselEngine::SetMaxTableDataBufferSize, &TBriselEngine::MaxTableDataBufferSize,
       [](const TEngineSettings& s) { return s.MaxTableDataBufferSize; }, 100, 8192},
      {"data count", &TBriselEngine::SetMaxTableDataBufferCount, &TBriselEngine::MaxTableDataBufferCount,
       [](const TEngineSettings& s) { return s.MaxTableDataBufferCount; }, 0, 16},
      {"index size", &TBriselEngine::SetMaxTableIndexBufferSize, &TBriselEngine::MaxTableIndexBufferSize,
       [](const TEngineSettings& s) { return s.MaxTableIndexBufferSize; }, 1000, 32768},
      {"index count", &TBriselEngine::SetMaxTableIndexBufferCount, &TBriselEngine::MaxTableIndexBufferCount,
       [](const TEngineSettings& s) { return s.MaxTableIndexBufferCount; }, -5, 8},
      {"blob size", &TBriselEngine::SetMaxTableBlobBufferSize, &TBriselEngine::MaxTableBlobBufferSize,
       [](const TEngineSettings& s) { return s.MaxTableBlobBufferSize; }, 8191, 8192},
      {"blob count", &TBriselEngine::SetMaxTableBlobBufferCount, &TBriselEngine::MaxTableBlobBufferCount,
       [](const TEngineSettings& s) { return s.MaxTableBlobBufferCount; }, 0, 32},
      {"above minimum", &TBriselEngine::SetMaxTableBlobBufferCount, &TBriselEngine::MaxTableBlobBufferCount,
       [](const TEngineSettings& s) { return s.MaxTableBlobBufferCount; }, 33, 33},
  };
  for (const TLimitCase& c : cases) {
    c.Set(*engine, c.Given);
    EXPECT_EQ(c.Get(*engine), c.Stored) << c.Property;
    EXPECT_EQ(c.InEngine(GetDataEngine().Settings()), c.Stored) << c.Property;
  }
}

TEST_F(BriselEngineTest, OutOfRangeThresholdAndZeroReadLockCountKeepThePreviousValue) {
  engine->SetTableFilterIndexThreshhold(40);
  // A threshold outside the range is ignored, not clamped: 150 leaves the 40 in place instead of
  // turning into 100, and raises nothing. The value 100 itself is still accepted.
  engine->SetTableFilterIndexThreshhold(150);
  EXPECT_EQ(engine->TableFilterIndexThreshhold(), 40);
  EXPECT_EQ(GetDataEngine().Settings().TableFilterIndexThreshhold, 40);
  engine->SetTableFilterIndexThreshhold(100);
  EXPECT_EQ(engine->TableFilterIndexThreshhold(), 100);

  engine->SetTableMaxReadLockCount(7);
  // Zero is skipped in the same silent way, so the count stays at 7 in the component and in the
  // engine.
  engine->SetTableMaxReadLockCount(0);
  EXPECT_EQ(engine->TableMaxReadLockCount(), 7);
  EXPECT_EQ(GetDataEngine().Settings().TableMaxReadLockCount, 7);
}

TEST_F(BriselEngineTest, ExtensionsGetALeadingDotAndAnEmptyOneIsRefused) {
  struct TCase {
    TBriselEngine::TExtension Which;
    std::string Given;
    std::string Stored;
  };
  // The rule looks at the first character alone. "b.k" gets a dot in front although it already
  // contains one, ".ind" is kept as it is, and a single "." counts as having its dot.
  const std::vector<TCase> cases = {
      {TBriselEngine::TExtension::Data, "xyz", ".xyz"},
      {TBriselEngine::TExtension::Index, ".ind", ".ind"},
      {TBriselEngine::TExtension::BlobBackup, "b.k", ".b.k"},
      {TBriselEngine::TExtension::IndexTemp, ".", "."},
  };
  for (const TCase& c : cases) {
    engine->SetTableExtension(c.Which, c.Given);
    EXPECT_EQ(engine->TableExtension(c.Which), c.Stored) << c.Given;
  }
  EXPECT_EQ(GetDataEngine().Settings().TableDataExtension, ".xyz");
  EXPECT_EQ(GetDataEngine().Settings().TableBlobBackupExtension, ".b.k");

  // An empty extension raises instead of becoming a lone dot. The refusal comes before anything is
  // stored, so both the component and the engine keep ".xyz".
  EXPECT_THROW(engine->SetTableDataExtension(""), EDatabaseError);
  EXPECT_EQ(engine->TableDataExtension(), ".xyz");
  EXPECT_EQ(GetDataEngine().Settings().TableDataExtension, ".xyz");
}

TEST_F(BriselEngineTest, SettingsChangeOnlyWhileInactiveAndSecretsStayOutOfMessages) {
  // This is set while the engine is inactive, so that the equal value tried further down is
  // compared with the current setting and not with the default.
  engine->SetEngineSignature("OTHER_SIG");
  engine->SetActive(true);
  // The rest of the test means nothing unless the engine is active, so a failure here ends it.
  ASSERT_TRUE(engine->GetActive());
  EXPECT_TRUE(GetDataEngine().Active());

  // Equal values are no change, even while active.
  EXPECT_NO_THROW(engine->SetLockFileName("brisel.lck"));
  EXPECT_NO_THROW(engine->SetMaxTableDataBufferSize(32768));
  EXPECT_NO_THROW(engine->SetEngineSignature("OTHER_SIG"));

  // The rows show that the active guard comes before the other rules. A threshold of 150 is
  // silently ignored on an inactive engine but raises here, and a buffer size of 100 is refused
  // instead of being raised to its minimum.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"lock file", [&] { engine->SetLockFileName("other.lck"); }},
      {"signature", [&] { engine->SetEngineSignature("SECRET_SIG"); }},
      {"server password", [&] { engine->SetServerEncryptionPassword("secretpass"); }},
      {"config password", [&] { engine->SetServerConfigPassword("secretpass"); }},
      {"buffer size", [&] { engine->SetMaxTableDataBufferSize(100); }},
      {"extension", [&] { engine->SetTableBlobExtension("zzz"); }},
      {"threshold above range", [&] { engine->SetTableFilterIndexThreshhold(150); }},
      {"engine type", [&] { engine->SetEngineType(TEngineType::etServer); }},
      {"server port", [&] { engine->SetServerMainPort(1); }},
  };
  for (const auto& [what, change] : changes) {
    try {
      change();
      // ADD_FAILURE records the miss and lets the loop go on, so one unguarded setter does not
      // hide the others.
      ADD_FAILURE() << what << " changed while active";
    } catch (const EDatabaseError& error) {
      std::string message = error.what();
      EXPECT_EQ(message, "Cannot perform this operation when the engine is active") << what;
      // The passwords and the signature tried above contain these words, so the two searches state
      // the rule by itself: a refused value must not appear in the error text.
      EXPECT_EQ(message.find("SECRET"), std::string::npos);
      EXPECT_EQ(message.find("secret"), std::string::npos);
    }
  }
  EXPECT_EQ(engine->LockFileName(), "brisel.lck");
  EXPECT_EQ(engine->EngineSignature(), "OTHER_SIG");
  EXPECT_EQ(engine->ServerEncryptionPassword(), "quorndimple");

  // Deactivating lifts the guard, and the change that was refused before now goes through.
  engine->SetActive(false);
  EXPECT_FALSE(GetDataEngine().Active());
  engine->SetLockFileName("other.lck");
  EXPECT_EQ(engine->LockFileName(), "other.lck");
}

TEST_F(BriselEngineTest, ActivationHandsTheLockFileOverAndCallsStartupAndShutdown) {
  std::vector<std::string> events;
  // The handlers note whether the engine object is active at the moment they run. The expected
  // plain "startup" and "shutdown" mean that OnStartup is called before the engine becomes active
  // and OnShutdown after it has stopped.
  engine->OnStartup = [&](TObject*) { events.push_back(GetDataEngine().Active() ? "startup active" : "startup"); };
  engine->OnShutdown = [&](TObject*) { events.push_back(GetDataEngine().Active() ? "shutdown active" : "shutdown"); };
  engine->SetLockFileName("component.lck");
  engine->SetActive(true);
  EXPECT_EQ(GetDataEngine().LockFileName(), "component.lck");
  // Activating an active engine is no change, so OnStartup must not run a second time and the list
  // ends with two entries.
  engine->SetActive(true);
  engine->SetActive(false);
  EXPECT_EQ(events, (std::vector<std::string>{"startup", "shutdown"}));
  // Both handlers refer to the local events list. They are removed here because the component
  // lives on until TearDown, after the list is gone.
  engine->OnStartup = nullptr;
  engine->OnShutdown = nullptr;
}

TEST_F(BriselEngineTest, ActiveReadFromAFormIsAppliedWhenLoaded) {
  // Between BeginLoading and EndLoading, SetActive merely remembers the request. Applying it at
  // once would activate the engine and make the guard refuse settings that are read later.
  engine->BeginLoading();
  engine->SetActive(true);
  EXPECT_FALSE(engine->GetActive());
  engine->EndLoading();
  EXPECT_TRUE(engine->GetActive());
  engine->SetActive(false);
}

TEST_F(BriselEngineTest, AThirdReferenceIsRefusedAndTheLastOneResetsTheComponent) {
  // SetUp already holds the first reference, so this is the second and returns the same object.
  // The limit is two, and the third request raises.
  TBriselEngine* second = TBriselEngine::NewInstance();
  EXPECT_EQ(second, engine);
  EXPECT_THROW(TBriselEngine::NewInstance(), EDatabaseError);
  TBriselEngine::FreeInstance();

  engine->SetTableDataExtension("old");
  // This drops the last reference and resets the component. The pointer is fetched again on the
  // next line, which also gives TearDown the reference it expects to release.
  TBriselEngine::FreeInstance();
  engine = TBriselEngine::NewInstance();
  EXPECT_EQ(engine->TableDataExtension(), ".dat");
  EXPECT_EQ(GetDataEngine().Settings().TableDataExtension, ".dat");
}

TEST_F(BriselEngineTest, SetDefaultsLeavesTheEngineObjectAlone) {
  engine->SetMaxTableIndexBufferCount(50);
  // SetDefaults does not pass the settings on, so the component is back at 8192 while the engine
  // keeps 50. This differs from releasing the last reference, which resets both.
  engine->SetDefaults();
  EXPECT_EQ(engine->MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(GetDataEngine().Settings().MaxTableIndexBufferCount, 50);
}

TEST_F(BriselEngineTest, SessionNumbersReuseTheLowestFreeOne) {
  EXPECT_EQ(engine->AllocSessionNumber(), 0);
  EXPECT_EQ(engine->AllocSessionNumber(), 1);
  EXPECT_EQ(engine->AllocSessionNumber(), 2);
  engine->FreeSessionNumber(1);
  // A number that was not handed out, such as -1, is ignored. The next calls then give 1, the gap
  // left above, and 3, the first number not yet used.
  engine->FreeSessionNumber(-1);
  EXPECT_EQ(engine->AllocSessionNumber(), 1);
  EXPECT_EQ(engine->AllocSessionNumber(), 3);
  // The numbers are given back so that none stays taken for the tests that follow.
  for (int number : {0, 1, 2, 3}) engine->FreeSessionNumber(number);
}

TEST_F(BriselEngineTest, HookEventsReplaceTheBuiltInsUntilClearedOrReset) {
  // A run of 200 equal bytes packs well, so an unchanged result proves that the replacement ran,
  // and a shorter one proves that the built-in compression did.
  const std::vector<std::uint8_t> bytes(200, 'a');
  TObject* compressSender = nullptr;
  engine->SetOnCompress([&](TObject* sender, std::span<const std::uint8_t> source, std::uint8_t) {
    compressSender = sender;
    return std::vector<std::uint8_t>(source.begin(), source.end());
  });
  engine->SetOnDecompress([](TObject*, std::span<const std::uint8_t> source, std::size_t) {
    // Reversing the bytes makes the replacement easy to recognise: {1, 2, 3} comes back as {3, 2,
    // 1}, which no real decompression would give.
    return std::vector<std::uint8_t>(source.rbegin(), source.rend());
  });
  std::vector<std::string> filtered;
  engine->SetOnTextIndexTokenFilter(
      [&](TObject*, std::string_view table, std::string_view field, std::string_view token, bool& include) {
        filtered.push_back(std::string(table) + "." + std::string(field) + ":" + std::string(token));
        // The answer goes back through the include reference, so "the" is refused and
        // DoTextIndexTokenFilter returns false for it.
        include = token != "the";
      });

  EXPECT_EQ(GetDataEngine().CompressBuffer(bytes, 6), bytes);
  EXPECT_EQ(compressSender, engine);
  const std::vector<std::uint8_t> forward = {1, 2, 3};
  EXPECT_EQ(GetDataEngine().DecompressBuffer(forward, 3), (std::vector<std::uint8_t>{3, 2, 1}));
  EXPECT_FALSE(GetDataEngine().DoTextIndexTokenFilter("Box", "Notes", "the"));
  EXPECT_EQ(filtered, std::vector<std::string>{"Box.Notes:the"});

  // Clearing one event gives that hook back to the engine; the others stay.
  engine->SetOnCompress(nullptr);
  const std::vector<std::uint8_t> packed = GetDataEngine().CompressBuffer(bytes, 6);
  EXPECT_LT(packed.size(), bytes.size());
  // (still the reversing stand-in)
  EXPECT_EQ(GetDataEngine().DecompressBuffer(packed, bytes.size()),
            std::vector<std::uint8_t>(packed.rbegin(), packed.rend()));

  // The trigger does nothing; it is there so that the event is set and its clearing can be seen.
  engine->BeforeUpdateTrigger = [](TObject*, TBriselSession*, TBriselDatabase*, std::string_view, TBriselRecord*) {};

  // SetDefaults clears every hook and trigger event, and the engine uses
  // its own hooks again.
  engine->SetDefaults();
  EXPECT_FALSE(engine->BeforeUpdateTrigger);
  // The clearing matters beyond the test's subject, because the token filter refers to the local
  // list filtered and must not stay installed after the test ends.
  EXPECT_FALSE(engine->OnDecompress());
  EXPECT_FALSE(engine->OnTextIndexTokenFilter());
  // The engine's own decompression turns packed, made by its own compression above, back into the
  // 200 bytes. The token "the" is kept again below, as the built-in filter lets it through.
  EXPECT_EQ(GetDataEngine().DecompressBuffer(packed, bytes.size()), bytes);
  EXPECT_TRUE(GetDataEngine().DoTextIndexTokenFilter("Box", "Notes", "the"));
}

}  // namespace
}  // namespace brisel
