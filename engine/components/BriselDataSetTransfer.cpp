// Whole-table transfers of TBriselDataSet (delimited text files and
// streams, handed to the cursor in one call), the relays that bring the
// cursor's progress, log and data-loss reports to the dataset's events, and
// the table component's transfer operations.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/cursor/fields/CursorFields.h"
#include "engine/cursor/transfer/CursorTransfer.h"
#include "engine/lib/ByteOrder.h"
#include "engine/storage/directory/DataDirectory.h"
#include "engine/storage/formats/DataFile.h"
#include "engine/storage/formats/FieldTypes.h"

namespace brisel {

namespace {

// The names of a ";"-separated field list, blanks around them dropped.
std::vector<std::string> FieldListNames(std::string_view fieldList) {
  std::vector<std::string> names;
  while (!fieldList.empty()) {
    const std::size_t split = fieldList.find(';');
    std::string_view name = fieldList.substr(0, split);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);
    if (split == std::string_view::npos) break;
    fieldList.remove_prefix(split + 1);
  }
  return names;
}

TTransferOptions TextOptions(std::string_view fileName, char delimiter, bool headerLine, std::string_view dateFormat,
                             std::string_view timeFormat, char decimalSeparator) {
  TTransferOptions options;
  options.FileName = std::string(fileName);
  options.Delimiter = delimiter;
  options.HeaderLine = headerLine;
  options.DateFormat = std::string(dateFormat);
  options.TimeFormat = std::string(timeFormat);
  options.DecimalChar = decimalSeparator;
  return options;
}

// The cursor's progress reports go to an event for the duration of one
// operation.
class TProgressScope {
 public:
  TProgressScope(TDataCursor& cursor, TCursorProgressHandler handler) : Cursor(cursor) {
    Cursor.SetProgressEvent(std::move(handler));
  }
  ~TProgressScope() { Cursor.SetProgressEvent({}); }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;

 private:
  TDataCursor& Cursor;
};

std::uint16_t Percent(std::int32_t percent) {
  return static_cast<std::uint16_t>(percent < 0 ? 0 : (percent > 65535 ? 65535 : percent));
}

}  // namespace

// ---------------------------------------------------------------------------
// Event relays

TCursorProgressHandler TBriselDataSet::ProgressRelay(TProgressEvent TBriselDataSet::*event) {
  return [this, event](std::int32_t percent) {
    if (this->*event) (this->*event)(this, Percent(percent));
  };
}

TCursorStepProgressHandler TBriselDataSet::SteppedProgressRelay(TSteppedProgressEvent TBriselDataSet::*event) {
  return [this, event](std::string_view step, std::int32_t percent) {
    if (this->*event) (this->*event)(this, step, Percent(percent));
    return true;
  };
}

TCursorLogHandler TBriselDataSet::LogRelay(TLogEvent TBriselDataSet::*event) {
  return [this, event](std::string_view line) {
    if (this->*event) (this->*event)(this, line);
  };
}

TCursorDataLostHandler TBriselDataSet::DataLostRelay() {
  return [this](std::int32_t cause, std::string_view message, bool& stopAsking, bool& continueOn) {
    if (!OnDataLost) return;
    const TDataLossCause lossCause = cause >= 0 && cause <= static_cast<std::int32_t>(TDataLossCause::dlFieldConversion)
                                         ? static_cast<TDataLossCause>(cause)
                                         : TDataLossCause::dlUnknown;
    OnDataLost(this, lossCause, message, continueOn, stopAsking);
  };
}

// A transfer moves the cursor: an open dataset takes its place again, and
// after an import or a load also reads its records afresh.
void TBriselDataSet::RepositionAfterTransfer(bool resync) {
  if (!Active()) return;
  CursorPosChanged();
  UpdateCursorPos();
  if (resync) Resync({});
}

// ---------------------------------------------------------------------------
// Text files

void TBriselDataSet::ImportFromFile(TDataCursor& cursor, std::string_view fileName, char delimiter, bool readHeaders,
                                    std::string_view fieldList, std::string_view dateFormat,
                                    std::string_view timeFormat, char decimalSeparator) {
  if (Active()) CheckBrowseMode();
  TTransferOptions options = TextOptions(fileName, delimiter, readHeaders, dateFormat, timeFormat, decimalSeparator);
  // With a header line the engine matches the columns by its names.
  if (!readHeaders) {
    if (fieldList.empty()) {
      for (std::int32_t fieldNo = 1; fieldNo <= cursor.Fields().FieldCount(); ++fieldNo) {
        options.Fields.push_back(cursor.GetFieldDef(fieldNo));
      }
    } else {
      // A name the cursor lacks stands for a column that is skipped.
      for (const std::string& name : FieldListNames(fieldList)) {
        options.Fields.push_back(cursor.FieldExists(name) ? cursor.GetFieldDefByName(name) : TFieldDefinition{});
      }
    }
  }
  options.ProgressWanted = static_cast<bool>(OnImportProgress);
  try {
    TProgressScope progress(cursor, ProgressRelay(&TBriselDataSet::OnImportProgress));
    cursor.ImportTable(options);
  } catch (...) {
    RepositionAfterTransfer(true);
    throw;
  }
  RepositionAfterTransfer(true);
}

void TBriselDataSet::ExportToFile(TDataCursor& cursor, std::string_view fileName, char delimiter, bool writeHeaders,
                                  std::string_view fieldList, std::string_view dateFormat, std::string_view timeFormat,
                                  char decimalSeparator) {
  if (Active()) CheckBrowseMode();
  TTransferOptions options = TextOptions(fileName, delimiter, writeHeaders, dateFormat, timeFormat, decimalSeparator);
  if (fieldList.empty()) {
    // The cursor's own list: a live result's columns only.
    for (std::int32_t fieldNo = 1; fieldNo <= cursor.Fields().FieldCount(); ++fieldNo) {
      options.Fields.push_back(cursor.GetFieldDef(fieldNo));
    }
  } else {
    // An unknown name raises here, before the file is made.
    for (const std::string& name : FieldListNames(fieldList)) options.Fields.push_back(cursor.GetFieldDefByName(name));
  }
  options.ProgressWanted = static_cast<bool>(OnExportProgress);
  try {
    TProgressScope progress(cursor, ProgressRelay(&TBriselDataSet::OnExportProgress));
    cursor.ExportTable(options);
  } catch (...) {
    RepositionAfterTransfer(false);
    throw;
  }
  RepositionAfterTransfer(false);
}

// ---------------------------------------------------------------------------
// Streams

void TBriselDataSet::LoadCursorFromStream(TDataCursor& cursor, TStream& stream) {
  if (Active()) CheckBrowseMode();
  try {
    TProgressScope progress(cursor, ProgressRelay(&TBriselDataSet::OnLoadFromStreamProgress));
    std::vector<std::uint8_t> block(static_cast<std::size_t>(stream.Size()));
    stream.SetPosition(0);
    if (!block.empty()) stream.ReadBuffer(block.data(), static_cast<std::int32_t>(block.size()));
    cursor.LoadFromStream(block, false, static_cast<bool>(OnLoadFromStreamProgress), TStreamMode::Plain);
  } catch (...) {
    RepositionAfterTransfer(true);
    throw;
  }
  RepositionAfterTransfer(true);
}

void TBriselDataSet::SaveCursorToStream(TDataCursor& cursor, TStream& stream) {
  if (Active()) CheckBrowseMode();
  try {
    TProgressScope progress(cursor, ProgressRelay(&TBriselDataSet::OnSaveToStreamProgress));
    const std::vector<std::uint8_t> block =
        cursor.SaveToStream(static_cast<bool>(OnSaveToStreamProgress), TStreamMode::Plain);
    stream.SetSize(0);
    stream.SetPosition(0);
    if (!block.empty()) stream.WriteBuffer(block.data(), static_cast<std::int32_t>(block.size()));
  } catch (...) {
    RepositionAfterTransfer(false);
    throw;
  }
  RepositionAfterTransfer(false);
}

void TBriselDataSet::ImportTable(std::string_view fileName, char delimiter, bool readHeaders,
                                 std::string_view fieldList, std::string_view dateFormat, std::string_view timeFormat,
                                 char decimalSeparator) {
  WithTransferCursor([&](TDataCursor& cursor) {
    ImportFromFile(cursor, fileName, delimiter, readHeaders, fieldList, dateFormat, timeFormat, decimalSeparator);
  });
}

void TBriselDataSet::ExportTable(std::string_view fileName, char delimiter, bool writeHeaders,
                                 std::string_view fieldList, std::string_view dateFormat, std::string_view timeFormat,
                                 char decimalSeparator) {
  WithTransferCursor([&](TDataCursor& cursor) {
    ExportToFile(cursor, fileName, delimiter, writeHeaders, fieldList, dateFormat, timeFormat, decimalSeparator);
  });
}

void TBriselDataSet::LoadFromStream(TStream& stream) {
  WithTransferCursor([&](TDataCursor& cursor) { LoadCursorFromStream(cursor, stream); });
}

void TBriselDataSet::SaveToStream(TStream& stream) {
  WithTransferCursor([&](TDataCursor& cursor) { SaveCursorToStream(cursor, stream); });
}

// ---------------------------------------------------------------------------
// A run of new records

TBriselTable::TRecordAppender::TRecordAppender(TBriselTable& table) : Table(table) {
  Table.CheckActive();
  Cursor = Table.OpenTempCursor({.Open = true});
  // Without a key position a write has no entry to find the cursor on
  // again afterwards. A server's cursor has no record order: there the
  // position is the server's to keep.
  try {
    Local = !Table.Database()->DataDirectory()->IsRemote();
    if (Local) Cursor->SetIndexNumber(TDataCursor::RecordOrder);
    Record.assign(static_cast<std::size_t>(Cursor->GetRecordSize()), 0);
  } catch (...) {
    Table.FreeTempCursor(Cursor);
    throw;
  }
}

TBriselTable::TRecordAppender::~TRecordAppender() {
  try {
    Table.FreeTempCursor(Cursor);
  } catch (...) {}
}

// The same few fields are named for every record: each is looked up once.
TField& TBriselTable::TRecordAppender::Field(std::string_view name) {
  for (const auto& [known, field] : Named)
    if (known == name) return *field;
  TField* field = Table.FieldByName(name);
  Named.emplace_back(std::string(name), field);
  return *field;
}

// A record starts from the defaults when its first value comes, as Append
// gives them.
void TBriselTable::TRecordAppender::Begin() {
  if (Started) return;
  Cursor->InitRecordDefaults(Record);
  Started = true;
}

// The bytes a field's native value has, as the dataset hands them to the
// cursor (SetFieldData).
void TBriselTable::TRecordAppender::Put(TField& field, std::optional<std::span<const std::uint8_t>> value) {
  Begin();
  Cursor->PutField(field.FieldNo(), Record, false, false, value);
}

void TBriselTable::TRecordAppender::SetInteger(std::string_view fieldName, std::int32_t value) {
  std::uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  Put(Field(fieldName), std::span<const std::uint8_t>(bytes));
}

void TBriselTable::TRecordAppender::SetString(std::string_view fieldName, std::string_view value) {
  TField& field = Field(fieldName);
  // A string field's native value: its size and a NUL, the text cut
  // between characters as the field cuts it.
  const std::string_view kept = CutAtCharacter(value, static_cast<std::size_t>(std::max(field.Size(), 0)));
  Text.assign(static_cast<std::size_t>(std::max(field.DataSize(), 0)), 0);
  std::memcpy(Text.data(), kept.data(), std::min(kept.size(), Text.size()));
  Put(field, std::span<const std::uint8_t>(Text));
}

void TBriselTable::TRecordAppender::SetNull(std::string_view fieldName) { Put(Field(fieldName), std::nullopt); }

void TBriselTable::TRecordAppender::Post() {
  Begin();
  // The next record starts anew whether or not this one was stored.
  Started = false;
  // The record stored with its own number in its slot, as Post's move onto
  // it leaves it there by reading it.
  Cursor->AppendRecord(Record, {.Reposition = false, .ComputeHash = true, .NumberStored = Local});
}

// ---------------------------------------------------------------------------
// The table's transfers: on the open cursor, or on one opened shared for
// the purpose, while the maintenance usage flag holds the database.

void TBriselTable::WithTransferCursor(const std::function<void(TDataCursor&)>& body) {
  TMaintenanceUse use(*this);
  TDataCursor* cursor = FCursor != nullptr ? FCursor : OpenTempCursor({.Open = true});
  try {
    body(*cursor);
  } catch (...) {
    try {
      FreeTempCursor(cursor);
    } catch (...) {}
    throw;
  }
  FreeTempCursor(cursor);
}

}  // namespace brisel
