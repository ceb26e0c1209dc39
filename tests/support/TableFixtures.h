// Table files for tests of the storage formats and the cursor: the owner
// that a table's data, index and BLOB files report to (it holds the
// passwords and the transaction flags), a buffer client that collects the
// log lines of a verification, the fields of a small sample table, and the
// damage-one-byte-and-expect-an-error loop.
//
//   TDataEngine engine;
//   TTestTableFiles table{engine};
//   auto data = CreateSampleDataFile(table, folder / "Box.dat");
//
// Header-only, since it needs the storage layer: a test program that
// includes it links engine_storage.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "tests/support/FileContents.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing_support {

// The table "Box" of the database "Archive". Not safe for concurrent use.
class TTestTableFiles : public TTableFilesOwner {
 public:
  explicit TTestTableFiles(TDataEngine& engine) : Engine(engine) {}

  bool InTransaction() const override { return Transaction; }
  bool TableWritten() const override { return Written; }
  void MarkTableWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return ForceFlush; }
  std::string TableName() const override { return "Box"; }
  std::string DatabaseName() const override { return "Archive"; }

  // Takes the first known password whose digest answers the header's check.
  void SetPasswordByDigest(const TMD5Digest& check) override {
    for (const std::string& password : Passwords) {
      const TMD5Digest digest = MD5DigestOfString(password);
      auto context = Engine.CryptoInit(digest);
      if (PasswordMatchesCheck(Engine, *context, digest, check)) {
        Cipher = std::move(context);
        return;
      }
    }
    RaiseError(BRISEL_NOTSUFFTABLERIGHTS, {.TableName = "Box"});
  }
  TCipherContext* TableCipher() override { return Cipher.get(); }

  // Makes password the table's and answers the header's check for it.
  TMD5Digest UsePassword(std::string_view password) {
    const TMD5Digest digest = MD5DigestOfString(password);
    Cipher = Engine.CryptoInit(digest);
    Passwords.emplace_back(password);
    return MakePasswordCheck(Engine, *Cipher, digest);
  }
  void ForgetPassword() { Cipher.reset(); }

  TDataEngine& Engine;
  std::vector<std::string> Passwords;
  std::unique_ptr<TCipherContext> Cipher;
  bool Transaction = false;
  bool Written = false;
  bool ForceFlush = false;
};

// Strict change detection, a fixed read-ahead, and the log lines kept in
// order. Not safe for concurrent use.
class TLogClient : public TBufferClient {
 public:
  bool StrictChangeDetection() const override { return true; }
  bool CheckForChanges() override { return false; }
  std::int32_t ReadAheadCount(std::uint8_t) override { return ReadAhead; }
  std::int32_t BlobReadAheadCount() override { return ReadAhead; }
  void LogMessage(std::string_view message) override { Lines.emplace_back(message); }

  std::int32_t ReadAhead = 1;
  std::vector<std::string> Lines;
};

// A field as table creation normalises it: physical size and scale.
inline TFieldDefinition MakeField(std::string_view name, TDataType type, TSubType subType = TSubType::None,
                                  std::uint16_t size = 0, std::uint8_t scale = 0) {
  return MakeFieldDefinition(name, type, subType, size, scale);
}

// Numbers and offsets in order, as table creation gives them.
inline std::vector<TFieldDefinition> Numbered(std::vector<TFieldDefinition> fields) {
  std::int32_t offset = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNo = static_cast<std::int16_t>(i + 1);
    fields[i].Offset = static_cast<std::uint16_t>(offset);
    offset += fields[i].PhysicalSize + 1;
  }
  return fields;
}

// ID integer, Name string(20), Amount BCD(2), Notes memo (compressed), Picture
// BLOB (stored plain).
inline std::vector<TFieldDefinition> SampleFields() {
  TFieldDefinition notes = MakeField("Notes", TDataType::Blob, TSubType::Memo);
  notes.Compression = 6;
  return Numbered({MakeField("ID", TDataType::Integer), MakeField("Name", TDataType::String, TSubType::None, 20),
                   MakeField("Amount", TDataType::Bcd, TSubType::None, 0, 2), notes,
                   MakeField("Picture", TDataType::Blob)});
}

// The sample table's data file created on name, its header and field
// definitions written, and left open: what the table's index and BLOB files
// are made against. Encrypted under the password "secret" when asked.
inline std::unique_ptr<TDataFile> CreateSampleDataFile(TTestTableFiles& table, const std::string& name,
                                                       bool encrypted = false, std::int32_t blobBlockSize = 512) {
  auto data = std::make_unique<TDataFile>(table.Engine, table);
  data->SetFileName(name);
  data->CreateFile();
  TMD5Digest check{};
  if (encrypted) check = table.UsePassword("secret");
  data->InitHeader(0, 1, 0, blobBlockSize, 1024, "", check, encrypted, 0);
  data->SetFieldDefinitions(SampleFields());
  data->WriteHeader(true);
  data->WriteDefinitions();
  return data;
}

// A damage to a sound file and the engine error it must cause.
struct TPatchCase {
  std::size_t Offset;
  TBytes Bytes;
  int Code;
};

// For each case: the sound file with that damage, then attempt, which must
// raise the case's code.
template <class F>
void ExpectPatchedFailures(const std::string& name, const TBytes& sound, const std::vector<TPatchCase>& cases,
                           F&& attempt) {
  for (const TPatchCase& c : cases) {
    WriteWholeFile(name, sound);
    PatchFile(name, c.Offset, c.Bytes);
    EXPECT_EQ(EngineErrorCode(attempt), c.Code) << "offset " << c.Offset;
  }
}

}  // namespace brisel::testing_support
