/*
 * Runs a script of SQL statements one after another and shows the last one's result cursor as a
 * dataset. A change of the text resets the scan and cuts the first statement and its parameters.
 * Opening and ExecuteStatement both reach ExecuteSQL, which prepares, binds and runs the current
 * statement, then cuts the next until the text is used up. FScan, FStatementText and FParams
 * describe the statement cut last, while FStatement is the one prepared last, so the old one has
 * to be unprepared before a new cut can be prepared. A master link reruns an open query by closing
 * and opening it.
 */
#include "engine/components/BriselQuery.h"

#include <utility>

#include "engine/components/BriselEngine.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"

namespace brisel {

// ---------------------------------------------------------------------------
// Master link

TDataSet* TBriselQueryDataLink::GetDetailDataSet() { return &Query; }

void TBriselQueryDataLink::ActiveChanged() {
  if (Query.Active()) Query.RefreshParams();
}

void TBriselQueryDataLink::RecordChanged(TField* field) {
  // A single field being edited in the master is not a move.
  if (field == nullptr && Query.Active()) Query.RefreshParams();
}

void TBriselQueryDataLink::CheckBrowseMode() {
  if (Query.Active()) Query.CheckBrowseMode();
}

// ---------------------------------------------------------------------------
// Creation and settings

TBriselQuery::TBriselQuery(TComponent* owner) : TBriselDBDataSet(owner), FParams(this), FDataLink(*this) {
  FSQL.OnChange = [this](TObject*) { QueryChanged(); };
}

TBriselQuery::~TBriselQuery() {
  // Closed and unprepared while this class's overrides still run.
  Destroying();
  // A destructor must not let an exception out, so a failing close is swallowed. The close may
  // then have stopped before unpreparing, which is why the statement is freed again below.
  try {
    CloseDataSet();
  } catch (...) {}
  FStatement.reset();
  FPrepared = false;
  FSQL.OnChange = nullptr;
}

std::string TBriselQuery::GetEngineVersion() const { return std::string(TBriselEngine::EngineVersionText); }

void TBriselQuery::SetSQL(std::string_view text) {
  // As SetSQL of a list split from text, without making that list: the
  // same lines, the same one change bracket.
  if (FSQL.EqualsText(text)) return;
  // Closed before the text is touched: if closing throws, the old script is still in place.
  CloseDataSet();
  FSQL.SetText(text);
}

void TBriselQuery::SetSQL(const TStrings& lines) {
  if (FSQL.Equals(lines)) return;
  CloseDataSet();
  FSQL.BeginUpdate();
  try {
    FSQL.Assign(&lines);
  } catch (...) {
    // The bracket is closed on failure too, else the list would stay in its update state and hold
    // back later change calls.
    FSQL.EndUpdate();
    throw;
  }
  FSQL.EndUpdate();
}

void TBriselQuery::SetParams(const TBriselParams& value) { FParams.AssignValues(value); }

void TBriselQuery::SetMaxRowCount(std::int32_t value) {
  FMaxRowCount = value;
  if (FStatement != nullptr) FStatement->SetMaxRowCount(value);
}

void TBriselQuery::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  CheckInactive();
  FReadOnly = value;
}

void TBriselQuery::SetDataSource(TDataSource* value) {
  if (value != nullptr && IsLinkedTo(value)) DatabaseError("Circular data links are not allowed", this);
  FDataLink.SetDataSource(value);
}

bool TBriselQuery::GetCanModify() { return TBriselDBDataSet::GetCanModify() && !FReadOnly; }

void TBriselQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) {
  masterFields.clear();
  detailFields.clear();
  TDataSource* source = DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int i = 0; i < FParams.Count(); ++i) {
    const std::string& name = FParams.Item(i)->Name();
    TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* own = FindField(name)) detailFields.push_back(own);
  }
}

// ---------------------------------------------------------------------------
// The script

bool TBriselQuery::CreatesParams() const {
  // At design time parameters are made even with ParamCheck off.
  return FParamCheck || ComponentState().Contains(TComponentStateFlag::csDesigning);
}

void TBriselQuery::QueryChanged() {
  FScan = TSqlScanPosition{};
  // While the component is being read in, the text is cut without making parameters, and nothing
  // is closed or announced.
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    CutNextStatement(false);
    return;
  }
  CloseDataSet();
  CutNextStatement(CreatesParams());
  DataEvent(TDataEvent::dePropertyChange, 0);
}

void TBriselQuery::CutNextStatement(bool createParams) {
  FSavedScan = FScan;
  FSQL.GetText(FScriptText);
  const std::string_view sql = FScriptText;
  if (!createParams) {
    FParams.ParseSQL(sql, FScan, FStatementText, false);
    return;
  }
  // The list object stays the same for those holding it; only its
  // parameters change, keeping the values of the names that remain.
  TBriselParams fresh(this);
  fresh.ParseSQL(sql, FScan, FStatementText, true);
  // No parameters before or after: nothing to carry over or replace.
  if (fresh.Count() == 0 && FParams.Count() == 0) return;
  // The old values must move into the fresh list before Assign replaces the old one. Going from
  // :A, :B to :B, :C keeps B's value, drops A and leaves C without one.
  fresh.AssignValues(FParams);
  FParams.Assign(&fresh);
}

void TBriselQuery::RestartScript() {
  FScan = TSqlScanPosition{};
  CutNextStatement(CreatesParams());
}

// ---------------------------------------------------------------------------
// Preparing

void TBriselQuery::SetPrepared(bool value, bool runsAtOnce) {
  // This check comes before the comparison, so even a call that would change nothing raises an
  // error on an open query.
  CheckInactive();
  // A statement already prepared is kept as it is, and runsAtOnce has no effect on it. New text is
  // prepared only after a SetPrepared(false).
  if (value == FPrepared) return;
  if (!value) {
    FStatement.reset();
    FPrepared = false;
    return;
  }
  if (FStatementText.empty()) DatabaseError("No SQL statement available", this);
  if (Database() == nullptr || Database()->DataDirectory() == nullptr) {
    DatabaseError("Cannot perform this operation on a closed database", this);
  }
  // Held in a local until Prepare succeeds: a failure leaves FStatement empty and FPrepared false.
  auto statement = std::make_unique<TQueryStatement>(*Database()->DataDirectory());
  statement->RequestLive = FRequestLive;
  statement->ForwardOnly = FForwardOnly;
  statement->RunsAtOnce = runsAtOnce;
  statement->SetMaxRowCount(FMaxRowCount);
  statement->Prepare(FStatementText, FScan.StatementLine, FScan.StatementColumn);
  FStatement = std::move(statement);
  FPrepared = true;
}

void TBriselQuery::PrepareStatement() {
  // The flag goes up first because SetPrepared refuses to work without an open database.
  SetDatabaseFlag(QueryPreparedFlag, true);
  SetPrepared(true);
}

void TBriselQuery::UnprepareStatement() {
  SetPrepared(false);
  SetDatabaseFlag(QueryPreparedFlag, false);
}

// Lowering a flag frees the statement only when no other flag is up. With QueryPreparedFlag raised
// by PrepareStatement, closing the dataset lowers DatasetOpenFlag and the statement stays
// prepared.
bool TBriselQuery::SetDatabaseFlag(int flag, bool value) {
  // The statement lives in the database's directory: it goes before the
  // database is given back.
  if (!value && DatabaseFlag(flag) && !OtherDatabaseFlags(flag)) SetPrepared(false);
  return TBriselDBDataSet::SetDatabaseFlag(flag, value);
}

void TBriselQuery::CloseDataSet() {
  // Close has to come first, as unpreparing raises an error while the dataset is active.
  Close();
  UnprepareStatement();
}

void TBriselQuery::DatabaseDetached() {
  // Freed directly and not through SetPrepared(false), whose check for an inactive dataset could
  // raise an error here.
  FStatement.reset();
  FPrepared = false;
  TBriselDBDataSet::DatabaseDetached();
}

// ---------------------------------------------------------------------------
// Running

void TBriselQuery::InstallHandlers() {
  // Works on the prepared statement, whose kind decides which events apply, so it has to run after
  // SetPrepared and before Execute.
  TQueryStatement& statement = *FStatement;
  const auto progress = [this](const TProgressEvent& event) -> TStatementProgressHandler {
    if (!event) return {};
    // The handler refers to the event member itself, not to a copy, so it must not outlive the
    // query. RemoveHandlers takes it off after each run.
    return [this, &event](std::int32_t percent) { event(this, static_cast<std::uint16_t>(percent)); };
  };
  const auto stepped = [this](const TSteppedProgressEvent& event) -> TSteppedProgressHandler {
    if (!event) return {};
    return [this, &event](std::string_view step, std::uint16_t percent) { event(this, step, percent); };
  };
  const auto log = [this](const TLogEvent& event) -> TStatementLogHandler {
    if (!event) return {};
    return [this, &event](std::string_view text) { event(this, text); };
  };
  TDataLostHandler dataLost;
  if (OnDataLost) {
    dataLost = [this](std::uint8_t cause, std::string_view context, bool& continueThis, bool& stopAsking) {
      OnDataLost(this, static_cast<TDataLossCause>(cause), context, continueThis, stopAsking);
    };
  }
  switch (statement.StatementKind) {
    case TStatementKind::Select:
    case TStatementKind::Insert:
    case TStatementKind::Update:
    case TStatementKind::Delete:
      if (OnQueryProgress) {
        statement.SetQueryProgressHandler([this](std::int32_t percent, bool& abort) {
          OnQueryProgress(this, static_cast<std::uint16_t>(percent), abort);
        });
      }
      // The event comes before the master's values: a parameter the program binds in it is then
      // passed over by BindMasterValues.
      if (FParams.Count() != 0 && OnGetParams) OnGetParams(this);
      BindMasterValues();
      break;
    case TStatementKind::AlterTable:
      statement.SetProgressHandler(progress(OnAlterProgress));
      statement.SetDataLostHandler(dataLost);
      break;
    case TStatementKind::OptimizeTable: statement.SetProgressHandler(progress(OnOptimizeProgress)); break;
    case TStatementKind::ExportTable: statement.SetProgressHandler(progress(OnExportProgress)); break;
    case TStatementKind::ImportTable: statement.SetProgressHandler(progress(OnImportProgress)); break;
    case TStatementKind::VerifyTable:
      statement.SetSteppedProgressHandler(stepped(OnVerifyProgress));
      statement.SetLogHandler(log(OnVerifyLog));
      break;
    case TStatementKind::RepairTable:
      statement.SetSteppedProgressHandler(stepped(OnRepairProgress));
      statement.SetLogHandler(log(OnRepairLog));
      break;
    case TStatementKind::UpgradeTable:
      statement.SetSteppedProgressHandler(stepped(OnUpgradeProgress));
      statement.SetLogHandler(log(OnUpgradeLog));
      break;
    case TStatementKind::CreateIndex:
      statement.SetProgressHandler(progress(OnIndexProgress));
      statement.SetDataLostHandler(dataLost);
      break;
    default: break;
  }
}

void TBriselQuery::NoteScriptTransaction() {
  // Noted only once the statement has run: a START TRANSACTION that the
  // engine refuses leaves the transaction with whoever started it, and a
  // failed COMMIT leaves the script's own transaction to be rolled back.
  switch (FStatement->StatementKind) {
    case TStatementKind::StartTransaction: FScriptTransaction = true; break;
    case TStatementKind::Rollback:
    case TStatementKind::Commit: FScriptTransaction = false; break;
    default: break;
  }
}

void TBriselQuery::RemoveHandlers() {
  // There is no statement when preparing itself failed, and ExecuteSQL calls this from its error
  // path in that case too.
  if (FStatement == nullptr) return;
  FStatement->SetQueryProgressHandler({});
  FStatement->SetProgressHandler({});
  FStatement->SetSteppedProgressHandler({});
  FStatement->SetDataLostHandler({});
  FStatement->SetLogHandler({});
}

void TBriselQuery::BindMasterValues() {
  TDataSource* source = DataSource();
  TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams.Count(); ++i) {
    TBriselParam* param = FParams.Items(i);
    // A parameter bound by the program keeps its value. The others are filled from the master
    // again at each run, and one whose name the master lacks stays as it is.
    if (param->Bound()) continue;
    if (const TField* field = master->FindField(param->Name())) {
      param->AssignField(field);
      // Values taken from the master follow it; only the program binds.
      param->SetBound(false);
    }
  }
}

void TBriselQuery::RollbackScriptTransaction() {
  // The flag is cleared before the rollback, so a second call does nothing even if the rollback
  // throws.
  const bool started = std::exchange(FScriptTransaction, false);
  if (started && Database() != nullptr && Database()->InTransaction()) Database()->Rollback();
}

// Each pass of the loop runs one statement, and the result is that of the last pass: for "INSERT
// ...; SELECT ..." the SELECT's cursor replaces whatever the INSERT returned. The totals add up
// over the statements that succeed.
TDataCursor* TBriselQuery::ExecuteSQL() {
  FRowsAffected = 0;
  FExecutionTime = 0;
  FScriptTransaction = false;
  TDataCursor* result = nullptr;
  bool script = false;
  const std::size_t sqlSize = FSQL.TextSize();
  // The script is used up once the scan position is greater than the text's length: with 20
  // characters, at position 21.
  const auto atEnd = [&] { return FScan.Position > static_cast<std::int32_t>(sqlSize); };
  try {
    for (;;) {
      try {
        // Noted before preparing, so that a statement failing to prepare
        // still starts the next execution from the first statement.
        if (!atEnd()) script = true;
        SetPrepared(true, true);
        InstallHandlers();
        if (BeforeExecute) BeforeExecute(this);
        FPlan.Clear();
        TEngineParams engineParams;
        FParams.ToEngine(engineParams);
        std::string plan;
        result = FStatement->Execute(engineParams.StatementParams(), false, plan);
        NoteScriptTransaction();
        FRowsAffected += FStatement->RowsAffected;
        FExecutionTime += FStatement->ExecutionTime;
        if (!plan.empty()) FPlan.SetText(plan);
        RemoveHandlers();
      } catch (const std::exception& error) {
        // A cursor from an earlier pass went with its statement, so it must not be returned after
        // a failure.
        result = nullptr;
        RemoveHandlers();
        if (!OnQueryError || ComponentState().Contains(TComponentStateFlag::csDesigning)) {
          RollbackScriptTransaction();
          throw;
        }
        // An event that leaves the action alone lets the script go on with the next statement.
        TAbortAction action = TAbortAction::aaContinue;
        OnQueryError(this, error, action);
        if (action == TAbortAction::aaAbort) {
          RollbackScriptTransaction();
          // The event has already been given the engine's error, so the caller gets EAbort in its
          // place.
          throw EAbort();
        }
        // With "A; B; C" and B failing, the saved position is where B's cut began. Put back, it
        // makes the cut below yield B again, while aaContinue leaves the scan after B and yields
        // C.
        if (action == TAbortAction::aaRetry) FScan = FSavedScan;
      }
      // Also reached after a failed statement, unless the error ended the script.
      if (AfterExecute) AfterExecute(this);
      if (atEnd()) break;
      CutNextStatement(CreatesParams());
      // An empty cut after the last ";" ends the loop before the unprepare below, so the statement
      // just run keeps its result cursor.
      if (FStatementText.empty()) break;
      // Frees the finished statement with its cursor. Without this, the SetPrepared at the top of
      // the loop would return at once and the old statement would run again.
      SetPrepared(false);
    }
  } catch (...) {
    if (script) RestartScript();
    throw;
  }
  if (result != nullptr && result->ReadOnly()) FReadOnly = true;
  // Only the text, scan and parameters go back to the first statement. FStatement stays the last
  // one, since it owns the result being returned.
  if (script) RestartScript();
  return result;
}

TDataCursor* TBriselQuery::CreateCursor() {
  // When ExecuteStatement is opening the query the script has already run. Running it here again
  // would repeat its changes, such as its INSERTs.
  TDataCursor* cursor = FOpeningWithResult ? FResultCursor : ExecuteSQL();
  // The statement keeps its result cursor either way; a live result is the
  // source table's own cursor.
  FCursorOfStatement = cursor != nullptr && FStatement != nullptr && FStatement->ResultIsSourceCursor;
  return cursor;
}

bool TBriselQuery::RecordsFixedSinceOpen() {
  // A result that is not live is the statement's own copy, written once
  // by the execution that made it; a live one shows its source table,
  // which other cursors and processes change.
  return FCursor != nullptr && FStatement != nullptr && !FStatement->LiveResult && !FStatement->ResultIsSourceCursor &&
         !AnyFilterInForce();
}

bool TBriselQuery::FetchMoreRows() {
  // Rows are fetched only while the dataset shows the statement's own result cursor.
  return FStatement != nullptr && FCursor == FStatement->GetResultCursor() && FStatement->FetchRows();
}

void TBriselQuery::DestroyCursor() {
  // Every result cursor belongs to the statement, which frees it when it
  // runs again or is unprepared.
}

void TBriselQuery::CloseCursor() {
  // The usage flag is lowered after the base class has closed the cursor, on success and on
  // failure. Lowering it earlier could free the statement, and the cursor with it, while the
  // cursor is still in use.
  const bool heldByExecute = std::exchange(FOpenedByExecute, false);
  try {
    TBriselDBDataSet::CloseCursor();
  } catch (...) {
    if (heldByExecute) SetDatabaseFlag(DatasetOpenFlag, false);
    throw;
  }
  if (heldByExecute) SetDatabaseFlag(DatasetOpenFlag, false);
}

void TBriselQuery::ExecuteStatement() {
  CheckInactive();
  // Keeps the database in use during the run. For a SELECT the flag then stays up until
  // CloseCursor lowers it.
  SetDatabaseFlag(DatasetOpenFlag, true);
  try {
    TDataCursor* cursor = ExecuteSQL();
    if (FStatement != nullptr && FStatement->StatementKind == TStatementKind::Select) {
      FOpeningWithResult = true;
      FResultCursor = cursor;
      FOpenedByExecute = true;
      try {
        Open();
      } catch (...) {
        // Reset on failure too, else the next Open would take the stale cursor and not run the
        // script.
        FOpeningWithResult = false;
        FResultCursor = nullptr;
        throw;
      }
      FOpeningWithResult = false;
      FResultCursor = nullptr;
    } else {
      // With no other flag up, this frees the statement. RowsAffected and ExecutionTime stay
      // readable because the query holds its own totals.
      SetDatabaseFlag(DatasetOpenFlag, false);
    }
  } catch (...) {
    FOpenedByExecute = false;
    SetDatabaseFlag(DatasetOpenFlag, false);
    throw;
  }
}

void TBriselQuery::RefreshParams() {
  DisableControls();
  try {
    TDataSource* source = DataSource();
    TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
    // A master in dsSetKey is having search values typed in, not standing on a record to follow.
    if (master != nullptr && master->Active() && master->State() != TDataSetState::dsSetKey) {
      // Reopening runs ExecuteSQL again, and BindMasterValues reads the new record: when the
      // master moves from BoxID 5 to 6, an unbound :BoxID becomes 6. Controls are disabled
      // meanwhile so that they don't show the closed state.
      Close();
      Open();
    }
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---------------------------------------------------------------------------
// Transfers of the open result.

void TBriselQuery::WithTransferCursor(const std::function<void(TDataCursor&)>& body) {
  // Raises an error on a closed query, before FCursor is dereferenced.
  CheckActive();
  body(*FCursor);
}

}  // namespace brisel
