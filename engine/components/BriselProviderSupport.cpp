// Provider support of the dataset components: how a table or query answers
// a provider that reads it and applies a delta's updates through it.
#include <exception>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "engine/components/BriselDBDataSet.h"
#include "engine/components/BriselDataSet.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/cursor/DataCursor.h"
#include "engine/lib/EngineError.h"
#include "platform/dataset/Params.h"
#include "platform/dataset/Provider.h"

namespace brisel {

namespace {

// The value a parameter of an update's SQL text takes from the delta:
// "OLD_name" the old value of field name, any other name its field's new
// value, or the old one when the update left the field as it was. Names
// without a field of the delta keep their value.
void AssignFromDelta(TParam& param, TDataSet& delta) {
  const std::string& name = param.Name();
  // The length test makes sure something follows the prefix: "OLD_ID" looks up field ID, while a
  // bare "OLD_" is treated as an ordinary name. An "OLD_" name without a matching field returns
  // here as well, so it never falls through to a field literally called that.
  if (name.size() > 4 && SameTextAscii(std::string_view(name).substr(0, 4), "OLD_")) {
    if (TField* field = delta.FindField(std::string_view(name).substr(4))) {
      param.AssignFieldValue(field, field->OldValue());
    }
    return;
  }
  TField* field = delta.FindField(name);
  if (field == nullptr) return;
  Variant value = field->NewValue();
  if (value.IsEmpty()) value = field->OldValue();
  param.AssignFieldValue(field, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// The dataset over a cursor

EUpdateError TBriselDataSet::PSGetUpdateException(std::exception_ptr error, const EUpdateError* previous) {
  // Rethrowing is how the exception's type is found out from the pointer. Only an engine error is
  // converted here, carrying its code and, when there is a previous error, that error's code
  // (otherwise 0).
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const EBriselEngineError& engineError) {
      return EUpdateError(engineError.what(), "", engineError.ErrorCode, previous != nullptr ? previous->ErrorCode : 0,
                          error);
    } catch (...) {
      // Not the engine's: the platform's answer.
    }
  }
  return TBriselBaseDataSet::PSGetUpdateException(error, previous);
}

void TBriselDataSet::PSReset() {
  TBriselBaseDataSet::PSReset();
  if (FCursor != nullptr) FCursor->Refresh();
}

bool TBriselDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) {
  if (!OnUpdateRecord) return false;
  // Starts as a failure, so a handler that leaves the action untouched does not count as having
  // applied the update.
  TUpdateAction action = TUpdateAction::uaFail;
  OnUpdateRecord(&delta, updateKind, action);
  return action == TUpdateAction::uaApplied;
}

// ---------------------------------------------------------------------------
// The dataset bound to a database

bool TBriselDBDataSet::PSInTransaction() {
  // Only looks the database up, without taking the provider's hold on it; a name the session does
  // not find means no transaction.
  TBriselSession* session = GetEngineComponent().GetSession(FSessionName);
  const TBriselDatabase* database = session->FindDatabase(FDatabaseName);
  return database != nullptr && database->InTransaction();
}

void TBriselDBDataSet::PSStartTransaction() {
  // The hold comes first, since FDatabase is used right after it. On success the flag stays set
  // beyond this call, until PSEndTransaction clears it.
  const bool held = SetDatabaseFlag(ProviderFlag, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    // A transaction this dataset's provider already runs keeps its hold on
    // the database: giving it up could free a temporary database and roll
    // that transaction back unseen.
    if (!held) SetDatabaseFlag(ProviderFlag, false);
    throw;
  }
}

void TBriselDBDataSet::PSEndTransaction(bool commit) {
  try {
    // The transaction is finished before the flag is cleared, because dropping the hold first
    // could free a temporary database with its transaction still open. A failing commit or
    // rollback drops the hold too, then passes its error on.
    if (FDatabase != nullptr) {
      if (commit) {
        FDatabase->Commit(true);
      } else {
        FDatabase->Rollback();
      }
    }
  } catch (...) {
    SetDatabaseFlag(ProviderFlag, false);
    throw;
  }
  SetDatabaseFlag(ProviderFlag, false);
}

std::int32_t TBriselDBDataSet::PSExecuteStatement(std::string_view sql, const TParams& params,
                                                  std::unique_ptr<TDataSet>* resultSet) {
  // Takes the hold just for this call. Inside a transaction begun by PSStartTransaction the flag
  // is already set, so held is true and both exits leave it for PSEndTransaction to clear.
  const bool held = SetDatabaseFlag(ProviderFlag, true);
  std::int32_t rows = 0;
  try {
    std::unique_ptr<TBriselQuery> query;
    if (resultSet != nullptr) query = std::make_unique<TBriselQuery>();
    std::unique_ptr<TBriselParams> values;
    if (params.Count() != 0) {
      values = std::make_unique<TBriselParams>(this);
      values->Assign(&params);
    }
    rows = FDatabase->Execute(sql, values.get(), query.get());
    // Handed over only after Execute has succeeded; if it throws, the caller's pointer is
    // unchanged and the query is freed here.
    if (resultSet != nullptr) *resultSet = std::move(query);
  } catch (...) {
    if (!held) SetDatabaseFlag(ProviderFlag, false);
    throw;
  }
  if (!held) SetDatabaseFlag(ProviderFlag, false);
  return rows;
}

// Tries the OnUpdateRecord handler first, then the update object's SQL. False means neither
// applied the update; a failing statement raises instead.
bool TBriselDBDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet& delta) {
  if (TBriselDataSet::PSUpdateRecord(updateKind, delta)) return true;
  const auto* updateObject = dynamic_cast<const TBriselSQLUpdateObject*>(UpdateObject());
  if (updateObject == nullptr) return false;
  const std::string sql = updateObject->GetSQL(updateKind);
  if (sql.empty()) return false;

  TBriselParams parsed(this);
  TSqlScanPosition scan;
  std::string statementText;
  // Parsed only to learn the parameter names: statementText is not used further, and the original
  // sql goes to PSExecuteStatement. With "UPDATE T SET A = :A WHERE ID = :OLD_ID", A receives its
  // new value and OLD_ID the old value of ID.
  parsed.ParseSQL(sql, scan, statementText, true);
  TParams params;
  params.Assign(&parsed);
  for (int i = 0; i < params.Count(); ++i) AssignFromDelta(*params.Items(i), delta);
  // Zero affected rows means the statement's condition matched no record, which is raised as an
  // error rather than answered with false.
  if (PSExecuteStatement(sql, params) == 0) DatabaseError("Record not found or changed by another user", this);
  return true;
}

// ---------------------------------------------------------------------------
// The table

void TBriselTable::PSSetCommandText(std::string_view commandText) {
  if (!commandText.empty()) SetTableName(commandText);
}

bool TBriselTable::HasAllFields(std::string_view fieldNames) const {
  if (fieldNames.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    // For "A;B" the first pass finds the separator at 1, checks "A" and moves start to 2; the
    // second finds none, checks "B" and ends.
    const std::size_t end = fieldNames.find(';', start);
    const std::string_view name = fieldNames.substr(start, end == std::string_view::npos ? end : end - start);
    if (FindField(name) == nullptr) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::string TBriselTable::PSGetKeyFields() {
  std::string keyFields = TBriselDBDataSet::PSGetKeyFields();
  if (!keyFields.empty() || !TableExists()) return keyFields;
  UpdateIndexDefs();
  for (int i = 0; i < FIndexDefs.Count(); ++i) {
    const TIndexDef* index = FIndexDefs.Items(i);
    if (!index->Options().Contains(TIndexOption::ixUnique)) continue;
    const std::string fields = index->Fields();
    // Without any fields in the dataset there is nothing to check against, so the index is
    // accepted as it is. The first fitting unique index wins, in definition order.
    if (!fields.empty() && (FieldCount() == 0 || HasAllFields(fields))) return fields;
  }
  return "";
}

std::unique_ptr<TIndexDef> TBriselTable::PSGetDefaultOrder() {
  UpdateIndexDefs();
  const TIndexDef* order = nullptr;
  try {
    if (!IndexName().empty()) {
      order = FIndexDefs.Find(IndexName());
    } else if (!IndexFieldNames().empty()) {
      order = FIndexDefs.FindIndexForFields(IndexFieldNames());
    }
  } catch (const EDatabaseError&) {
    // The selector names no index (yet): the table's own key orders it.
  }
  // An index using a field the dataset lacks cannot serve as the order, even when it was selected
  // explicitly; the search below then replaces it.
  if (order != nullptr && !HasAllFields(order->Fields())) order = nullptr;
  // Two passes, so a primary index wins even if a unique one stands before it. An order already
  // found makes both inner loops end at once.
  for (const TIndexOption kind : {TIndexOption::ixPrimary, TIndexOption::ixUnique}) {
    for (int i = 0; i < FIndexDefs.Count() && order == nullptr; ++i) {
      const TIndexDef* index = FIndexDefs.Items(i);
      if (index->Options().Contains(kind) && HasAllFields(index->Fields())) order = index;
    }
  }
  if (order == nullptr) return nullptr;
  // The caller owns this copy, which belongs to no collection and so does not depend on
  // FIndexDefs.
  auto copy = std::make_unique<TIndexDef>(nullptr);
  copy->Assign(order);
  return copy;
}

std::unique_ptr<TIndexDefs> TBriselTable::PSGetIndexDefs(TIndexOptions indexTypes) {
  UpdateIndexDefs();
  return GetIndexDefs(FIndexDefs, indexTypes);
}

void TBriselTable::PSSetParams(const TParams& params) {
  // Named values go to the index fields of those names, unnamed ones to
  // the index fields in their order.
  const auto assignKey = [&] {
    for (int i = 0; i < params.Count(); ++i) {
      const TParam* param = params.Items(i);
      // The position counts all parameters, not just unnamed ones: an unnamed one after a named
      // one goes to the second index field.
      TField* field = param->Name().empty() ? GetIndexField(i) : FieldByName(param->Name());
      field->SetValue(param->Value());
    }
  };
  if (params.Count() > 0) {
    Open();
    // The same values are assigned once for the start and once for the end of the range, leaving
    // only records whose key equals them. Each assignment must follow its own SetRange call.
    SetRangeStart();
    assignKey();
    SetRangeEnd();
    assignKey();
    ApplyRange();
  } else if (Active()) {
    CancelRange();
  }
  PSReset();
}

// ---------------------------------------------------------------------------
// The query

std::string TBriselQuery::PSGetTableName() { return GetTableNameFromSQL(FSQL.Text()); }

void TBriselQuery::PSSetCommandText(std::string_view commandText) {
  if (!commandText.empty()) SetSQL(commandText);
}

std::unique_ptr<TIndexDef> TBriselQuery::PSGetDefaultOrder() {
  // The inherited answer takes precedence; the statement's ORDER BY is consulted only without one.
  if (std::unique_ptr<TIndexDef> order = TBriselDBDataSet::PSGetDefaultOrder()) return order;
  return GetIndexForOrderBy(FSQL.Text(), *this);
}

TParams* TBriselQuery::PSGetParams() {
  // Rebuilt from FParams at each call, so edits made through the returned pointer do not reach the
  // query; PSSetParams does that. The list stays the query's own.
  FProviderParams.Assign(&FParams);
  return &FProviderParams;
}

void TBriselQuery::PSSetParams(const TParams& params) {
  // An empty list leaves the query's present parameters alone, but the query is closed either way.
  if (params.Count() != 0) {
    TBriselParams values(this);
    values.Assign(&params);
    SetParams(values);
  }
  Close();
}

}  // namespace brisel
