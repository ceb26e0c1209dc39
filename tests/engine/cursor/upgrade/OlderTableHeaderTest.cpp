// A closed table still in an older format answers the questions asked of
// its data header: it can be deleted and renamed, and tells whether it is
// encrypted and which password opens it, all without being upgraded. The
// older tables are laid out as UpgradeTestSupport.h writes them.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/cursor/upgrade/OldDataHeader.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/lib/Numeric.h"
#include "engine/storage/session/DataSession.h"
#include "tests/engine/cursor/WritingTestSupport.h"
#include "tests/engine/cursor/upgrade/UpgradeTestSupport.h"
#include "tests/support/RaisedErrors.h"

namespace brisel {
namespace {

using namespace testing_support;

// Builds a small people table with the engine, rewrites its closed files in an older layout and
// calls header operations on a cursor that is not opened. TOlderPeople does the building and keeps
// the bytes it left in the three files, so a test can tell afterwards whether a call changed them.
// The unencrypted cases are a list of named functions, run on a fresh table for each version; the
// encrypted ones depend on the session's passwords and its password callback.
constexpr std::uint8_t OlderVersions[] = {0, 1, 2, 3, 4, 5};
constexpr std::int32_t RowCount = 5;
const char* const Extensions[] = {".dat", ".idx", ".blb"};

TTableCreateParams OlderPeopleParams() {
  TTableCreateParams params = PeopleWithNotesParams();
  params.Description = "Older people";
  params.Locale = 0x0407;
  params.UserMajorVersion = 3;
  params.UserMinorVersion = 7;
  return params;
}

// The people table rewritten as version left it; encrypted with a
// non-empty password (kept scrambled, as the older format keeps it).
class TOlderPeople {
 public:
  // The order matters: the cursor is closed before the files are rewritten, Write stores texts in
  // clear and sets only the encrypted flag, so scrambling has to follow it, and the copies are
  // taken last to hold the bytes a test starts from. Row 3 gets ID 30, group 1 and the name p3.
  TOlderPeople(std::uint8_t version, const std::string& password = {}) : T(OlderPeopleParams()) {
    TDataCursor& c = T.NewCursor(true);
    for (std::int32_t row = 1; row <= RowCount; ++row)
      TPeopleTable::Insert(c, row * 10, row % 2, "p" + std::to_string(row));
    c.CloseCursor(0);
    TOlderTable older;
    older.Version = version;
    older.Encrypted = !password.empty();
    older.Write(T.Folder.Path + "People");
    if (!password.empty()) ScrambleTexts(password);
    for (const char* extension : Extensions) Files.push_back(ReadWholeFile(T.FilePath(extension)));
  }

  // The cursor has a database and a table name but is not opened, so an operation must get at the
  // header by itself. T.Cursors owns it and holds pointers, so the reference survives growth of
  // the vector.
  TDataCursor& Closed() {
    T.Cursors.push_back(std::make_unique<TDataCursor>(*T.Db, false));
    TDataCursor& c = *T.Cursors.back();
    c.SetTableName("People");
    return c;
  }

  // The older files, byte for byte, under name.
  void ExpectFilesAs(const std::string& name) const {
    for (std::size_t n = 0; n < 3; ++n)
      EXPECT_EQ(ReadWholeFile(T.Folder.Path + name + Extensions[n]), Files[n]) << name << Extensions[n];
  }

  TPeopleTable T;
  // Filled in the order of Extensions, so that one index serves both; Files[0] is the older .dat.
  std::vector<TBytes> Files;

 private:
  void ScrambleTexts(const std::string& password) {
    TBytes data = ReadWholeFile(T.FilePath(".dat"));
    // Write leaves the password field zero, so the password goes in first as a length byte and its
    // letters: 6 and six characters for Secret.
    TOlderTable::PutShortString(data, OldDataHeaderOffsets::Password, OldPasswordLength, password);
    // The whole field is scrambled, length byte and unused tail included, hence the + 1.
    ScrambleBytes(data.data() + OldDataHeaderOffsets::Description, OldDescriptionLength + 1, OldHeaderTextSeed1,
                  OldHeaderTextSeed2);
    ScrambleBytes(data.data() + OldDataHeaderOffsets::Password, OldPasswordLength + 1, OldHeaderTextSeed1,
                  OldHeaderTextSeed2);
    WriteWholeFile(T.FilePath(".dat"), data);
  }
};

// The table files of folder (the directory's lock file left out).
std::set<std::string> TableFilesIn(const std::string& folder) {
  std::set<std::string> files;
  for (const std::string& file : FolderFiles(folder))
    for (const char* extension : Extensions)
      if (file.ends_with(extension)) files.insert(file);
  return files;
}

std::set<std::string> FilesNamed(const std::string& name) {
  std::set<std::string> files;
  for (const char* extension : Extensions) files.insert(name + extension);
  return files;
}

// ---------------------------------------------------------------------------
// The operations that read the header of a closed table

struct THeaderOperationCase {
  std::string Name;
  std::function<void(TOlderPeople&, TDataCursor&)> Run;
};

const std::vector<THeaderOperationCase>& HeaderOperationCases() {
  static const std::vector<THeaderOperationCase> cases = {
      {"DeleteTable removes every file",
       [](TOlderPeople& p, TDataCursor& c) {
         c.DeleteTable();
         EXPECT_TRUE(TableFilesIn(p.T.Folder.Path).empty());
       }},
      {"RenameTable moves the files unchanged",
       [](TOlderPeople& p, TDataCursor& c) {
         c.RenameTable("Staff");
         // Equality also catches a copy left behind under the name People.
         EXPECT_EQ(TableFilesIn(p.T.Folder.Path), FilesNamed("Staff"));
         p.ExpectFilesAs("Staff");
       }},
      {"GetPassword is empty",
       [](TOlderPeople& p, TDataCursor& c) {
         EXPECT_EQ(c.GetPassword(), "");
         p.ExpectFilesAs("People");
       }},
      {"GetEncrypted is false",
       [](TOlderPeople& p, TDataCursor& c) {
         EXPECT_FALSE(c.GetEncrypted());
         p.ExpectFilesAs("People");
       }},
      {"the attributes come from the older header",
       [](TOlderPeople& p, TDataCursor& c) {
         EXPECT_EQ(c.GetDescription(), "Older people");
         EXPECT_EQ(c.GetLocaleID(), TLocaleId{0x0407});
         EXPECT_EQ(c.GetUserMajorVersion(), 3);
         EXPECT_EQ(c.GetUserMinorVersion(), 7);
         EXPECT_EQ(c.GetLastAutoIncValue(), RowCount);
         EXPECT_EQ(c.GetBlobBlockSize(), 64);
         EXPECT_EQ(c.GetIndexPageSize(), 4096);
         p.ExpectFilesAs("People");
       }},
      {"GetDataHeader gives the current layout with the stored sizes",
       [](TOlderPeople& p, TDataCursor& c) {
         TTableHeader header{};
         // Filled beforehand to show that the call empties the caller's string when there is no
         // password.
         std::string password = "stale";
         c.GetDataHeader(header, password, 128);
         EXPECT_EQ(password, "");
         EXPECT_EQ(header[TableHeaderOffsets::Version], CurrentTableVersion);
         // The older bytes are read with the old offsets and the result with the current ones: the
         // layout is converted, but the record size stays that of the stored older record, which
         // has no hash.
         const TBytes& older = p.Files[0];
         EXPECT_EQ(LoadUInt16(header.data() + DataHeaderOffsets::RecordSize),
                   LoadUInt16(older.data() + OldDataHeaderOffsets::RecordSize));
         EXPECT_EQ(LoadUInt16(header.data() + DataHeaderOffsets::FieldCount),
                   LoadUInt16(older.data() + OldDataHeaderOffsets::FieldCount));
         EXPECT_EQ(LoadUInt16(header.data() + DataHeaderOffsets::BlobFieldCount), 1);
         EXPECT_EQ(LoadInt32(header.data() + DataHeaderOffsets::NextRecordNo), RowCount + 1);
         // The older header, as Write lays it out, holds no record count, so 0 is reported
         // although five records are stored.
         EXPECT_EQ(LoadInt32(header.data() + DataHeaderOffsets::RecordCount), 0);
         EXPECT_EQ(LoadInt32(header.data() + DataHeaderOffsets::BlobVersion),
                   LoadInt32(older.data() + OldDataHeaderOffsets::BlobVersion));
         EXPECT_EQ(header[DataHeaderOffsets::Encrypted], 0);
         p.ExpectFilesAs("People");
       }},
  };
  return cases;
}

TEST(OlderTableHeader, EveryHeaderOperationWorksOnEveryOlderVersion) {
  for (const std::uint8_t version : OlderVersions) {
    for (const THeaderOperationCase& operation : HeaderOperationCases()) {
      SCOPED_TRACE("version " + std::to_string(version) + ": " + operation.Name);
      // A fresh table for each case, because deleting and renaming use it up.
      TOlderPeople people(version);
      TDataCursor& c = people.Closed();
      try {
        // An engine error becomes a failure here, so the remaining versions and operations still
        // run.
        operation.Run(people, c);
      } catch (const EBriselEngineError& error) {
        ADD_FAILURE() << error.what();
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Encrypted older tables: the password kept in the header must be the
// session's

TEST(OlderTableHeader, AnEncryptedOlderTableAnswersOnceTheSessionHasItsPassword) {
  TOlderPeople people(4, "Secret");
  TDataSession& session = *people.T.Session;
  std::vector<std::string> offered = {"wrong", "Secret"};
  std::size_t asked = 0;
  // Adds the next password at each question and answers false once the list is used up.
  session.SetOnPassword([&] {
    if (asked == offered.size()) return false;
    session.AddPassword(offered[asked++]);
    return true;
  });
  TDataCursor& c = people.Closed();
  // Even this question needs the password: wrong is offered first and Secret second, so asked ends
  // at 2.
  EXPECT_TRUE(c.GetEncrypted());
  EXPECT_EQ(asked, 2U);
  EXPECT_EQ(c.GetPassword(), "Secret");
  EXPECT_EQ(c.GetDescription(), "Older people");
  TTableHeader header{};
  std::string password;
  // The last argument limits the password handed back: with 3, Secret comes back as Sec.
  c.GetDataHeader(header, password, 3);
  EXPECT_EQ(password, "Sec");
  EXPECT_EQ(header[DataHeaderOffsets::Encrypted], 1);
  people.ExpectFilesAs("People");
  c.RenameTable("Vault");
  EXPECT_EQ(TableFilesIn(people.T.Folder.Path), FilesNamed("Vault"));
  // Still 2: the session keeps the password, so the later calls, the rename included, do not ask
  // again.
  EXPECT_EQ(asked, 2U);
}

TEST(OlderTableHeader, AnEncryptedOlderTableIsRefusedWithoutItsPassword) {
  struct TCase {
    std::string Name;
    std::function<void(TDataCursor&)> Run;
  };
  const std::vector<TCase> cases = {
      {"DeleteTable", [](TDataCursor& c) { c.DeleteTable(); }},
      {"RenameTable", [](TDataCursor& c) { c.RenameTable("Vault"); }},
      {"GetPassword", [](TDataCursor& c) { c.GetPassword(); }},
      {"GetEncrypted", [](TDataCursor& c) { c.GetEncrypted(); }},
  };
  for (const TCase& operation : cases) {
    SCOPED_TRACE(operation.Name);
    TOlderPeople people(5, "Secret");
    TDataSession& session = *people.T.Session;
    // A password the table does not know, then a refusal.
    session.AddPassword("Other");
    std::int32_t asked = 0;
    // Counts the question and refuses: ++asked gives 1, and 1 < 0 is false.
    session.SetOnPassword([&] { return ++asked < 0; });
    TDataCursor& c = people.Closed();
    EXPECT_EQ(RaisedEngineError([&] { operation.Run(c); }).ErrorCode, BRISEL_NOTSUFFTABLERIGHTS);
    EXPECT_EQ(asked, 1);
    // The refusal must come before a file is deleted or renamed.
    EXPECT_EQ(TableFilesIn(people.T.Folder.Path), FilesNamed("People"));
    people.ExpectFilesAs("People");
  }
}

}  // namespace
}  // namespace brisel
