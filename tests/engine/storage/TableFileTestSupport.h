// Helpers of the table-file tests: an open table that holds passwords and
// flags, a cursor that collects log lines, and the field and index
// definitions of a small sample table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileTestSupport.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/crypto/Md5.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel::testing_support {

class TTestTableFiles : public TTableFilesOwner {
 public:
  explicit TTestTableFiles(TDataEngine& engine) : Engine(engine) {}

  bool InTransaction() const override { return Transaction; }
  bool TableWritten() const override { return Written; }
  void MarkTableWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return ForceFlush; }
  std::string TableName() const override { return "Box"; }
  std::string DatabaseName() const override { return "Archive"; }

  void SetPasswordByDigest(const TMD5Digest& check) override {
    for (const std::string& p : Passwords) {
      const TMD5Digest digest = MD5DigestOfString(p);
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
  TFieldDefinition f;
  f.FieldName = std::string(name);
  f.DataType = type;
  f.SubType = subType;
  f.Size = size;
  f.Scale = scale;
  UpdateFieldPhysicalSize(f);
  UpdateFieldPhysicalScale(f);
  return f;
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

// Writes bytes over the file's bytes from offset on.
inline void PatchFile(const std::string& name, std::size_t offset, const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> all = ReadWholeFile(name);
  std::copy(bytes.begin(), bytes.end(), all.begin() + static_cast<std::ptrdiff_t>(offset));
  WriteWholeFile(name, all);
}

// A damage to a sound file and the engine error it must cause.
struct TPatchCase {
  std::size_t Offset;
  std::vector<std::uint8_t> Bytes;
  int Code;
};

// For each case: the sound file with that damage, then attempt, which must
// raise the case's code.
template <class F>
void ExpectPatchedFailures(const std::string& name, const std::vector<std::uint8_t>& sound,
                           const std::vector<TPatchCase>& cases, F&& attempt) {
  for (const TPatchCase& c : cases) {
    WriteWholeFile(name, sound);
    PatchFile(name, c.Offset, c.Bytes);
    EXPECT_EQ(EngineErrorCode(attempt), c.Code) << "offset " << c.Offset;
  }
}

}  // namespace brisel::testing_support
