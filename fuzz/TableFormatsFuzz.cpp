// Feeds hostile bytes to the table file formats: index pages of every key
// layout, data files (header, field definitions, records), index files
// (header and definitions) and BLOB files (header and block chains), field
// definitions on their own, and the full-text parameter page chains of an
// index file. The first input byte chooses the target.
// Every file is an in-memory file of one engine. Engine errors are the
// expected answer to damage; anything else escaping, or a page that does
// not encode and decode to itself, is a fault.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/textindex/CursorTextIndex.h"
#include "engine/lib/EngineError.h"
#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/files/EngineFile.h"
#include "engine/storage/formats/BlobFile.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"
#include "engine/storage/formats/IndexFile.h"
#include "engine/storage/formats/IndexPage.h"

namespace {

using namespace brisel;
using TBytes = std::vector<std::uint8_t>;

// Ends the process at once, so a broken expectation reaches the fuzzer as a crash. Unlike an
// assert it does not depend on NDEBUG.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Stands in for the table that owns the files: no transaction, no forced flush and no cipher.
// Written is raised by MarkTableWritten and not lowered again, so each target builds its own
// object.
class TFuzzTable : public TTableFilesOwner {
 public:
  bool InTransaction() const override { return false; }
  bool TableWritten() const override { return Written; }
  void MarkTableWritten() override { Written = true; }
  bool ForceBufferFlush() const override { return false; }
  std::string TableName() const override { return "Fuzz"; }
  std::string DatabaseName() const override { return "Memory"; }
  // Refuses with an engine error, which a target that catches EBriselEngineError takes as an
  // ordinary answer to damage.
  void SetPasswordByDigest(const TMD5Digest&) override { RaiseError(BRISEL_NOTSUFFTABLERIGHTS); }
  TCipherContext* TableCipher() override { return nullptr; }
  bool Written = false;
};

class TFuzzClient : public TBufferClient {
 public:
  bool StrictChangeDetection() const override { return true; }
  bool CheckForChanges() override { return false; }
  std::int32_t ReadAheadCount(std::uint8_t) override { return 4; }
  std::int32_t BlobReadAheadCount() override { return 1; }
  void LogMessage(std::string_view) override { ++Lines; }
  int Lines = 0;
};

// Built on the first call and kept for the whole process. The targets depend on sharing it: a file
// written and closed through one object is opened again by name through another.
TDataEngine& Engine() {
  static TDataEngine engine;
  return engine;
}

constexpr std::string_view DataName = "Memory/Fuzz.dat";
constexpr std::string_view IndexName = "Memory/Fuzz.idx";
constexpr std::string_view BlobName = "Memory/Fuzz.blb";

void WriteMemoryFile(std::string_view name, const TBytes& bytes) {
  TEngineFile f(Engine());
  f.SetInMemory(true);
  f.SetFileName(name);
  f.CreateFile();
  // An empty vector may hand out a null pointer, so the write is skipped and the file stays empty.
  if (!bytes.empty()) f.WriteAt(0, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  f.Close();
}

template <class T>
void OpenMemory(T& file, std::string_view name) {
  file.SetInMemory(true);
  file.SetFileName(name);
  file.Open();
}

// Opens file from the memory file name, runs the header check, verifies
// (a file found sound logs nothing) and repairs. False when it does not open.
bool OpenAndInspect(TTableFile& file, std::string_view name, TFuzzClient& client) {
  try {
    OpenMemory(file, name);
  } catch (const EBriselEngineError&) {
    return false;
  }
  // A refused header does not end the inspection, because verifying and repairing have to cope
  // with such a header too.
  try {
    file.CheckHeader();
  } catch (const EBriselEngineError&) {}
  const int lines = client.Lines;
  Check(file.VerifyRepair(&client, true) == (client.Lines == lines));
  file.VerifyRepair(&client, false);
  // True means that the file opened, not that it is sound: the result of the repair is ignored.
  return true;
}

// A sound data file with one Integer, one String and one memo field, the
// given page and block sizes, and no records.
void WriteSoundDataFile(std::int32_t pageSize, std::int32_t blockSize) {
  TFuzzTable table;
  TDataFile data(Engine(), table);
  data.SetInMemory(true);
  data.SetFileName(DataName);
  data.CreateFile();
  // The block size goes in before the page size, the reverse of this function's own parameter
  // order. Both are int32, so the compiler would not notice a swap.
  data.InitHeader(0, 0, 0, blockSize, pageSize, "", TMD5Digest{}, false, 0);
  std::vector<TFieldDefinition> fields(3);
  const TDataType types[] = {TDataType::Integer, TDataType::String, TDataType::Blob};
  std::int32_t offset = RecordOffsets::FirstField;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].FieldNo = static_cast<std::int16_t>(i + 1);
    fields[i].FieldName = "F" + std::to_string(i + 1);
    fields[i].DataType = types[i];
    fields[i].SubType = types[i] == TDataType::Blob ? TSubType::Memo : TSubType::None;
    fields[i].Size = types[i] == TDataType::String ? 10 : 0;
    // Has to run before the offsets move on, since the next field starts PhysicalSize + 1 bytes
    // after this one. A field of physical size 4 at offset 20 would put its successor at 25.
    UpdateFieldPhysicalSize(fields[i]);
    fields[i].Offset = static_cast<std::uint16_t>(offset);
    offset += fields[i].PhysicalSize + 1;
  }
  data.SetFieldDefinitions(fields);
  data.WriteHeader(true);
  data.WriteDefinitions();
  data.Close();
}

// --- targets

void FuzzPage(std::span<const std::uint8_t> in) {
  // Four control bytes come first: two for the key size, one for flags and one for the page size.
  // The rest is the page image.
  if (in.size() < 4) return;
  static const std::int32_t sizes[] = {1024, 2048, 4096, 16384};
  TFuzzTable table;
  TDataFile data(Engine(), table);
  data.SetIndexPageSize(sizes[in[3] % 4]);
  TIndexFile index(Engine(), table, data);
  TIndexDefinition d;
  // The two bytes form a little-endian number that is folded into 1 to 700, so the key size cannot
  // be zero. Bytes 44 and 1 give 300 and a key of 301 bytes; 700 itself wraps to a key of 1.
  d.KeySize = static_cast<std::uint16_t>(1 + (in[0] | (in[1] << 8)) % 700);
  // One byte carries all the flags: bit 0 is uniqueness, bits 1 and 2 the low part of the
  // compression code, bit 7 adds 4 to it, and bit 3 turns key statistics off. For example 0x85
  // gives a unique index with compression 6 and statistics kept.
  d.Unique = (in[2] & 1) != 0;
  // Codes 4 to 7 are ones a damaged definition may hold.
  d.Compression = static_cast<std::uint8_t>(((in[2] >> 1) & 3) | ((in[2] >> 5) & 4));
  d.NoKeyStatistics = (in[2] & 8) != 0;
  index.RedefineIndex(1, d);
  TBytes image(in.begin() + 4, in.end());
  // Short input is filled up with zeros and long input is cut, so the image is exactly one page.
  image.resize(static_cast<std::size_t>(index.GetPageSize()), 0);

  TPage page(index);
  page.Clear(1);
  try {
    page.LoadImage(image);
  } catch (const EBriselEngineError& e) {
    // Damage in a page may be reported with this one code; any other engine error aborts.
    Check(e.ErrorCode == BRISEL_INDEXCORRUPT);
    return;
  }
  // The used size kept by loading must agree with a count made afresh from the entries.
  const std::int32_t used = page.GetUsedSize();
  page.RecalcUsedSize();
  Check(page.GetUsedSize() == used);
  page.GetTotalKeyCount();
  // A page that still has to be split is not put through the store and reload below.
  if (page.NeedsSplit()) return;

  TBytes again(image.size());
  page.StoreImage(again);
  TPage back(index);
  back.Clear(1);
  // No catch surrounds this load: a page the code itself has stored must be accepted, and an
  // engine error here would leave the target as a fault.
  back.LoadImage(again);
  Check(back.GetKeyCount() == page.GetKeyCount());
  const bool entries = page.IsLeaf() || page.IsBranch();
  for (std::int32_t n = 1; entries && n <= page.GetKeyCount(); ++n) {
    Check(std::memcmp(back.GetKeyPtr(n), page.GetKeyPtr(n), d.KeySize) == 0);
    Check(back.GetEntryLink(n) == page.GetEntryLink(n));
  }
  // Taking the entries out again keeps the used size a recount.
  while (entries && page.IsLeaf() && page.GetKeyCount() > 0) {
    // Takes the middle entry, so removal meets neighbours on both sides while three or more are
    // left. Five entries give n = 3, two give 1, and one gives 1.
    std::int32_t n = 1 + (page.GetKeyCount() - 1) / 2;
    // Comes before DeleteKey, while n still names the entry that is going away.
    page.UpdateEntryCompression(n, false);
    page.DeleteKey(n);
    const std::int32_t kept = page.GetUsedSize();
    page.RecalcUsedSize();
    Check(page.GetUsedSize() == kept);
  }
}

void FuzzDataFile(std::span<const std::uint8_t> in) {
  WriteMemoryFile(DataName, TBytes(in.begin(), in.end()));
  TFuzzTable table;
  TFuzzClient client;
  TDataFile data(Engine(), table);
  try {
    if (!OpenAndInspect(data, DataName, client)) return;
    data.WriteHeader(false);
    data.WriteDefinitions();
    // A second client keeps the log lines of this pass apart from those of the inspection. The
    // pass runs on what was just written back, and its result is not checked.
    TFuzzClient after;
    data.Close();
    OpenMemory(data, DataName);
    data.VerifyRepair(&after, true);
    // Eight blocks at most, which bounds the work for one input.
    for (std::int32_t n = 1; n <= std::min(data.GetBlockCount(), 8); ++n) {
      TBuffer* b = nullptr;
      if (data.GetBuffer(&client, -1, n, true, 1, b)) {
        static_cast<TRecord*>(b)->GetNextFreeRecord();
        data.ReleaseBuffer(b);
      }
    }
  } catch (const EBriselEngineError&) {}
}

// Input: the header (512), definitions 0, 1, 2 and 31 (768 each), then pages.
void FuzzIndexFile(std::span<const std::uint8_t> in) {
  if (in.empty()) return;
  // The index file is opened on top of a data file, so a sound one is made first and the damage
  // stays in the index file.
  WriteSoundDataFile(1024, 512);
  TBytes file(static_cast<std::size_t>(FirstIndexPageOffset), 0);
  const std::size_t places[] = {0, static_cast<std::size_t>(IndexDefinitionsOffset),
                                static_cast<std::size_t>(IndexDefinitionsOffset + IndexDefinitionSize),
                                static_cast<std::size_t>(IndexDefinitionsOffset + 2 * IndexDefinitionSize),
                                static_cast<std::size_t>(IndexDefinitionsOffset + TextIndexDefinitionOffset)};
  const std::size_t lengths[] = {TableHeaderSize, IndexDefinitionSize, IndexDefinitionSize, IndexDefinitionSize,
                                 IndexDefinitionSize};
  std::size_t at = 0;
  // Deals the input out to the five places in turn and stops when it runs out. With 600 bytes the
  // header takes 512, definition 0 gets the remaining 88, and everything else stays zero.
  for (std::size_t i = 0; i < 5 && at < in.size(); ++i) {
    const std::size_t n = std::min(lengths[i], in.size() - at);
    std::memcpy(file.data() + places[i], in.data() + at, n);
    at += n;
  }
  // What is left over starts at FirstIndexPageOffset, because the zeroed front part has exactly
  // that length.
  file.insert(file.end(), in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
  WriteMemoryFile(IndexName, file);

  TFuzzTable table;
  TFuzzClient client;
  TDataFile data(Engine(), table);
  OpenMemory(data, DataName);
  TIndexFile index(Engine(), table, data);
  if (!OpenAndInspect(index, IndexName, client)) return;
  index.VerifyRepair(&client, true);
  for (std::int32_t n = 0; n < IndexSlotCount; ++n) {
    const std::int32_t root = index.GetRootPage(n);
    if (root == 0) continue;
    TBuffer* b = nullptr;
    // Caught for each slot separately, so one damaged root page does not keep the later slots from
    // being tried.
    try {
      if (index.GetBuffer(&client, static_cast<std::int8_t>(n), root, false, 0, b)) index.ReleaseBuffer(b);
    } catch (const EBriselEngineError&) {}
  }
  // Unlike in FuzzDataFile, no catch covers these writes, so an engine error while writing the
  // file back counts as a fault.
  index.WriteHeader(false);
  index.WriteDefinitions(false);
}

// Input: a byte choosing the block size, then the BLOB file.
void FuzzBlobFile(std::span<const std::uint8_t> in) {
  if (in.empty()) return;
  WriteSoundDataFile(1024, in[0] % 2 ? 64 : 512);
  WriteMemoryFile(BlobName, TBytes(in.begin() + 1, in.end()));
  TFuzzTable table;
  TFuzzClient client;
  TDataFile data(Engine(), table);
  OpenMemory(data, DataName);
  TBlobFile blobs(Engine(), table, data);
  if (!OpenAndInspect(blobs, BlobName, client)) return;
  // Every chain, as a reader follows it: links checked, loops stopped.
  std::vector<std::uint8_t> value(static_cast<std::size_t>(blobs.GetBufferSize()));
  // Starts from each of the first sixteen blocks, whether or not a chain really begins there.
  for (std::int32_t first = 1; first <= std::min(blobs.GetBlockCount(), 16); ++first) {
    std::set<std::int32_t> seen;
    std::int32_t n = first;
    try {
      // A chain ends at link 0, at a link outside the file's valid blocks, or at a block already
      // seen. With links 3, 5, 3 the second insert of 3 fails and the loop stops.
      while (n != 0 && blobs.IsValidBlockPointer(n) && seen.insert(n).second) {
        TBuffer* b = nullptr;
        if (!blobs.GetBuffer(&client, -1, n, true, 1, b)) break;
        auto* block = static_cast<TBlock*>(b);
        block->ReadData(0, static_cast<std::int32_t>(value.size()), value.data());
        // The link is read while the buffer is still held, before ReleaseBuffer gives it back.
        n = block->GetNextBlock();
        blobs.ReleaseBuffer(b);
      }
    } catch (const EBriselEngineError&) {}
  }
  TBlobBuffer blob(nullptr);
  TFieldDefinition memo;
  memo.Compression = 6;
  blob.FieldDef = &memo;
  // Holds the bytes of the last block read above, or zeros when none was read, so decompression
  // meets arbitrary data.
  blob.MutableData() = value;
  try {
    blob.DecompressData(Engine());
  } catch (const EBriselEngineError& e) {
    Check(e.ErrorCode == BRISEL_UNCOMPRESS);
  }
}

// Nothing here is caught, so decoding, sizing and key building must take any bytes without raising
// an error.
void FuzzFieldDefinition(std::span<const std::uint8_t> in) {
  TBytes raw(in.begin(), in.end());
  raw.resize(FieldDefinitionSize, 0);
  const TFieldDefinition f =
      DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize>(raw.data(), FieldDefinitionSize));
  TBytes again(FieldDefinitionSize);
  EncodeFieldDefinition(f, std::span<std::uint8_t, FieldDefinitionSize>(again.data(), FieldDefinitionSize));
  const TFieldDefinition back =
      DecodeFieldDefinition(std::span<const std::uint8_t, FieldDefinitionSize>(again.data(), FieldDefinitionSize));
  // Texts longer than their place are cut when stored; the rest stays.
  Check(back.FieldNo == f.FieldNo && back.DataType == f.DataType && back.Offset == f.Offset);
  TFieldDefinition sized = f;
  UpdateFieldPhysicalSize(sized);
  // Sized by the recomputed physical size, not the one decoded from the input, and filled with as
  // much of the raw bytes as fits.
  TBytes value(sized.PhysicalSize, 0);
  std::copy_n(raw.begin(), std::min(value.size(), raw.size()), value.begin());
  TBytes key(static_cast<std::size_t>(FieldKeySize(sized)) + 1, 0);
  (void)EncodeFieldKey(sized, value, key, 0, (in.empty() ? 0 : in[0]) & 1);
  IsValidFieldValueText(f.DefaultValue, f.DataType);
}

// The input after two control bytes is cut into pages of a small payload
// size (the last one may be short), chained in order and, when asked, back
// to the first. A chain is either refused or read into parameters that
// write and read back to themselves.
void FuzzTextParams(std::span<const std::uint8_t> in) {
  if (in.size() < 2) return;
  // Gives a payload of 8 to 127 bytes; a control byte of 130 gives 18. The second byte holds the
  // cyclic flag in bit 0 and the page limit less one above it, so 5 means cyclic with at most 3
  // pages.
  const std::int32_t dataSize = 8 + in[0] % 120;
  const bool cyclic = (in[1] & 1) != 0;
  const std::int32_t maxPages = 1 + (in[1] >> 1);
  std::vector<std::span<const std::uint8_t>> pages;
  for (std::size_t at = 2; at < in.size(); at += static_cast<std::size_t>(dataSize))
    pages.push_back(in.subspan(at, std::min(in.size() - at, static_cast<std::size_t>(dataSize))));
  if (pages.empty()) return;
  std::size_t current = 0;
  // Hands out the page after the current one. A straight chain ends after the last page, while a
  // cyclic one wraps round and does not report an end, so the decoder has to stop by itself.
  const TParamPageSource next = [&](std::span<const std::uint8_t>& payload) {
    if (current + 1 >= pages.size() && !cyclic) return false;
    current = (current + 1) % pages.size();
    payload = pages[current];
    return true;
  };
  TTextIndexParamData params;
  if (!DecodeTextIndexParams(pages[0], next, dataSize, maxPages, params)) return;
  for (const std::string& word : params.StopWords)
    Check(word.size() <= MaxStopWordLength && word.size() <= static_cast<std::size_t>(dataSize));
  const auto written = EncodeTextIndexParams(params, dataSize);
  for (const auto& page : written) Check(page.size() == static_cast<std::size_t>(dataSize));
  std::size_t index = 0;
  const TParamPageSource writtenNext = [&](std::span<const std::uint8_t>& payload) {
    if (index + 1 >= written.size()) return false;
    // Steps first, because page 0 is passed to the decoder directly.
    payload = written[++index];
    return true;
  };
  TTextIndexParamData back;
  Check(DecodeTextIndexParams(written[0], writtenNext, dataSize, static_cast<std::int32_t>(written.size()) + 1, back));
  Check(back.StopWords == params.StopWords && back.SpaceChars == params.SpaceChars &&
        back.IncludeChars == params.IncludeChars);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // May be empty, so each target has to cope with no input at all. Nothing is caught at this level
  // either: the targets decide which engine errors are expected.
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  // Remainder 4 has no case of its own and goes to the field definitions through the default.
  switch (data[0] % 6) {
    case 0: FuzzPage(in); break;
    case 1: FuzzDataFile(in); break;
    case 2: FuzzIndexFile(in); break;
    case 3: FuzzBlobFile(in); break;
    case 5: FuzzTextParams(in); break;
    default: FuzzFieldDefinition(in); break;
  }
  return 0;
}
