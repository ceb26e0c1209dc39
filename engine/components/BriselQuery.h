// The query component: runs SQL text against a database. SQL holds one
// statement or a script of statements separated by ";"; the query cuts the
// script into statements, prepares and runs each with the values of its
// ":name" parameters, and, when the last statement is a SELECT, opens on
// that statement's result (a live result when RequestLive was asked for and
// the engine could give one, else a read-only copy).
//
//   TBriselQuery query;
//   query.SetDatabaseName("AppDatabase");
//   query.SetSQL("SELECT FolderID FROM Folder WHERE BoxID = :StorageBoxID");
//   query.Params().Items(0)->SetAsInteger(boxId);   // known once SQL is set
//   query.Open();                                   // grid fills and searches
//   ...
//   upgrade.SetSQL("ALTER TABLE ...; UPDATE ...");
//   upgrade.ExecuteStatement();                     // no dataset expected
//
// With a DataSource, parameters the program left unbound take the values of
// the master's fields of their names, and the query runs again whenever the
// master moves to another record. OnQueryError decides, per failing
// statement of a script, whether to go on, run it again or stop (rolling
// back a transaction the script itself started).
//
// A query belongs to one thread at a time; its events run on that thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/components/BriselDBDataSet.h"
#include "engine/components/BriselParams.h"
#include "platform/dataset/Params.h"

namespace brisel {

class TBriselQuery;
class TQueryStatement;

// What OnQueryError wants done with a statement that failed.
enum class TAbortAction : std::uint8_t { aaContinue, aaRetry, aaAbort };

// The link of a query to its master: re-runs the query when the master's
// state or current record changes.
class TBriselQueryDataLink : public TDetailDataLink {
 public:
  explicit TBriselQueryDataLink(TBriselQuery& query) : Query(query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void CheckBrowseMode() override;

 private:
  TBriselQuery& Query;
};

class TBriselQuery : public TBriselDBDataSet {
 public:
  using TAbortProgressEvent = std::function<void(TObject* sender, std::uint16_t percentDone, bool& abort)>;
  using TAbortErrorEvent = std::function<void(TObject* sender, const std::exception& error, TAbortAction& action)>;

  explicit TBriselQuery(TComponent* owner = nullptr);
  ~TBriselQuery() override;
  std::string_view ClassName() const override { return "TBriselQuery"; }

  std::string GetEngineVersion() const;
  void SetEngineVersion(std::string_view) {}

  // --- the script and its parameters
  TStringList& SQL() { return FSQL; }
  const TStringList& SQL() const { return FSQL; }
  // Text equal to the current one changes nothing; else the query is
  // closed and unprepared and the first statement's parameters are made.
  void SetSQL(std::string_view text);
  void SetSQL(const TStrings& lines);
  // The parameters of the statement about to run.
  TBriselParams& Params() { return FParams; }
  // Values of same-named parameters only.
  void SetParams(const TBriselParams& value);
  TBriselParam* ParamByName(std::string_view name) const { return FParams.ParamByName(name); }
  bool ParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }

  // --- how the statement runs
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // The result is read once, from the first row forward, and its count is
  // not asked: the engine may then hold only a part of its rows at a time
  // (TQueryStatement::ForwardOnly). Going back, First after reading on and
  // RecordCount see only the part held. Takes effect at the next prepare.
  bool ForwardOnly() const { return FForwardOnly; }
  void SetForwardOnly(bool value) { FForwardOnly = value; }
  std::int32_t MaxRowCount() const { return FMaxRowCount; }
  // Reaches a prepared statement at once.
  void SetMaxRowCount(std::int32_t value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value);

  // --- master
  TDataSource* DataSource() const { return FDataLink.DataSource(); }
  void SetDataSource(TDataSource* value);
  TDataSource* GetDataSource() override { return FDataLink.DataSource(); }
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) override;

  // --- running
  bool Prepared() const { return FPrepared; }
  // runsAtOnce: an execution follows (TQueryStatement::RunsAtOnce).
  void SetPrepared(bool value, bool runsAtOnce = false);
  // Holds the statement prepared (and the database in use) until
  // UnprepareStatement, across closing and opening.
  void PrepareStatement();
  void UnprepareStatement();
  // Runs the whole script; opens on the result when the last statement is
  // a SELECT, else leaves the query closed.
  void ExecuteStatement();
  // Totals of the statements of the last execution.
  std::int32_t RowsAffected() const { return FRowsAffected; }
  double ExecutionTime() const { return FExecutionTime; }
  // The current statement as the engine gets it (":name" replaced by "?").
  const std::string& StatementText() const { return FStatementText; }
  // The plan texts of the last execution (empty: plans are not asked for).
  const TStringList& Plan() const { return FPlan; }
  // The prepared statement, or none.
  TQueryStatement* Statement() const { return FStatement.get(); }

  // --- events
  TAbortProgressEvent OnQueryProgress;
  TProgressEvent OnSaveProgress;
  TNotifyEvent OnGetParams;
  TNotifyEvent BeforeExecute;
  TNotifyEvent AfterExecute;
  TAbortErrorEvent OnQueryError;
  // The transfer and maintenance events are the dataset's own.

  // --- provider support (BriselProviderSupport.cpp)
  // The one table the SELECT of SQL reads, else empty.
  std::string PSGetTableName() override;
  // A non-empty text becomes SQL.
  void PSSetCommandText(std::string_view commandText) override;
  void PSExecute() override { ExecuteStatement(); }
  // The order the ORDER BY of SQL gives, or none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder() override;
  // A copy of Params, kept by the query and made again at each call.
  TParams* PSGetParams() override;
  // A non-empty list gives its values to the parameters of the same names;
  // the query closes, so that the next opening runs with them.
  void PSSetParams(const TParams& params) override;

  bool SetDatabaseFlag(int flag, bool value) override;
  // Closes, then unprepares.
  void CloseDataSet() override;
  void DatabaseDetached() override;

 protected:
  // The transfers work on the open result.
  void WithTransferCursor(const std::function<void(TDataCursor&)>& body) override;
  TDataCursor* CreateCursor() override;
  void DestroyCursor() override;
  bool FetchMoreRows() override;
  void CloseCursor() override;
  bool GetCanModify() override;
  bool RecordsFixedSinceOpen() override;

 private:
  friend class TBriselQueryDataLink;

  void QueryChanged();
  void CutNextStatement(bool createParams);
  bool CreatesParams() const;
  // Runs the script; the result cursor of the last statement, or none.
  TDataCursor* ExecuteSQL();
  void InstallHandlers();
  void RemoveHandlers();
  void BindMasterValues();
  void NoteScriptTransaction();
  void RollbackScriptTransaction();
  void RestartScript();
  // The master moved: run again with its new values.
  void RefreshParams();

  TStringList FSQL;
  TBriselParams FParams;
  TParams FProviderParams;
  TStringList FPlan;
  std::unique_ptr<TQueryStatement> FStatement;
  bool FPrepared = false;
  bool FParamCheck = true;
  bool FRequestLive = false;
  bool FForwardOnly = false;
  std::int32_t FMaxRowCount = -1;
  bool FReadOnly = false;
  std::string FStatementText;
  // The script joined for CutNextStatement, kept so that its storage serves
  // the next script.
  std::string FScriptText;
  TSqlScanPosition FScan;
  // Taken before each statement is cut, so that a retry cuts it again.
  TSqlScanPosition FSavedScan;
  std::int32_t FRowsAffected = 0;
  double FExecutionTime = 0;
  // ExecuteStatement opens on the cursor it already has.
  bool FOpeningWithResult = false;
  TDataCursor* FResultCursor = nullptr;
  // ExecuteStatement's usage flag stays with the open result until it closes.
  bool FOpenedByExecute = false;
  // A START TRANSACTION of the running script began the database's
  // transaction.
  bool FScriptTransaction = false;
  TBriselQueryDataLink FDataLink;
};

}  // namespace brisel
