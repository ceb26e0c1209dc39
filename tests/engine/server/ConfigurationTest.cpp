// The server configuration: its access rules, its file's round trip and
// layouts, and what a writer killed in the middle of a save leaves behind.
#include "engine/server/Configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/Numeric.h"
#include "engine/lib/OsFaultInjection.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace brisel {
namespace {

using namespace testing_support;

// Exercises a server configuration through its calls and through the bytes of its file. The
// fixture makes one TConfiguration on first use, bound to a file in a temporary folder, and
// collects what it logs; changes are saved as they are made, so a test can load the same file into
// a second object and compare. For layouts the current code does not write, TOldBody builds a body
// field by field, FileOf puts the version, compression and cipher around it, and DecodeFile reads
// the bytes without a disk file. The later tests damage the file, make writes fail and kill the
// writing process.
struct TLogged {
  std::uint8_t Type;
  std::uint8_t Category;
  std::string Text;
};

class ConfigurationTest : public testing::Test {
 protected:
  // Builds the object on the first call and hands out the same one afterwards. That first call
  // also loads: the folder is still empty then, so the object starts from the defaults and writes
  // them to disk before the test's own change is made.
  TConfiguration& Config() {
    if (!Made) {
      Made =
          std::make_unique<TConfiguration>([this](std::uint8_t type, std::uint8_t category, const std::string& text) {
            Log.push_back({type, category, text});
          });
      Made->SetFileName(Folder / "darozi.scf");
      Made->Load();
    }
    return *Made;
  }

  // Members are destroyed in reverse order, so Made goes first, while the Log its callback writes
  // to and the folder its file lies in still exist. Moving Made above them would break that.
  TTempFolder Folder;
  std::vector<TLogged> Log;
  std::unique_ptr<TConfiguration> Made;
};

TEST_F(ConfigurationTest, AddressRulesAdmitTheFirstAllowedMatchUnlessADeniedOneMatches) {
  struct TCase {
    std::vector<std::string> Allowed;
    std::vector<std::string> Denied;
    std::string Address;
    bool Admitted;
  };
  const TCase cases[] = {
      {{"*"}, {"10.0.0.*"}, "10.0.0.7", false},
      {{"*"}, {"10.0.0.*"}, "10.0.1.7", true},
      {{}, {}, "127.0.0.1", false},
      {{"192.168.*"}, {}, "192.168.1.15", true},
      {{"192.168.*"}, {}, "192.168.200.3", true},
      {{"192.168.*"}, {}, "10.192.168.1", false},
      {{"*.5"}, {}, "10.0.0.5", true},
      {{"*.5"}, {}, "10.0.0.15", false},
      {{"10.*", "127.0.0.1"}, {"10.1.*"}, "10.1.2.3", false},
      {{"10.*", "127.0.0.1"}, {"10.1.*"}, "127.0.0.1", true},
  };
  for (const TCase& c : cases) {
    // Starts from the current settings so that nothing but the two lists differs between cases.
    // Both lists are replaced in each round, so no case inherits a pattern from the one before.
    TConfigSettings settings = Config().GetSettings();
    settings.AllowedAddresses = c.Allowed;
    settings.DeniedAddresses = c.Denied;
    Config().SetSettings(settings);
    EXPECT_EQ(Config().IsAddressAllowed(c.Address), c.Admitted) << c.Address;
  }
}

TEST_F(ConfigurationTest, LoginsMatchTheUserWithoutCaseAndThePasswordExactly) {
  // The last argument is the number of logins the user may hold at once; the counting at the end
  // of the test depends on this 2.
  ASSERT_TRUE(Config().AddUser("Bob", "Secret", "", false, 2));
  struct TCase {
    std::string User, Password;
    bool Valid;
  };
  // The last row is the administrator that a configuration made without a file starts with; adding
  // Bob must not have displaced it.
  const TCase cases[] = {
      {"Bob", "Secret", true},  {"bob", "Secret", true},    {"BOB", "Secret", true},
      {"bob", "secret", false}, {"bob", "Secre", false},    {"bob", "Secret!", false},
      {"bob", "", false},       {"Alice", "Secret", false}, {"Tovel", "PVOrbek", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(Config().CheckLogin(c.User, c.Password), c.Valid) << c.User << c.Password;

  // A user limit of two logins at once.
  EXPECT_TRUE(Config().UserConnect("bob"));
  // The count is kept per user, not per spelling: "bob" makes it 1, "BOB" 2, and the third login
  // is refused. One disconnect brings it to 1, so the next login fits again. Neither the refused
  // login nor the unknown user changes the count, which therefore ends at 2.
  EXPECT_TRUE(Config().UserConnect("BOB"));
  EXPECT_FALSE(Config().UserConnect("bob"));
  Config().UserDisconnect("bob");
  EXPECT_TRUE(Config().UserConnect("bob"));
  EXPECT_FALSE(Config().UserConnect("nobody"));
  EXPECT_EQ(Config().LoginCount("bob"), 2);
}

// The patterns of a database are tried in sorted order and the first match decides, even when a
// later entry names the user exactly. On Sales "*" sorts before "bob", so bob gets 1 and not his
// own 15.
TEST_F(ConfigurationTest, RightsComeFromTheFirstMatchingPatternInSortedOrder) {
  bool pathInvalid = true;
  ASSERT_TRUE(Config().AddDatabase("Sales", "", Folder / "sales", pathInvalid));
  ASSERT_TRUE(Config().AddDatabase("Stock", "", "", pathInvalid));
  ASSERT_TRUE(Config().AddUser("bob", "x", "", false, 100));
  ASSERT_TRUE(Config().AddUser("carol", "x", "", false, 100));
  // Entered in the opposite of their sorted order, so a lookup in order of entry would give bob 15
  // and fail the first case.
  ASSERT_TRUE(Config().AddDatabaseUser("Sales", "bob", 15));
  ASSERT_TRUE(Config().AddDatabaseUser("Sales", "*", 1));
  ASSERT_TRUE(Config().AddDatabaseUser("Stock", "b*", 6));

  struct TCase {
    std::string User, Database;
    std::uint32_t Rights;
  };
  // On Stock the pattern "b*" gives bob 6 and leaves carol, who matches nothing, at 0. The
  // administrator has all rights without an entry, but just on databases that exist: "Nope" gives
  // 0 for him too.
  const TCase cases[] = {
      {"bob", "Sales", 1}, {"carol", "Sales", 1},         {"bob", "stock", 6},           {"carol", "Stock", 0},
      {"bob", "Nope", 0},  {"Tovel", "Sales", AllRights}, {"Tovel", "Stock", AllRights}, {"Tovel", "Nope", 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Config().GetDatabaseRights(c.User, c.Database), c.Rights) << c.User << " " << c.Database;

  std::string directory;
  EXPECT_TRUE(Config().GetDatabaseDirectory("carol", "Sales", directory));
  EXPECT_EQ(directory, Folder / "sales");
  EXPECT_FALSE(Config().GetDatabaseDirectory("carol", "Stock", directory));  // no read right
  EXPECT_TRUE(Config().GetDatabaseDirectory("Tovel", "Stock", directory));
  // With true the list is narrowed to databases the user has rights on, so carol sees Sales alone;
  // with false she gets both names, Stock included, although she may not open it.
  EXPECT_EQ(Config().GetDatabaseNames("carol", true), std::vector<std::string>{"Sales"});
  EXPECT_EQ(Config().GetDatabaseNames("carol", false), (std::vector<std::string>{"Sales", "Stock"}));
  EXPECT_EQ(Config().GetDatabaseNames("Tovel", true), (std::vector<std::string>{"Sales", "Stock"}));

  // Without the "*" entry a user with no entry of his own has nothing.
  ASSERT_TRUE(Config().DeleteGrant(TGrantTarget::Database, "Sales", "*"));
  // With "*" gone, bob's own entry is the first match and his 15 shows at last. It was stored all
  // along and merely hidden.
  EXPECT_EQ(Config().GetDatabaseRights("bob", "Sales"), 15u);
  EXPECT_EQ(Config().GetDatabaseRights("carol", "Sales"), 0u);
}

// A refused add or change has two possible reasons, and pathInvalid tells them apart: true for a
// directory that cannot be used, false for a name that is taken or missing. It starts as true
// here, so the check after the duplicate name proves that the call resets it.
TEST_F(ConfigurationTest, NamesAreUniqueWithoutCaseAndUnusableDirectoriesAreRefused) {
  bool pathInvalid = true;
  ASSERT_TRUE(Config().AddDatabase("SALES", "", "", pathInvalid));
  EXPECT_FALSE(Config().AddDatabase("Sales", "", "", pathInvalid));
  EXPECT_FALSE(pathInvalid);

  WriteWholeFile(Folder / "plain", {1, 2, 3});
  // "plain" is a regular file, so no directory can be made below it. The refusal must leave
  // nothing behind, hence the check that "Other" does not exist afterwards.
  EXPECT_FALSE(Config().AddDatabase("Other", "", Folder / "plain/below", pathInvalid));
  EXPECT_TRUE(pathInvalid);
  EXPECT_FALSE(Config().GrantTargetExists(TGrantTarget::Database, "Other"));
  EXPECT_FALSE(Config().ModifyDatabase("Missing", "", "", pathInvalid));
  EXPECT_FALSE(pathInvalid);

  EXPECT_FALSE(Config().AddUser("tovel", "x", "", false, 1));
  EXPECT_TRUE(Config().AddProcedure("Report", "d"));
  EXPECT_FALSE(Config().AddProcedure("REPORT", "d"));
  // A grant needs an existing target, finds it without regard to case, and takes the same pattern
  // once. "*" then covers a name that is no configured user at all.
  EXPECT_FALSE(Config().AddGrant(TGrantTarget::Procedure, "Missing", "*", 1));
  EXPECT_TRUE(Config().AddGrant(TGrantTarget::Procedure, "report", "*", 1));
  EXPECT_FALSE(Config().AddGrant(TGrantTarget::Procedure, "report", "*", 1));
  EXPECT_TRUE(Config().IsProcedureAllowed("anyone", "Report"));
}

// Values are chosen to differ from one another and to strain their storage, so a field dropped,
// swapped or cut short shows after the reload.
TEST_F(ConfigurationTest, EverySettingUserDatabaseProcedureAndEventSurvivesTheFile) {
  TConfigSettings settings;
  settings.LoginsSuspended = true;
  settings.ConnectionLimit = 7;
  settings.RequestWaitSeconds = 90;
  settings.DeadSessionSweepSeconds = 11;
  settings.DeadSessionLifetime = 0;
  settings.DeadSessionLimit = 3;
  settings.TempFolder = Folder / "temp";
  settings.AllowedAddresses = {"127.0.0.1", "10.*"};
  settings.DeniedAddresses = {"10.9.*"};
  // 70000 does not fit in 16 bits and would come back as 4464 from a two-byte field; the 0 checks
  // that a zero limit is kept and not taken for a missing value.
  settings.Limits = {.MaxHandles = 12, .MaxStatements = 0, .MaxMemoryMB = 70000, .TransactionGraceSeconds = 5};
  Config().SetSettings(settings);
  bool pathInvalid = false;
  ASSERT_TRUE(Config().AddUser("bob", "pw", "Bob's", false, 3));
  ASSERT_TRUE(Config().AddDatabase("Sales", "Money", "data/sales", pathInvalid));
  // 0x123 needs more than one byte. Stored in the single byte of the oldest layout it would come
  // back as 0x23.
  ASSERT_TRUE(Config().AddDatabaseUser("Sales", "bob", 0x123));
  ASSERT_TRUE(Config().AddProcedure("Report", "Monthly"));
  ASSERT_TRUE(Config().AddGrant(TGrantTarget::Procedure, "Report", "b*", 1));
  TEventSchedule schedule;
  schedule.RunKind = 3;
  schedule.StartDate = EncodeDate(2026, 1, 1);
  schedule.EndDate = EncodeDate(2027, 1, 1);
  schedule.StartTime = EncodeTime(2, 0, 0, 0);
  schedule.EndTime = EncodeTime(3, 0, 0, 0);
  schedule.Interval = 90;
  schedule.WeekdayFlags = {1, 1, 0, 0, 0, 0, 0};
  schedule.MonthDay = 33;
  schedule.Weekday = 3;
  schedule.MonthFlags = {1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  ASSERT_TRUE(Config().AddEvent("Nightly", "Copy", schedule));
  // The add calls have saved already, so nothing is pending and the file on disk is complete
  // without an explicit Save. The leftover temporary, if there is one, is removed so that the
  // reload rests on the main file alone.
  ASSERT_FALSE(Config().Modified());
  std::remove((Folder / "darozi.scf.tmp").c_str());

  TConfiguration again;
  again.SetFileName(Folder / "darozi.scf");
  again.Load();
  const TConfigSettings read = again.GetSettings();
  EXPECT_TRUE(read.LoginsSuspended);
  EXPECT_EQ(read.ConnectionLimit, 7);
  EXPECT_EQ(read.RequestWaitSeconds, 90);
  EXPECT_EQ(read.DeadSessionSweepSeconds, 11);
  EXPECT_EQ(read.DeadSessionLifetime, 0);
  EXPECT_EQ(read.DeadSessionLimit, 3);
  EXPECT_EQ(read.TempFolder, Folder / "temp");
  EXPECT_EQ(read.AllowedAddresses, settings.AllowedAddresses);
  EXPECT_EQ(read.DeniedAddresses, settings.DeniedAddresses);
  EXPECT_EQ(read.Limits, settings.Limits);
  TConfigUser user;
  ASSERT_TRUE(again.GetUser("BOB", user));
  EXPECT_EQ(user.Password, "pw");
  EXPECT_EQ(user.Description, "Bob's");
  EXPECT_EQ(user.ConnectionLimit, 3);
  EXPECT_EQ(user.LoginCount, 0);
  ASSERT_TRUE(again.GetUser("Tovel", user));
  EXPECT_EQ(user.Caption, "Server Administrator");
  std::string description, directory;
  ASSERT_TRUE(again.GetDatabase("sales", description, directory));
  EXPECT_EQ(description, "Money");
  EXPECT_EQ(directory, "data/sales");
  std::uint32_t rights = 0;
  ASSERT_TRUE(again.GetGrant(TGrantTarget::Database, "Sales", "bob", rights));
  EXPECT_EQ(rights, 0x123u);
  ASSERT_TRUE(again.GetProcedure("Report", description));
  EXPECT_EQ(description, "Monthly");
  ASSERT_TRUE(again.GetGrant(TGrantTarget::Procedure, "Report", "b*", rights));
  EXPECT_EQ(rights, 1u);
  TConfigEvent event;
  ASSERT_TRUE(again.GetEvent("nightly", event));
  EXPECT_EQ(event.Description, "Copy");
  EXPECT_EQ(event.Schedule, schedule);
  EXPECT_EQ(event.LastRunTime, 0);
  // Catches whatever the single checks above leave out: both objects must encode to the same
  // bytes, which also means that encoding the same content twice gives the same result.
  EXPECT_EQ(again.EncodeFile(), Config().EncodeFile());
}

// The body of a file as its bytes: deciphered and inflated.
std::vector<std::uint8_t> BodyOf(const std::vector<std::uint8_t>& file, std::string_view password) {
  // The version takes the first eight bytes and stays readable; the rest is enciphered with the
  // MD5 of the password as key. Deciphering comes before inflating, the reverse of writing. The
  // caller must pass at least eight bytes, or the range is invalid.
  std::vector<std::uint8_t> packed(file.begin() + 8, file.end());
  auto cipher = GetDataEngine().CryptoInit(MD5DigestOfString(password));
  GetDataEngine().DecryptBuffer(*cipher, packed);
  return GetDataEngine().DecompressBuffer(packed, 1 << 20);
}

TEST_F(ConfigurationTest, TheFileIsVersionThenCompressedBodyEncipheredOverWholeBlocks) {
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(Config().AddUser("user" + std::to_string(i * 7919), "p", "", false, 1));
  const std::vector<std::uint8_t> file = ReadWholeFile(Folder / "darozi.scf");
  EXPECT_EQ(LoadInt64(file.data()), 42900);
  const std::vector<std::uint8_t> body = BodyOf(file, "quorndimple");
  // Packing the recovered body again gives the bytes as they were before the cipher. That works
  // because compression at the same level repeats itself exactly, so this 9 must match the level
  // the save uses.
  const std::vector<std::uint8_t> packed = GetDataEngine().CompressBuffer(body, 9);
  ASSERT_EQ(file.size(), packed.size() + 8);
  // The cipher keeps the length and works on blocks of eight bytes; a remainder stays as it was.
  // With 123 packed bytes, 120 are enciphered and the last 3 must equal the packed ones.
  const std::size_t whole = packed.size() / 8 * 8;
  for (std::size_t i = whole; i < packed.size(); ++i) EXPECT_EQ(file[8 + i], packed[i]) << i;  // plain tail
  EXPECT_FALSE(std::equal(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(whole), file.begin() + 8));

  // An event's interval field: the interval, then the first two weekday flags.
  TEventSchedule schedule;
  schedule.Interval = 90;
  schedule.WeekdayFlags = {1, 1, 0, 0, 0, 0, 0};
  schedule.EndDate = 1;
  ASSERT_TRUE(Config().AddEvent("e", "", schedule));
  const std::vector<std::uint8_t> withEvent = BodyOf(ReadWholeFile(Folder / "darozi.scf"), "quorndimple");
  // 0x5A 0x00 is 90 with the low byte first, and the two 0x01 after it are the repeated
  // Monday-position and next flags of the interval field. The remaining seven bytes are the
  // weekday flags in full.
  const std::vector<std::uint8_t> expected = {0x5A, 0x00, 0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_NE(std::search(withEvent.begin(), withEvent.end(), expected.begin(), expected.end()), withEvent.end());
}

// Writes a body the way older servers did.
struct TOldBody {
  std::vector<std::uint8_t> Bytes;
  // Applies to the content of texts, not to their lengths or to numbers. It must be set before the
  // first text is written.
  bool Scramble = false;
  void Byte(std::uint8_t v) { Bytes.push_back(v); }
  void Word(std::uint16_t v) {
    Byte(static_cast<std::uint8_t>(v));
    Byte(static_cast<std::uint8_t>(v >> 8));
  }
  // The cast to unsigned makes the shifts well defined for negative values: -3 is written as FD FF
  // FF FF.
  void Int(std::int32_t v) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> (8 * i)));
  }
  // Takes its argument by value because scrambling works in place. The length goes in first and
  // unscrambled, so a reader knows how many bytes to restore.
  void Text(std::string text) {
    Int(static_cast<std::int32_t>(text.size()));
    if (Scramble) ScrambleBytes(text.data(), static_cast<std::int32_t>(text.size()), 0x5A, 0xA5);
    Bytes.insert(Bytes.end(), text.begin(), text.end());
  }
  // The opening that the layouts built here share: address lists, general numbers, temporary
  // folder and one user up to the administrator flag. Lists are preceded by their count. What
  // follows depends on the version, from the user's connection limit on, so each caller adds it.
  void Head() {
    Int(1);
    Text("*");
    Int(0);
    Byte(0);
    for (std::uint16_t v : {100, 300, 30, 43200, 64}) Word(v);
    Text("/tmp");
    Int(1);
    Text("amy");
    Text("");
    Text("pw");
    Text("d");
    Byte(1);
  }
};

// Compresses first and enciphers second, as enciphered bytes would hardly compress and the reader
// undoes the steps in the opposite order. With packed false the body follows the version as it is,
// which is how the 3.90 case is laid out.
std::vector<std::uint8_t> FileOf(std::int64_t version, const std::vector<std::uint8_t>& body, bool packed) {
  std::vector<std::uint8_t> payload = body;
  if (packed) {
    payload = GetDataEngine().CompressBuffer(body, 9);
    auto cipher = GetDataEngine().CryptoInit(MD5DigestOfString("quorndimple"));
    GetDataEngine().EncryptBuffer(*cipher, payload);
  }
  // Made at its full size and filled, not grown by an insert: g++ 12 at -O2
  // takes the insert after eight bytes for a write out of bounds.
  std::vector<std::uint8_t> file(8 + payload.size());
  StoreInt64(file.data(), version);
  std::copy(payload.begin(), payload.end(), file.begin() + 8);
  return file;
}

TEST_F(ConfigurationTest, OlderLayoutsAreReadAndTheNextSaveWritesTheCurrentOne) {
  {  // 4.03: no procedures, no user limit, no database description
    TOldBody b;
    b.Head();
    b.Int(1);
    b.Text("Sales");
    b.Text("data");
    b.Int(1);
    b.Text("*");
    // 0x401 is 1025, beyond one byte, so reading it back whole shows that this version's rights
    // are read as four bytes, unlike the single byte of 3.90 below.
    b.Int(0x401);
    b.Int(0);  // events
    TConfiguration c;
    c.DecodeFile(FileOf(40300, b.Bytes, true));
    TConfigUser user;
    ASSERT_TRUE(c.GetUser("amy", user));
    EXPECT_EQ(user.ConnectionLimit, 100);
    EXPECT_TRUE(user.IsAdministrator);
    std::string description, directory;
    ASSERT_TRUE(c.GetDatabase("Sales", description, directory));
    EXPECT_EQ(description, "");
    EXPECT_EQ(c.GetDatabaseRights("nobody", "Sales"), 0x401u);
    // A file from before the session limits gives their defaults.
    EXPECT_EQ(c.GetSettings().Limits, TSessionLimits{});
    // The version read is not remembered for writing: encoding an object filled from a 4.03 file
    // gives the current number.
    EXPECT_EQ(LoadInt64(c.EncodeFile().data()), 42900);
  }
  {  // 3.90: scrambled texts, one-byte rights, nothing after the databases
    TOldBody b;
    // Set before Head, since the address, folder and user texts written there are scrambled in
    // this layout as well.
    b.Scramble = true;
    b.Head();
    b.Int(1);
    b.Text("Sales");
    b.Text("data");
    b.Int(1);
    b.Text("*");
    b.Byte(0x03);
    TConfiguration c;
    c.DecodeFile(FileOf(39000, b.Bytes, false));
    EXPECT_TRUE(c.CheckLogin("amy", "pw"));
    EXPECT_EQ(c.GetDatabaseRights("x", "sales"), 3u);
    // The body stops after the databases, and the reader must take that end for an empty event
    // list, not for damage.
    EXPECT_TRUE(c.GetEventNames().empty());
  }
}

// A body of no users' lists up to its session limits (the defaults), where
// the named values start.
TOldBody BodyUpToSessionLimits() {
  TOldBody b;
  b.Head();
  b.Word(100);                                       // the user's connection limit
  for (int lists = 0; lists < 3; ++lists) b.Int(0);  // databases, procedures, events
  b.Int(4096);                                       // the session limits: handles, statements, megabytes, grace
  b.Int(256);
  b.Int(256);
  b.Word(60);
  return b;
}

TEST_F(ConfigurationTest, TheNetworkLimitsSurviveTheFileByNameAndAFileWithoutThemHasTheDefaults) {
  TNetworkLimits limits;
  // Gives the thirteen fields 1001 to 1013. With a different value in each, two names exchanged
  // between writing and reading would not compare equal.
  int value = 1;
  for (auto* field : {&limits.MaxConnections, &limits.MaxConnectionsPerAddress, &limits.MaxUnauthenticated,
                      &limits.MaxUnauthenticatedPerAddress, &limits.LoginWaitMs, &limits.WholeMessageMs,
                      &limits.MaxLoginMessage, &limits.LoginDelayStepMs, &limits.LoginDelayMaxMs,
                      &limits.LockoutRefusals, &limits.LockoutMs, &limits.LogEntriesPerMinute, &limits.SealedOnly})
    *field = 1000 + value++;
  Config().SetNetworkLimits(limits);
  TConfiguration again;
  again.SetFileName(Folder / "darozi.scf");
  again.Load();
  EXPECT_EQ(again.NetworkLimits(), limits);

  // A body that ends after its events (every file before these limits),
  // then one whose session limits are followed by named values that hold a
  // name this server does not know and a value below the smallest allowed.
  TOldBody b;
  b.Head();
  b.Word(100);                                       // the user's connection limit
  for (int lists = 0; lists < 3; ++lists) b.Int(0);  // databases, procedures, events
  TConfiguration c;
  c.DecodeFile(FileOf(42900, b.Bytes, true));
  EXPECT_EQ(c.NetworkLimits(), TNetworkLimits{});
  b.Int(4096);  // the session limits: handles, statements, megabytes, grace
  b.Int(256);
  b.Int(256);
  b.Word(60);
  // Two pairs of name and value follow. The unknown name's 5 must be consumed though it is not
  // used, or the next name would be read from the wrong place. LoginWaitMs then arrives as -3 and
  // is raised to 1, its smallest value.
  b.Int(2);
  b.Text("SomethingNewer");
  b.Int(5);
  b.Text("LoginWaitMs");
  b.Int(-3);
  c.DecodeFile(FileOf(42900, b.Bytes, true));
  TNetworkLimits expected;
  expected.LoginWaitMs = 1;
  EXPECT_EQ(c.NetworkLimits(), expected);
}

// The TLS switches are named numbers and the file names named texts after
// them: both survive the file, a file without them has TLS off, and names
// this server does not know are skipped in both lists.
TEST_F(ConfigurationTest, TheTlsSettingsSurviveTheFileAndAFileWithoutThemHasTlsOff) {
  const TTlsSettings tls{.Data = true, .Admin = false, .CertificateFile = "/etc/db/cert.pem", .KeyFile = "/etc/db/k"};
  Config().SetTlsSettings(tls);
  TConfiguration again;
  again.SetFileName(Folder / "darozi.scf");
  again.Load();
  EXPECT_EQ(again.TlsSettings(), tls);
  // The switches share the list of named numbers with the network limits, so storing them must
  // leave those at their defaults.
  EXPECT_EQ(again.NetworkLimits(), TNetworkLimits{});

  // Bodies up to their session limits, then named numbers (a switch among
  // them or not) and named texts (one this server does not know among them).
  auto body = [](bool withSwitch, bool withTexts) {
    // The count of named numbers has to match what follows: 1 for LoginWaitMs alone, 2 with
    // TlsAdmin. Without texts the body ends right after the numbers, like a file from before the
    // file names existed.
    TOldBody b = BodyUpToSessionLimits();
    b.Int(withSwitch ? 2 : 1);
    b.Text("LoginWaitMs");
    b.Int(5000);
    if (withSwitch) {
      b.Text("TlsAdmin");
      b.Int(1);
    }
    if (withTexts) {
      b.Int(2);
      b.Text("SomethingNewer");
      b.Text("x");
      b.Text("TlsKeyFile");
      b.Text("/k.pem");
    }
    return b.Bytes;
  };
  TConfiguration c;
  c.DecodeFile(FileOf(42900, body(false, false), true));
  EXPECT_EQ(c.TlsSettings(), TTlsSettings{});
  EXPECT_EQ(c.NetworkLimits().LoginWaitMs, 5000);
  c.DecodeFile(FileOf(42900, body(true, true), true));
  // Data and CertificateFile were not in the body and keep their defaults. The text list is read
  // past "SomethingNewer" and its "x" to reach the key file.
  EXPECT_EQ(c.TlsSettings(), (TTlsSettings{.Admin = true, .KeyFile = "/k.pem"}));
  EXPECT_EQ(c.NetworkLimits().LoginWaitMs, 5000);
}

// The disk budgets are named numbers after the memory budgets: they survive
// the file, a file without them has the defaults, and a value below 0
// reads as 0 (no limit).
TEST_F(ConfigurationTest, TheDiskBudgetsSurviveTheFileByNameAndAFileWithoutThemHasTheDefaults) {
  // MaxUserDiskMB is 0 on purpose: no limit is a stored choice and must not turn into the default
  // on reload.
  const TDiskBudgets disk{.MaxSessionDiskMB = 7, .MaxUserDiskMB = 0, .MaxServerDiskMB = 90};
  Config().SetDiskBudgets(disk);
  TConfiguration again;
  again.SetFileName(Folder / "darozi.scf");
  again.Load();
  EXPECT_EQ(again.DiskBudgets(), disk);
  EXPECT_EQ(again.MemoryBudgets(), TMemoryBudgets{});

  TOldBody b = BodyUpToSessionLimits();
  TConfiguration c;
  c.DecodeFile(FileOf(42900, b.Bytes, true));
  EXPECT_EQ(c.DiskBudgets(), TDiskBudgets{});
  b.Int(2);
  b.Text("MaxUserDiskMB");
  b.Int(-5);
  b.Text("MaxServerDiskMB");
  b.Int(12);
  c.DecodeFile(FileOf(42900, b.Bytes, true));
  // -5 becomes 0 and 12 is taken as it is, while MaxSessionDiskMB, not named in the body, stays at
  // its default.
  EXPECT_EQ(c.DiskBudgets(), (TDiskBudgets{.MaxUserDiskMB = 0, .MaxServerDiskMB = 12}));
}

// A load that fails must not fall back to the defaults, because those contain an administrator
// with a known login: damaging the file would then open the server.
TEST_F(ConfigurationTest, ADamagedFileOrAnotherPasswordStopsTheLoadWithoutADefaultAdministrator) {
  ASSERT_TRUE(Config().AddUser("bob", "pw", "", false, 1));
  const std::vector<std::uint8_t> good = ReadWholeFile(Folder / "darozi.scf");

  std::vector<std::vector<std::uint8_t>> bad;
  // Too short even for the eight-byte version. The next entries are a file cut by nine bytes, one
  // with a single bit changed in its body, and one with a version newer than this server knows.
  bad.push_back({1, 2, 3});
  bad.push_back(std::vector<std::uint8_t>(good.begin(), good.end() - 9));
  std::vector<std::uint8_t> flipped = good;
  flipped[20] ^= 0x40;
  bad.push_back(flipped);
  std::vector<std::uint8_t> future = good;
  StoreInt64(future.data(), 99999);
  bad.push_back(future);
  TOldBody huge;  // a count larger than what follows
  // Taken at its word, this count would ask for over two billion entries from a body that has
  // already ended.
  huge.Int(0x7FFFFFFF);
  bad.push_back(FileOf(42900, huge.Bytes, true));
  TOldBody longText;
  longText.Int(1);
  longText.Text(std::string(300, 'a'));
  bad.push_back(FileOf(42900, longText.Bytes, true));

  for (std::size_t i = 0; i < bad.size(); ++i) {
    WriteWholeFile(Folder / "darozi.scf", bad[i]);
    TConfiguration c;
    c.SetFileName(Folder / "darozi.scf");
    EXPECT_THROW(c.Load(), EDatabaseError) << i;
    // After the failed load the object holds no users at all, so nobody can log in through it.
    EXPECT_FALSE(c.CheckLogin("Tovel", "PVOrbek")) << i;
    EXPECT_TRUE(c.GetUserNames().empty()) << i;
  }

  WriteWholeFile(Folder / "darozi.scf", good);
  TConfiguration other;
  other.SetFileName(Folder / "darozi.scf");
  // The same object is tried with two wrong passwords and then the right one, so a failed load
  // must leave it able to load again.
  other.SetPassword("another");
  EXPECT_THROW(other.Load(), EDatabaseError);
  EXPECT_FALSE(other.CheckLogin("Tovel", "PVOrbek"));
  other.SetPassword("QUORNDIMPLE");  // letter case makes another key
  EXPECT_THROW(other.Load(), EDatabaseError);
  other.SetPassword("quorndimple");
  other.Load();
  EXPECT_TRUE(other.CheckLogin("bob", "pw"));
}

TEST_F(ConfigurationTest, AMissingFileGivesTheDefaultsWrittenAtOnceAndLoadedValuesAreClamped) {
  EXPECT_TRUE(Config().CheckLogin("Tovel", "PVOrbek"));
  EXPECT_TRUE(Config().DefaultAdministratorInUse());
  EXPECT_TRUE(Config().IsAddressAllowed("8.8.8.8"));
  EXPECT_FALSE(Config().Modified());
  ASSERT_TRUE(PathExists(Folder / "darozi.scf"));
  // A backup is made from the file being replaced, and the first save replaces none.
  EXPECT_FALSE(PathExists(Folder / "darozi.scb"));  // nothing before it to keep
  TConfiguration reread;
  reread.SetFileName(Folder / "darozi.scf");
  reread.Load();
  EXPECT_TRUE(reread.CheckLogin("Tovel", "PVOrbek"));

  TConfigSettings settings = Config().GetSettings();
  // Both values lie below their minimum and are raised when set: 30 becomes 60 and 0 becomes 1.
  settings.RequestWaitSeconds = 30;
  settings.DeadSessionSweepSeconds = 0;
  Config().SetSettings(settings);
  EXPECT_EQ(Config().GetSettings().RequestWaitSeconds, 60);
  EXPECT_EQ(Config().GetSettings().DeadSessionSweepSeconds, 1);
  ASSERT_TRUE(Config().SetUserPassword("Tovel", "new"));
  EXPECT_FALSE(Config().DefaultAdministratorInUse());

  // An unchanged configuration saves nothing: neither file nor backup moves.
  const auto file = ReadWholeFile(Folder / "darozi.scf");
  // The backup exists by now, since the settings and the password were saved over an earlier file.
  // A needless save would copy the current file over it and so lose the state before the last
  // change.
  const auto backup = ReadWholeFile(Folder / "darozi.scb");
  Config().Save();
  EXPECT_EQ(ReadWholeFile(Folder / "darozi.scf"), file);
  EXPECT_EQ(ReadWholeFile(Folder / "darozi.scb"), backup);
}

TEST_F(ConfigurationTest, AFailedSaveKeepsTheOldFileAndTheChangeForTheNextSave) {
  ASSERT_TRUE(Config().AddUser("bob", "pw", "", false, 1));
  const auto before = ReadWholeFile(Folder / "darozi.scf");
  // Makes the next 100 writes fail as on a full disk, enough that a retry inside the save does not
  // get through.
  OsInjectFault(TOsCall::Write, ENOSPC, 100);
  // True although the save failed: the user is added in memory, and the failure shows through
  // Modified and the log instead.
  EXPECT_TRUE(Config().AddUser("carol", "pw", "", false, 1));
  OsClearFaults();
  EXPECT_TRUE(Config().Modified());
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back().Category, 14);
  EXPECT_EQ(Log.back().Text.rfind("Server could not save configuration file to disk - ", 0), 0u);
  EXPECT_EQ(ReadWholeFile(Folder / "darozi.scf"), before);
  // Writes because the change is still marked as pending; no new change is needed to trigger it.
  Config().Save();
  TConfiguration again;
  again.SetFileName(Folder / "darozi.scf");
  again.Load();
  EXPECT_TRUE(again.CheckLogin("carol", "pw"));
}

// A writer killed at every file call of a save leaves a file that loads and
// holds either everything before the change or everything after it.
TEST_F(ConfigurationTest, AWriterKilledAnywhereInASaveLeavesTheOldOrTheNewFileWhole) {
  ASSERT_TRUE(Config().AddUser("bob", "pw", "", false, 1));
  const std::string name = Folder / "darozi.scf";
  int kills = 0;
  for (TOsCall call : {TOsCall::Create, TOsCall::Write, TOsCall::Flush, TOsCall::Close, TOsCall::Rename,
                       TOsCall::Delete, TOsCall::Open, TOsCall::Read}) {
    // The fault lets skip calls of this kind pass and kills at the next, so the loop walks through
    // the save one call at a time until a child gets to its end.
    for (int skip = 0;; ++skip) {
      // A fresh name for each attempt, such as "u1_0". An earlier child may have been killed after
      // its file was already in place, and adding the same user again would then be refused.
      const std::string user = "u" + std::to_string(static_cast<unsigned>(call)) + "_" + std::to_string(skip);
      const TChildEnd end = RunKillableChild([&] {
        TConfiguration writer;
        writer.SetFileName(name);
        writer.Load();
        // Armed after the load, so the calls counted and hit are those of the save.
        OsInjectFault(call, OsFaultKillsProcess, 1, skip);
        writer.AddUser(user, "pw", "", false, 1);
      });
      ASSERT_NE(end, TChildEnd::Failed);
      TConfiguration reader;
      reader.SetFileName(name);
      ASSERT_NO_THROW(reader.Load()) << user;
      ASSERT_TRUE(reader.CheckLogin("bob", "pw")) << user;
      // The save made no more than skip calls of this kind, so the fault did not strike and the
      // new user must be in the file. That ends the walk for this call.
      if (end == TChildEnd::Finished) {
        EXPECT_TRUE(reader.CheckLogin(user, "pw")) << user;
        break;
      }
      ++kills;
      if (skip > 50) break;
    }
  }
  // Guards against an empty success: if the faults did not strike, all children would finish and
  // the checks above would prove nothing about a killed writer.
  EXPECT_GT(kills, 5);
}

}  // namespace
}  // namespace brisel
