#include "app/output/transfer/ImportAnswer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/data/AppDataMod.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/TLabelName.h"
#include "app/data/TNextID.h"
#include "app/data/TextLength.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselTable.h"
#include "platform/xml/RecordScanner.h"
#include "platform/xml/SaxParser.h"
#include "plugins/transfer/common/RecDesc.h"

namespace cartavelo {

namespace {

// A value that cannot be stored: the import is undone.
class EImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value as a message shows it: at most ShownCharacters characters (a
// line of a file may hold megabytes), cut between characters and marked
// "..." when cut.
constexpr std::size_t ShownCharacters = 60;

std::string ShownValue(const std::string& value) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    if ((static_cast<unsigned char>(value[at]) & 0xC0) == 0x80) continue;
    if (++characters > ShownCharacters) return value.substr(0, at) + "...";
  }
  return value;
}

class TImportAnswerHandler : public platform::TSaxContentHandler, public platform::TRecordHandler {
 public:
  TImportAnswerHandler(const TDataContext& context, const std::vector<TImportFieldClass>& fields, TImportRun& run)
      : Context(context), Fields(fields), Run(run) {}

  void StartElement(platform::TElement& element) override {
    const std::string& name = element.LocalName;
    if (name == "data_records") {
      Transaction = std::make_unique<TTransactionScope>(*Context.Data.CartaveloDB);
      Rows = std::make_unique<brisel::TBriselTable::TRecordAppender>(*Context.Data.tblLabelName);
      Label = std::make_unique<TLabelNameRecClass>(Context);
      Label->Appender = Rows.get();
      Active = true;
      Started = true;
      RecordNumber = 0;
    } else if (name == "data_record" && Active) {
      StartRecord();
    } else if (name == "field" && Active) {
      StartField(element.Attribute("db_id"));
    }
  }

  void EndElement(platform::TElement& element, std::string_view name) override {
    if (!Active) return;
    if (name == "field") {
      EndField(element.Text);
    } else if (name == "data_record") {
      EndRecord();
    } else if (name == "data_records") {
      Guard([&] {
        GiveBackIDs(Context.Data, "LabelName", NextID, EndID);
        Label.reset();
        Rows.reset();
        Transaction->Commit();
        Transaction.reset();
        Active = false;
        Run.Stored = Stored;
        Completed = true;
      });
    }
  }

  // A record the scanner took: the same steps as its elements.
  void TakeRecord(std::span<platform::TScannedField> fields) override {
    if (!Active) return;
    StartRecord();
    for (auto& [id, text] : fields) {
      StartField(id);
      EndField(text);
    }
    EndRecord();
  }

  bool Started = false;
  bool Completed = false;

  // Where the answer broke, for a user: the record and the field being
  // read, never a line of a document the user has not seen.
  std::string Place() const {
    if (RecordNumber == 0) return "before the first data record";
    std::string place = "in data record " + std::to_string(RecordNumber);
    if (Field != nullptr) place += ", field " + Field->Description;
    return place;
  }

 private:
  void StartRecord() {
    ++RecordNumber;
    Field = nullptr;
    Name.reset();
  }

  void StartField(const std::string_view id) {
    Guard([&] {
      std::int64_t number = 0;
      Field = nullptr;
      if (transfer::ParseWholeNumber(id, number)) {
        for (const TImportFieldClass& field : Fields) {
          if (field.FieldIndex == number) Field = &field;
        }
      }
      if (Field == nullptr) throw EImportError("The field " + std::string(id) + " was not part of the import request.");
    });
  }

  void EndField(const std::string& text) {
    Guard([&] {
      std::string value = UnquotedValue(text);
      // What is stored is UTF-8 text that fits its column whole.
      if (!IsStoredText(value))
        throw EImportError("The value of " + Field->Description + " is not UTF-8 text or holds a NUL character.");
      if (Field->Size > 0) {
        if (const std::string why = TooLongText(value, static_cast<std::size_t>(Field->Size), Field->Description);
            !why.empty())
          throw EImportError("The value " + ShownValue(value) + " is too long: " + why + ".");
      }
      Name = std::move(value);
    });
  }

  void EndRecord() {
    Guard([&] { StoreRecord(); });
    if (Run.OnStep) Run.OnStep();
  }

  // Any failure undoes the import, is shown once, and ends the parse.
  template <typename F>
  void Guard(F&& work) {
    try {
      work();
    } catch (const std::exception& e) {
      Label.reset();
      Rows.reset();
      Transaction.reset();
      Active = false;
      Run.Stored = 0;
      Run.Error = "An error was found in data record " + std::to_string(RecordNumber) + " - " + e.what();
      ShowOkMessage(Context.Ui, "Inventory information Import", Run.Error, mkWarning);
      throw;
    }
  }

  void StoreRecord() {
    // One record object stores every row, as a new label each time.
    TLabelNameRecClass& label = *Label;
    label.Clear();
    label.LabelID = 0;
    label.SetLabelName(Name.value_or(""));
    label.SetLabelCategoryID(Run.CategoryID);
    label.SetActiveFlag(true);
    // IDs are taken from NextID a block at a time (one allocation a row
    // cost as much as storing the row), each block twice the last up to
    // IDBlockLimit; a name in use takes none, and what is left of the last
    // block goes back before the commit.
    if (NextID == EndID) {
      NextID = GetNextID(Context.Data, "LabelName", Block);
      EndID = NextID + Block;
      Block = std::min(Block * 2, IDBlockLimit);
    }
    label.IDForNewRow = NextID;
    try {
      if (!label.Save(Context.State.CurrentUser)) throw EImportError("The record was not saved.");
      ++NextID;
      ++Stored;
    } catch (const EDupLabelNameError&) {
      Run.Duplicates.push_back(Name.value_or(""));
    }
  }

  static constexpr std::int32_t FirstIDBlock = 1'000;
  // What is left of a block can go back only while no one else has taken
  // an ID since: the limit bounds the gap another user's label leaves.
  static constexpr std::int32_t IDBlockLimit = 8'000;

  const TDataContext& Context;
  const std::vector<TImportFieldClass>& Fields;
  TImportRun& Run;
  std::unique_ptr<TTransactionScope> Transaction;
  // The import's rows go in through it, within the transaction.
  std::unique_ptr<brisel::TBriselTable::TRecordAppender> Rows;
  // The record object that stores each row through Rows.
  std::unique_ptr<TLabelNameRecClass> Label;
  bool Active = false;
  std::int32_t RecordNumber = 0;
  std::int32_t Stored = 0;
  // The IDs taken and not yet given to a row: NextID up to EndID.
  std::int32_t NextID = 0;
  std::int32_t EndID = 0;
  // The size of the next block of IDs.
  std::int32_t Block = FirstIDBlock;
  const TImportFieldClass* Field = nullptr;
  std::optional<std::string> Name;
};

}  // namespace

std::string UnquotedValue(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::string(text);
  std::string value;
  const std::string_view inner = text.substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    value += inner[i];
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return value;
}

bool ImportMayStart(const TDataContext& context, TImportRun& run) {
  run.Error.clear();
  run.Stored = 0;
  if (!context.Data.CartaveloDB->InTransaction()) return true;
  run.Error = "The label names cannot be imported while another change to the database is in progress.";
  ShowOkMessage(context.Ui, "Inventory information Import", run.Error, mkWarning);
  return false;
}

struct TImportAnswerReader::TState {
  TState(const TDataContext& context, const std::vector<TImportFieldClass>& fields, TImportRun& run)
      : Handler(context, fields, run), Parser(Handler, Handler) {}
  TImportAnswerHandler Handler;
  platform::TScannedPushParser Parser;
};

TImportAnswerReader::TImportAnswerReader(const TDataContext& context, const std::vector<TImportFieldClass>& fields,
                                         TImportRun& run)
    : Context(context), Run(run), State(std::make_unique<TState>(context, fields, run)) {}

// Whatever was stored of an answer that did not finish is undone with the
// handler's transaction.
TImportAnswerReader::~TImportAnswerReader() = default;

bool TImportAnswerReader::Feed(std::string_view bytes) { return State->Parser.Feed(bytes); }

bool TImportAnswerReader::Finish() {
  State->Parser.Feed({}, true);
  const platform::TSaxResult& result = State->Parser.Result();
  // An answer without records starts nothing and stores nothing.
  if (result.Complete() && (State->Handler.Completed || !State->Handler.Started)) return true;
  if (Run.Error.empty()) {
    // The answer broke off: whatever was written is undone with the handler.
    Run.Error = "The import answer is not complete: " + result.Message + " " + State->Handler.Place() + ".";
    ShowOkMessage(Context.Ui, "Inventory information Import", Run.Error, mkWarning);
  }
  Run.Stored = 0;
  return false;
}

bool StoreImportAnswer(const TDataContext& context, std::string_view answer,
                       const std::vector<TImportFieldClass>& fields, TImportRun& run) {
  if (!ImportMayStart(context, run)) return false;
  TImportAnswerReader reader(context, fields, run);
  reader.Feed(answer);
  return reader.Finish();
}

}  // namespace cartavelo
