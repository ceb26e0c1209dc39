/*
 * Tests the engine object that holds the settings, fixes the lock layout, creates the server and
 * owns the sessions. Settings may change only while the engine is inactive; Activate fixes the
 * lock file name and the layout, and Deactivate opens the settings again. In server mode Activate
 * also asks the configured factory for a server, which a fake one stands in for here, writing what
 * happens to it into a log that outlives it. The remaining tests cover table version texts,
 * sessions created from several threads, and the error routines.
 */
#include "engine/storage/engine/DataEngine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/session/DataSession.h"

using namespace brisel;

namespace {

// A server that counts what the engine asks of it.
struct TServerLog {
  // These counts live outside the server, so a test can still read them after the engine has
  // destroyed it.
  int Created = 0;
  int Destroyed = 0;
  std::vector<std::string> Calls;
  TServerSettings Settings;
};

// Does no real serving: the start calls leave a word in the log, in the order they arrive, and
// construction and destruction are counted.
class TFakeServer : public TDataServerBase {
 public:
  explicit TFakeServer(TServerLog& log) : Log(log) { ++log.Created; }
  ~TFakeServer() override { ++Log.Destroyed; }
  void StartAdminServer() override { Log.Calls.push_back("admin"); }
  void StartServer() override { Log.Calls.push_back("main"); }

 private:
  // Only a reference, so the log must be declared before the engine and outlive it; the destructor
  // still writes to it.
  TServerLog& Log;
};

// Keeps a copy of the settings that the engine passes on, so a test can compare them with those
// given to Activate. The log is captured by reference and must outlive the factory.
TServerFactory FactoryFor(TServerLog& log) {
  return [&log](const TServerSettings& s) {
    log.Settings = s;
    return std::make_unique<TFakeServer>(log);
  };
}

}  // namespace

TEST(DataEngine, NewEngineHasTheDefaults) {
  TDataEngine e;
  const TEngineSettings& s = e.Settings();
  EXPECT_FALSE(e.Active());
  EXPECT_EQ(s.EngineSignature, "PYXGKR_LSL");
  // The digest must match the default signature from the start, before any setter has run.
  EXPECT_EQ(e.SignatureDigest(), MD5DigestOfString("PYXGKR_LSL"));
  EXPECT_EQ(e.LockFileName(), "brisel.lck");
  EXPECT_FALSE(s.ServerMode);
  EXPECT_FALSE(s.LargeFileSupport);
  EXPECT_FALSE(s.CreateTempTablesInDatabase);
  EXPECT_EQ(e.Server(), nullptr);

  // The temporary extensions equal the normal ones, while backup and upgrade files each have their
  // own.
  const std::pair<std::string, std::string> extensions[] = {
      {s.TableDataExtension, ".dat"},        {s.TableIndexExtension, ".idx"},
      {s.TableBlobExtension, ".blb"},        {s.TableDataBackupExtension, ".dbk"},
      {s.TableIndexBackupExtension, ".ibk"}, {s.TableBlobBackupExtension, ".bbk"},
      {s.TableDataUpgradeExtension, ".dup"}, {s.TableIndexUpgradeExtension, ".iup"},
      {s.TableBlobUpgradeExtension, ".bup"}, {s.TableDataTempExtension, ".dat"},
      {s.TableIndexTempExtension, ".idx"},   {s.TableBlobTempExtension, ".blb"},
  };
  for (const auto& [actual, expected] : extensions) EXPECT_EQ(actual, expected);

  EXPECT_EQ(s.MaxTableDataBufferSize, 32768);
  EXPECT_EQ(s.MaxTableDataBufferCount, 8192);
  EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(s.MaxTableIndexBufferCount, 8192);
  EXPECT_EQ(s.MaxTableBlobBufferSize, 32768);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(s.TableFilterIndexThreshhold, 1);
  for (std::uint16_t wait : {s.TableReadLockWaitTime, s.TableWriteLockWaitTime, s.TableTransLockWaitTime}) {
    EXPECT_EQ(wait, 3);
  }
  for (std::uint16_t retries : {s.TableReadLockRetryCount, s.TableWriteLockRetryCount, s.TableTransLockRetryCount}) {
    // The default is 32768, one more than a signed 16-bit number can hold, so the retry counts
    // need the unsigned type.
    EXPECT_EQ(retries, 32768);
  }
  EXPECT_EQ(s.TableMaxReadLockCount, 100);
  // A new engine has an all-zero top here, since the file size setting may still change before
  // activation.
  EXPECT_EQ(e.LockLayout().LockFileTop, 0) << "the layout is fixed only at activation";
}

// The bases follow from the top downwards. For small files 4294967295 less the directory lock size
// 65535 gives the transaction base 4294901760, and that less 4096 slots gives the table base
// 4294897664. The semaphore base is the top less the 200000000 record locks, 4094967295.
TEST(DataEngine, LockLayoutOfBothFileSizes) {
  const TLockLayout small = LockLayoutFor(false);
  EXPECT_EQ(small.MaxTableFileSize, 4'000'000'000);
  EXPECT_EQ(small.MaxRecordCount, 200'000'000);
  EXPECT_EQ(small.LockFileTop, 4'294'967'295);
  EXPECT_EQ(small.DataFileLockTop, 4'294'967'295);
  EXPECT_EQ(small.DirectoryLockSize, 65535);
  EXPECT_EQ(small.MaxTableSlots, 4096);
  EXPECT_EQ(small.TableReadLockSize, 65535);
  EXPECT_EQ(small.TableWriteLockSize, 65535);
  // One range of 65535 for each of the 4096 slots: 4096 * 65535 = 268431360.
  EXPECT_EQ(small.AllTableLocksSize, 268'431'360);
  EXPECT_EQ(small.RecordLockSize, 200'000'000);
  EXPECT_EQ(small.MaxSemaphores, 1024);
  EXPECT_EQ(small.TransLockBase, 4'294'901'760);
  EXPECT_EQ(small.TableReadLockBase, 4'294'897'664);
  EXPECT_EQ(small.TableWriteLockBase, 4'294'897'664);
  EXPECT_EQ(small.SemaphoreLockBase, 4'094'967'295);

  const TLockLayout large = LockLayoutFor(true);
  EXPECT_EQ(large.MaxTableFileSize, 128'000'000'000);
  EXPECT_EQ(large.MaxRecordCount, 1'000'000'000);
  // The largest signed 64-bit value, so the large layout has no room above its top; the bases are
  // again found by subtracting from it.
  EXPECT_EQ(large.LockFileTop, 9'223'372'036'854'775'807);
  EXPECT_EQ(large.TransLockBase, 9'223'372'036'854'710'272);
  EXPECT_EQ(large.TableReadLockBase, 9'223'372'036'854'706'176);
  EXPECT_EQ(large.SemaphoreLockBase, 9'223'372'035'854'775'807);

  // Every lock band lies above the largest file and below the top.
  for (const TLockLayout& l : {small, large}) {
    // For small files this is 4294897664 - 268431360 = 4026466304, only about 26 million above the
    // largest file of 4000000000. Raising the slot count or the file size limit can make the two
    // overlap, and locks would then fall on table data.
    const std::int64_t lowestTableBand = l.TableWriteLockBase - l.AllTableLocksSize;
    EXPECT_GT(lowestTableBand, l.MaxTableFileSize);
    // The semaphores take 1024 places below their base: 4094967295 - 1024 = 4094966271, still
    // above the small file limit.
    EXPECT_GT(l.SemaphoreLockBase - l.MaxSemaphores, l.MaxTableFileSize);
  }
}

TEST(DataEngine, ActivationFixesLayoutAndLockFileName) {
  TDataEngine e;
  // Must come before Activate, which reads this setting to choose the layout.
  e.SetLargeFileSupport(true);
  e.Activate("cartavelo.lck");
  EXPECT_TRUE(e.Active());
  EXPECT_EQ(e.LockFileName(), "cartavelo.lck");
  EXPECT_EQ(e.LockLayout().TransLockBase, LockLayoutFor(true).TransLockBase);
  e.Deactivate();
  EXPECT_FALSE(e.Active());
  // Possible again after Deactivate. The next activation works the layout out anew and does not
  // keep the large one.
  e.SetLargeFileSupport(false);
  e.Activate("cartavelo.lck");
  EXPECT_EQ(e.LockLayout().TransLockBase, 4'294'901'760);
}

// Every setting of the engine object refuses a change while it is active.
TEST(DataEngine, SettingsChangeOnlyWhileInactive) {
  TDataEngine e;
  // Each setter is wrapped in a call so that the same list can run twice: once on the active
  // engine, where each must throw, and once on the inactive one, where none may. A new setter
  // belongs in this list.
  const std::vector<std::function<void()>> setters = {
      [&] { e.SetEngineSignature("X"); },
      [&] { e.SetServerMode(true); },
      [&] { e.SetLargeFileSupport(true); },
      [&] { e.SetTableDataExtension(".d"); },
      [&] { e.SetTableIndexExtension(".i"); },
      [&] { e.SetTableBlobExtension(".b"); },
      [&] { e.SetTableDataBackupExtension(".d"); },
      [&] { e.SetTableIndexBackupExtension(".i"); },
      [&] { e.SetTableBlobBackupExtension(".b"); },
      [&] { e.SetTableDataUpgradeExtension(".d"); },
      [&] { e.SetTableIndexUpgradeExtension(".i"); },
      [&] { e.SetTableBlobUpgradeExtension(".b"); },
      [&] { e.SetTableDataTempExtension(".d"); },
      [&] { e.SetTableIndexTempExtension(".i"); },
      [&] { e.SetTableBlobTempExtension(".b"); },
      [&] { e.SetCreateTempTablesInDatabase(true); },
      [&] { e.SetMaxTableDataBufferSize(1 << 20); },
      [&] { e.SetMaxTableDataBufferCount(100); },
      [&] { e.SetMaxTableIndexBufferSize(1 << 20); },
      [&] { e.SetMaxTableIndexBufferCount(100); },
      [&] { e.SetMaxTableBlobBufferSize(1 << 20); },
      [&] { e.SetMaxTableBlobBufferCount(100); },
      [&] { e.SetTableFilterIndexThreshhold(5); },
      [&] { e.SetTableReadLockWaitTime(7); },
      [&] { e.SetTableReadLockRetryCount(7); },
      [&] { e.SetTableWriteLockWaitTime(7); },
      [&] { e.SetTableWriteLockRetryCount(7); },
      [&] { e.SetTableTransLockWaitTime(7); },
      [&] { e.SetTableTransLockRetryCount(7); },
      [&] { e.SetTableMaxReadLockCount(7); },
      [&] { e.SetServerFactory(nullptr); },
      [&] { e.SetCompressHandler(nullptr); },
      [&] { e.SetTriggerHandler(nullptr); },
      [&] { e.SetServerProcedureHandler(nullptr); },
  };
  e.Activate("x.lck");
  // A copy, not a reference: a reference would follow the engine's own settings, and the
  // comparisons below would hold whatever the setters did.
  const TEngineSettings before = e.Settings();
  for (std::size_t i = 0; i < setters.size(); ++i) {
    try {
      setters[i]();
      // Reports without ending the test, so one run names each setter that wrongly got through.
      // The failure macro does not throw, so the handler below is not entered.
      ADD_FAILURE() << "setter " << i << " changed an active engine";
    } catch (const EDatabaseError& error) {
      EXPECT_STREQ(error.what(), "Cannot perform this operation when the engine is active");
    }
  }
  // A setter that stored its value first and threw afterwards would pass the loop, so a few values
  // are compared as well.
  EXPECT_EQ(e.Settings().EngineSignature, before.EngineSignature);
  EXPECT_EQ(e.Settings().TableDataExtension, before.TableDataExtension);
  EXPECT_EQ(e.Settings().TableMaxReadLockCount, before.TableMaxReadLockCount);

  e.Deactivate();
  for (const auto& set : setters) EXPECT_NO_THROW(set());
  // Shows that the accepted calls really took effect: the default was 32768.
  EXPECT_EQ(e.Settings().TableReadLockRetryCount, 7);
}

// Values that are too small are raised to a minimum without an error. Index buffers have a minimum
// of their own: size 100 becomes 32768 for them but 8192 for data buffers, and the counts 0, 1 and
// 2 become 16, 8 and 32 for data, index and blob.
TEST(DataEngine, SettersKeepValuesInRange) {
  TDataEngine e;
  e.SetMaxTableDataBufferSize(100);
  e.SetMaxTableIndexBufferSize(100);
  e.SetMaxTableBlobBufferSize(-5);
  e.SetMaxTableDataBufferCount(0);
  e.SetMaxTableIndexBufferCount(1);
  e.SetMaxTableBlobBufferCount(2);
  EXPECT_EQ(e.Settings().MaxTableDataBufferSize, 8192);
  EXPECT_EQ(e.Settings().MaxTableIndexBufferSize, 32768);
  EXPECT_EQ(e.Settings().MaxTableBlobBufferSize, 8192);
  EXPECT_EQ(e.Settings().MaxTableDataBufferCount, 16);
  EXPECT_EQ(e.Settings().MaxTableIndexBufferCount, 8);
  EXPECT_EQ(e.Settings().MaxTableBlobBufferCount, 32);

  e.SetTableFilterIndexThreshhold(100);
  // 100 is the highest value accepted; 101 leaves the setting at 100.
  e.SetTableFilterIndexThreshhold(101);
  EXPECT_EQ(e.Settings().TableFilterIndexThreshhold, 100);
  // Zero does not get through, and the default of 100 stays in force.
  e.SetTableMaxReadLockCount(0);
  EXPECT_EQ(e.Settings().TableMaxReadLockCount, 100);

  // An extension given without its dot gets one, and one that has it is kept as it is.
  e.SetTableBlobExtension("lob");
  e.SetTableIndexExtension(".ix2");
  EXPECT_EQ(e.Settings().TableBlobExtension, ".lob");
  EXPECT_EQ(e.Settings().TableIndexExtension, ".ix2");
}

TEST(DataEngine, SignatureSetterKeepsDigestAndShortStringLimit) {
  TDataEngine e;
  e.SetEngineSignature("OTHER_SIG");
  EXPECT_EQ(e.Settings().EngineSignature, "OTHER_SIG");
  EXPECT_EQ(e.SignatureDigest(), MD5DigestOfString("OTHER_SIG"));

  // 254 ASCII bytes and a two-byte character: the character does not fit and
  // is dropped whole.
  const std::string longSignature = std::string(254, 'S') + "\xC3\xA9" + "tail";
  e.SetEngineSignature(longSignature);
  EXPECT_EQ(e.Settings().EngineSignature, std::string(254, 'S'));
  // The digest is taken from the shortened signature that is stored, not from the text passed in.
  EXPECT_EQ(e.SignatureDigest(), MD5DigestOfString(std::string(254, 'S')));
}

TEST(DataEngine, ServerModeCreatesTheServerOnce) {
  TServerLog log;
  {
    // The inner scope ends the engine's life before the log is read for the last time.
    TDataEngine e;
    // The mode and the factory have to be set before Activate, which creates the server and locks
    // the setters.
    e.SetServerMode(true);
    e.SetServerFactory(FactoryFor(log));
    TServerSettings settings;
    settings.ServerName = "Records";
    settings.MainPort = 12005;
    settings.EncryptionPassword = "not shown";
    e.Activate("x.lck", settings);
    // Activating an active engine changes nothing: no second server is made, and the lock file
    // name stays "x.lck".
    e.Activate("other.lck", settings);
    EXPECT_EQ(log.Created, 1);
    EXPECT_EQ(e.LockFileName(), "x.lck");
    EXPECT_EQ(log.Settings.ServerName, "Records");
    EXPECT_EQ(log.Settings.MainPort, 12005);
    ASSERT_NE(e.Server(), nullptr);

    e.StartAdminServer();
    e.StartServer();
    EXPECT_EQ(log.Calls, (std::vector<std::string>{"admin", "main"}));

    e.Deactivate();
    EXPECT_EQ(log.Destroyed, 1);
    EXPECT_EQ(e.Server(), nullptr);
    // Deactivate freed the first server but kept the mode and the factory, so a new activation
    // creates a second one.
    e.Activate("x.lck", settings);
    EXPECT_EQ(log.Created, 2);
  }
  EXPECT_EQ(log.Destroyed, 2) << "destroying an active engine frees its server";
}

// A factory alone is not enough: without server mode it is not called, and both start calls do
// nothing instead of failing on the absent server.
TEST(DataEngine, LocalModeCreatesNoServer) {
  TServerLog log;
  TDataEngine e;
  e.SetServerFactory(FactoryFor(log));
  e.Activate("x.lck");
  e.StartAdminServer();
  e.StartServer();
  EXPECT_EQ(log.Created, 0);
  EXPECT_TRUE(log.Calls.empty());
}

// No factory was set, so there is nothing to create. Activation throws and must leave the engine
// inactive, not half started.
TEST(DataEngine, ServerModeWithoutAServerIsRefused) {
  TDataEngine e;
  e.SetServerMode(true);
  EXPECT_THROW(e.Activate("x.lck"), EDatabaseError);
  EXPECT_FALSE(e.Active());
}

TEST(DataEngine, TableVersions) {
  // Indexed by the version number, so the order matters: version 3 is "1.08" and version 4 is
  // "2.00".
  const char* texts[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  for (std::uint8_t v = 0; v <= 6; ++v) {
    EXPECT_TRUE(TDataEngine::IsKnownTableVersion(v));
    EXPECT_EQ(TDataEngine::GetTableVersionText(v), texts[v]);
  }
  // 7 is the first number past the known versions and 255 the largest the type holds. An unknown
  // version gives an empty text, not an exception.
  for (int v : {7, 8, 255}) {
    EXPECT_FALSE(TDataEngine::IsKnownTableVersion(static_cast<std::uint8_t>(v)));
    EXPECT_EQ(TDataEngine::GetTableVersionText(static_cast<std::uint8_t>(v)), "");
  }
}

TEST(DataEngine, SessionsBelongToTheirEngine) {
  TDataEngine e, other;
  TDataSession& a = e.CreateSession();
  TDataSession& b = e.CreateSession();
  TDataSession& stranger = other.CreateSession();
  EXPECT_EQ(&a.Engine(), &e);
  EXPECT_EQ(e.SessionCount(), 2u);

  // An engine frees only sessions of its own. One from another engine, or null, is ignored, and
  // neither count changes.
  e.FreeSession(&stranger);
  e.FreeSession(nullptr);
  EXPECT_EQ(e.SessionCount(), 2u);
  EXPECT_EQ(other.SessionCount(), 1u);

  e.FreeSession(&a);
  EXPECT_EQ(e.SessionCount(), 1u);
  e.FreeSession(&a);
  EXPECT_EQ(e.SessionCount(), 1u);
  EXPECT_FALSE(b.IsUnrestricted());
  e.ClearSessions();
  EXPECT_EQ(e.SessionCount(), 0u);
}

// Creating and freeing sessions must work from several threads at once. Each of the 4 threads
// creates 200 sessions and frees those with an even index, 100 of them, so 4 * 100 = 400 remain.
TEST(DataEngine, SessionsFromManyThreads) {
  TDataEngine e;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&e] {
      for (int i = 0; i < 200; ++i) {
        TDataSession& s = e.CreateSession();
        if (i % 2 == 0) e.FreeSession(&s);
      }
    });
  }
  // All threads have to finish before the count is read, or it would still be moving.
  for (auto& t : threads) t.join();
  EXPECT_EQ(e.SessionCount(), 400u);
}

TEST(DataEngine, ErrorRoutinesUseTheProcessErrorContext) {
  try {
    RaiseError(BRISEL_KEYVIOL, {.TableName = "Boxes", .IndexName = "ByNumber"});
  } catch (const EBriselEngineError& error) {
    EXPECT_EQ(error.ErrorCode, BRISEL_KEYVIOL);
    EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(error), BRISEL_KEYVIOL);
    // Only the code is passed in. The index and table names come from the context that RaiseError
    // filled, so another error raised in between could change this text.
    EXPECT_EQ(EngineErrors().GetErrorMessage(BRISEL_KEYVIOL),
              "Duplicate key found in the index 'ByNumber' of the table 'Boxes'");
  }
  // An exception that is not the engine's own carries no code and is reported under the general
  // one.
  EXPECT_EQ(TEngineErrors::GetExceptionErrorCode(std::runtime_error("other")), BRISEL_OSUNKNOWN);
  EXPECT_EQ(ErrorCodeName(11284), "BRISEL_REMOTECALLBACK");
}

// Both calls must return the same object, since settings and sessions would otherwise be split
// between two engines.
TEST(DataEngine, OneEngineForTheProcess) { EXPECT_EQ(&GetDataEngine(), &GetDataEngine()); }
