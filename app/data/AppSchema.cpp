/*
 * Keeps the data folder's table definitions as constant arrays and builds tables from them. Tables
 * ties the columns and indexes of a table together; DescribeTable copies such an entry into a
 * component's definitions, from which CreateTables and CreateBoxControlTable make the tables that
 * are missing, and DescribeDeletedTable derives the reduced form for a deleted-records twin. The
 * two upgrade functions instead read the stored definitions, decide what is out of date, and only
 * then change the table. A change of structure has to be made both in the arrays, for new folders,
 * and in an upgrade step, for existing ones.
 */
#include "app/data/AppSchema.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/DataErrors.h"
#include "app/data/UiServices.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

using brisel::TBriselTable;
using brisel::TIndexCompression;
using brisel::TIndexOption;
using brisel::TIndexOptions;
using FT = brisel::TFieldType;

namespace {

constexpr TIndexOptions Primary{TIndexOption::ixPrimary, TIndexOption::ixUnique};
// Unique and blind to case: with this on BoxNum, a box "a12" is refused once "A12" exists.
constexpr TIndexOptions UniqueNoCase{TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive};
constexpr TIndexOptions NoCase{TIndexOption::ixCaseInsensitive};
constexpr TIndexOptions Unique{TIndexOption::ixUnique};
constexpr TIndexOptions Plain{};
constexpr TIndexCompression Full = TIndexCompression::icFull;

// Shared by the column lists and DescribeDeletedTable, which drops the column by comparing names
// exactly. A list that spelled the name in another way would carry the lock column into its twin.
constexpr std::string_view LockedBy = "LockedBy";

// The entries are positional: name, type, size, required, description. Size stays 0 for types that
// have no length of their own. A description given here for a new folder has its counterpart in
// BoxPairs for an existing one; UpdatedBy and UpdatedWhen have none in either place.
constexpr TColumnSchema BoxColumns[] = {
    {"BoxID", FT::ftInteger, 0, true},
    {"BoxNum", FT::ftString, 10, false, "Box #"},
    {"BoxDesc", FT::ftString, 50, false, "Box Description"},
    {"LocationID", FT::ftInteger},
    {"CreateDate", FT::ftDate, 0, false, "Date Created"},
    {"CreatedBy", FT::ftString, 30, false, "Created By"},
    {"ShreadDate", FT::ftDate, 0, false, "Store Until Date"},
    {"DateShreaded", FT::ftDate, 0, false, "Date Destroyed"},
    {"ShreadedBy", FT::ftString, 30, false, "Destroyed By"},
    {"UpdatedBy", FT::ftString, 30},
    {"UpdatedWhen", FT::ftDateTime},
    {"Comments", FT::ftMemo, 0, false, "Comments"},
    {LockedBy, FT::ftString, 30},
};
// The unnamed primary index has to stay first in this and the other index lists, because
// DescribeDeletedTable takes the front entry as the twin's key.
constexpr TIndexSchema BoxIndexes[] = {{"", "BoxID", Primary}, {"Boxes", "BoxNum", UniqueNoCase}};

constexpr TColumnSchema BoxControlColumns[] = {
    {"ControlID", FT::ftInteger, 0, true},
    {"BoxID", FT::ftInteger},
    {"CheckOutDate", FT::ftDate, 0, false, "Check Out Date"},
    {"CheckedOutTo", FT::ftString, 30, false, "Check Out To"},
    {"CheckedOutBy", FT::ftString, 30, false, "Check Out By"},
    {"CheckedOutWhen", FT::ftDateTime},
    {"CheckInDate", FT::ftDate, 0, false, "Check In Date"},
    {"CheckedInBy", FT::ftString, 30, false, "Check In By"},
    {"CheckedInWhen", FT::ftDateTime},
    {"Comments", FT::ftMemo, 0, false, "Control Comments"},
    {LockedBy, FT::ftString, 30},
};
// CheckInOut is not unique, so one box may have many control rows, even two with the same
// check-out date; it orders them by box and then by date.
constexpr TIndexSchema BoxControlIndexes[] = {{"", "ControlID", Primary}, {"CheckInOut", "BoxID;CheckOutDate", Plain}};

constexpr TColumnSchema DocCategoryColumns[] = {
    {"DocCategoryID", FT::ftInteger, 0, true},
    {"CategoryDesc", FT::ftString, 30, false, "Doc Category"},
    {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema DocCategoryIndexes[] = {{"", "DocCategoryID", Primary},
                                               {"Categories", "CategoryDesc", UniqueNoCase}};

constexpr TColumnSchema DocTypeColumns[] = {
    {"DocTypeID", FT::ftInteger, 0, true},
    {"TypeDesc", FT::ftString, 30, false, "Doc Type"},
    {"Retention", FT::ftFloat, 0, false, "Retention Period"},
    {"RetentionPeriod", FT::ftString, 1, false, "Retention Code"},
    {"DocCategoryID", FT::ftInteger},
    {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema DocTypeIndexes[] = {
    {"", "DocTypeID", Primary}, {"Docs", "TypeDesc", UniqueNoCase}, {"Category", "DocCategoryID", Plain}};

constexpr TColumnSchema FolderColumns[] = {
    {"FolderID", FT::ftInteger, 0, true},
    {"DocCategoryID", FT::ftInteger},
    {"DocTypeID", FT::ftInteger},
    {"PeriodID", FT::ftInteger},
    {"FolderDesc", FT::ftString, 50, false, "Folder Name"},
    {"BoxID", FT::ftInteger},
    {"ShreadedFlag", FT::ftBoolean, 0, false, "Destroyed Flag"},
    {"Comments", FT::ftMemo, 0, false, "Folder Comments"},
    {LockedBy, FT::ftString, 30},
};
// FolderType must keep the name and field that UpgradeTableIndexes writes in its create index
// statement, so that new and upgraded folders end up with the same index.
constexpr TIndexSchema FolderIndexes[] = {{"", "FolderID", Primary},
                                          {"FolderPeriod", "FolderID;PeriodID", UniqueNoCase},
                                          {"Contents", "BoxID", NoCase},
                                          {"FolderType", "DocTypeID", Plain}};

// The two required columns form the key, so a label appears at most once in a folder. There is no
// LockedBy here, so the twin takes over all of these columns.
constexpr TColumnSchema FolderContentColumns[] = {
    {"FolderID", FT::ftInteger, 0, true}, {"LabelID", FT::ftInteger, 0, true}, {"PeriodID", FT::ftInteger},
    {"DocTypeID", FT::ftInteger},         {"DocCategoryID", FT::ftInteger},
};
// UniqueCheck keeps a label from being in two folders of the same period and document type: with
// label 7, period 3 and type 2 stored for folder 10, the same three values are refused for folder
// 11. UpgradeTableIndexes repeats this field list and must be changed along with it.
constexpr TIndexSchema FolderContentIndexes[] = {{"", "FolderID;LabelID", Primary},
                                                 {"UniqueCheck", "LabelID;PeriodID;DocTypeID", Unique}};

constexpr TColumnSchema LabelCategoryColumns[] = {
    {"LabelCategoryID", FT::ftInteger, 0, true},
    {"CategoryDesc", FT::ftString, 30, false, "Label Category"},
    {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema LabelCategoryIndexes[] = {{"", "LabelCategoryID", Primary},
                                                 {"Categories", "CategoryDesc", UniqueNoCase}};

constexpr TColumnSchema LabelNameColumns[] = {
    {"LabelID", FT::ftInteger, 0, true}, {"LabelName", FT::ftString, 50, false, "Label Name"},
    {"LabelCategoryID", FT::ftInteger},  {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema LabelNameIndexes[] = {
    {"", "LabelID", Primary}, {"Names", "LabelName", UniqueNoCase, Full}, {"Categories", "LabelCategoryID", Plain}};

constexpr TColumnSchema LocationColumns[] = {
    {"LocationID", FT::ftInteger, 0, true},
    {"LocationDesc", FT::ftString, 50, false, "Box Location"},
    {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema LocationIndexes[] = {{"", "LocationID", Primary},
                                            {"Locations", "LocationDesc", UniqueNoCase, Full}};

// The key holds at most 15 characters; the longest names in Tables, such as LabelCategory, have
// 13.
constexpr TColumnSchema NextIDColumns[] = {
    {"TableName", FT::ftString, 15, true},
    {"NextID", FT::ftInteger, 0, true},
};
constexpr TIndexSchema NextIDIndexes[] = {{"", "TableName", Primary}};

constexpr TColumnSchema PeriodColumns[] = {
    {"PeriodID", FT::ftInteger, 0, true},
    {"PeriodDesc", FT::ftString, 20, false, "Folder Period"},
    {"ActiveFlag", FT::ftString, 1, false, "Active"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema PeriodIndexes[] = {{"", "PeriodID", Primary}, {"Periods", "PeriodDesc", UniqueNoCase}};

constexpr TColumnSchema PreferColumns[] = {
    {"PreferID", FT::ftString, 20, true},
    {"PreferValue", FT::ftString, 50},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema PreferIndexes[] = {{"", "PreferID", Primary}};

constexpr TColumnSchema UsersColumns[] = {
    {"UserID", FT::ftInteger, 0, true},
    {"UserName", FT::ftString, 30, false, "User Name"},
    {"UserAccess", FT::ftString, 1, false, "Access Level"},
    {LockedBy, FT::ftString, 30},
};
constexpr TIndexSchema UsersIndexes[] = {{"", "UserID", Primary}, {"UserName", "UserName", UniqueNoCase}};

// After the indexes come the full-text columns, the twin flag and the twin's secondary index. The
// order is the order of creation. BoxControl and FolderContent have a twin without a secondary
// index, while NextID and Prefer have no twin at all. The spans point at the constant arrays
// above, so pointers into this table stay valid for the whole run.
const TTableSchema Tables[] = {
    {"Box", "Storage Boxes", BoxColumns, BoxIndexes, "Comments", true, {"Boxes", "BoxNum", UniqueNoCase}},
    {"BoxControl", "Storage Box Audit Control", BoxControlColumns, BoxControlIndexes, "", true},
    {"DocCategory",
     "Document Categories",
     DocCategoryColumns,
     DocCategoryIndexes,
     "",
     true,
     {"Categories", "CategoryDesc", UniqueNoCase}},
    {"DocType", "Document Types", DocTypeColumns, DocTypeIndexes, "", true, {"Docs", "TypeDesc", UniqueNoCase}},
    {"Folder",
     "File Folders",
     FolderColumns,
     FolderIndexes,
     "Comments",
     true,
     {"FolderPeriod", "FolderID;PeriodID", UniqueNoCase}},
    {"FolderContent", "Folder Contents", FolderContentColumns, FolderContentIndexes, "", true},
    {"LabelCategory",
     "Label Name Categories",
     LabelCategoryColumns,
     LabelCategoryIndexes,
     "",
     true,
     {"Categories", "CategoryDesc", UniqueNoCase}},
    {"LabelName",
     "Label Names",
     LabelNameColumns,
     LabelNameIndexes,
     "",
     true,
     {"Names", "LabelName", UniqueNoCase, Full}},
    {"Location",
     "Box Storage Locations",
     LocationColumns,
     LocationIndexes,
     "",
     true,
     {"Locations", "LocationDesc", UniqueNoCase, Full}},
    {"NextID", "Next ID Numbers", NextIDColumns, NextIDIndexes, "", false},
    {"Period", "Folder Periods", PeriodColumns, PeriodIndexes, "", true, {"Periods", "PeriodDesc", UniqueNoCase}},
    {"Prefer", "User Preferences and Parameters", PreferColumns, PreferIndexes, "", false},
    {"Users", "Cartavelo Users", UsersColumns, UsersIndexes, "", true, {"UserName", "UserName", UniqueNoCase}},
};

// One ALTER TABLE statement of the description upgrade: the column to test,
// the test, and the pairs of SQL text and description it is built from.
struct TDescriptionUpgrade {
  std::string_view TableName;
  // Has to be a column of the stored table, since the definition found for it is used at once. The
  // step's own pairs must give this column a description that no longer meets the test; that is
  // what keeps the step from running again at the next start.
  std::string_view TestColumn;
  // Empty: the test holds when the column has no description; else when
  // its description is this text.
  std::string_view TestDescription;
  // Joined by StatementText with commas. Only the first text names the table; the later ones begin
  // with a space, and each ends in one, so that the quoted description can follow directly.
  std::span<const std::pair<std::string_view, std::string_view>> Pairs;
};

using TPair = std::pair<std::string_view, std::string_view>;

constexpr TPair BoxPairs[] = {
    {"alter table Box redefine column BoxNum varchar(10) description ", "Box #"},
    {" redefine column BoxDesc varchar(50) description ", "Box Description"},
    {" redefine column CreateDate Date description ", "Date Created"},
    {" redefine column CreatedBy varchar(30) description ", "Created By"},
    {" redefine column ShreadDate Date description ", "Store Until Date"},
    {" redefine column DateShreaded Date description ", "Date Destroyed"},
    {" redefine column ShreadedBy varchar(30) description ", "Destroyed By"},
    {" redefine column Comments Memo description ", "Comments"},
};
constexpr TPair BoxControlFirstPairs[] = {
    {"alter table BoxControl redefine column CheckOutDate Date description ", "Check Out Date"},
    {" redefine column CheckedOutTo varchar(50) description ", "Check Out To"},
    {" redefine column CheckedOutBy varchar(30) description ", "Check Out By"},
    {" redefine column CheckInDate Date description ", "Check In Date"},
    {" redefine column CheckedInBy varchar(30) description ", "Check In By"},
    {" redefine column Comments Memo description ", "Control Comments"},
};
// For folders whose CheckedOutTo still has the description "Checked Out To". The date columns are
// not repeated here, as only the wording of these four columns is set.
constexpr TPair BoxControlSecondPairs[] = {
    {"alter table BoxControl redefine column CheckedOutTo varchar(50) description ", "Check Out To"},
    {" redefine column CheckedOutBy varchar(30) description ", "Check Out By"},
    {" redefine column CheckedInBy varchar(30) description ", "Check In By"},
    {" redefine column Comments Memo description ", "Control Comments"},
};
constexpr TPair DocCategoryPairs[] = {
    {"alter table DocCategory redefine column CategoryDesc varchar(30) description ", "Doc Category"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair DocTypePairs[] = {
    {"alter table DocType redefine column TypeDesc varchar(30) description ", "Doc Type"},
    {" redefine column Retention Float description ", "Retention Period"},
    {" redefine column RetentionPeriod varchar(1) description ", "Retention Code"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair FolderFirstPairs[] = {
    {"alter table Folder redefine column FolderDesc varchar(50) description ", "Folder Name"},
    {" redefine column ShreadedFlag Boolean description ", "Destroyed Flag"},
    {" redefine column Comments Memo description ", "Folder Comments"},
};
constexpr TPair FolderSecondPairs[] = {
    {"alter table Folder redefine column Comments Memo description ", "Folder Comments"},
};
constexpr TPair LabelCategoryPairs[] = {
    {"alter table LabelCategory redefine column CategoryDesc varchar(30) description ", "Label Category"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair LabelNamePairs[] = {
    {"alter table LabelName redefine column LabelName varchar(50) description ", "Label Name"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair LocationPairs[] = {
    {"alter table Location redefine column LocationDesc varchar(50) description ", "Box Location"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair PeriodPairs[] = {
    {"alter table Period redefine column PeriodDesc varchar(20) description ", "Folder Period"},
    {" redefine column ActiveFlag varchar(1) description ", "Active"},
};
constexpr TPair UsersPairs[] = {
    {"alter table Users redefine column UserName varchar(30) description ", "User Name"},
    {" redefine column UserAccess varchar(50) description ", "Access Level"},
};

// In the order in which they are tested; the steps of one table test the
// definitions read before its first step.
const TDescriptionUpgrade DescriptionUpgrades[] = {
    {"Box", "BoxNum", "", BoxPairs},
    {"BoxControl", "CheckOutDate", "", BoxControlFirstPairs},
    {"BoxControl", "CheckedOutTo", "Checked Out To", BoxControlSecondPairs},
    {"DocCategory", "CategoryDesc", "", DocCategoryPairs},
    {"DocType", "TypeDesc", "", DocTypePairs},
    {"Folder", "FolderDesc", "", FolderFirstPairs},
    {"Folder", "Comments", "Comments", FolderSecondPairs},
    {"LabelCategory", "CategoryDesc", "", LabelCategoryPairs},
    {"LabelName", "LabelName", "", LabelNamePairs},
    {"Location", "LocationDesc", "", LocationPairs},
    {"Period", "PeriodDesc", "", PeriodPairs},
    {"Users", "UserName", "", UsersPairs},
};

bool SameText(std::string_view a, std::string_view b) { return brisel::SameTextAscii(a, b); }

// A table component of its own on the data folder, set to exclusive use.
std::unique_ptr<TBriselTable> FolderTable(std::string_view directory, std::string_view tableName) {
  auto table = std::make_unique<TBriselTable>();
  table->SetDatabaseName(directory);
  table->SetTableName(tableName);
  // Set before the component is used for anything, so that creation and restructuring both work on
  // a table opened by nobody else.
  table->SetExclusive(true);
  return table;
}

void CreateWithTableOptions(TBriselTable& table, const TTableSchema& schema) {
  // The definitions must be in the component before CreateTable, whose arguments carry only the
  // options of the table as a whole. The full-text column list is empty except for Box and Folder.
  DescribeTable(table, schema);
  table.CreateTable(0, 1, 0, false, "", schema.Description, 4096, 512, 0, schema.TextIndexFields);
}

// The statement as the program's own SQL text: a description goes in as a
// string literal.
std::string StatementText(const TDescriptionUpgrade& upgrade) {
  std::string text;
  for (const auto& [literal, description] : upgrade.Pairs) {
    // The comma goes in front of every pair but the first. DocCategoryPairs thus becomes: alter
    // table DocCategory redefine column CategoryDesc varchar(30) description 'Doc Category',
    // redefine column ActiveFlag varchar(1) description 'Active'.
    if (!text.empty()) text += ",";
    text += literal;
    text += SqlStringLiteral(description);
  }
  return text;
}

void RunStatement(TAppDBDataMod& module, const std::string& statement) {
  brisel::TBriselQuery& query = *module.qryBlank;
  // The query is shared scratch space, so its old text has to go first; Add would otherwise append
  // to the previous statement. Whatever a caller had in qryBlank is lost.
  query.SQL().Clear();
  query.SQL().Add(statement);
  query.ExecuteStatement();
}

}  // namespace

std::span<const TTableSchema> AppTables() { return Tables; }

const TTableSchema* FindAppTable(std::string_view tableName) {
  for (const TTableSchema& schema : Tables) {
    if (SameText(schema.Name, tableName)) return &schema;
  }
  // Callers that pass a fixed name of the schema dereference the result directly; others have to
  // expect null.
  return nullptr;
}

// Answers from the definitions, not from the open table. ColumnSize("box", "boxnum") gives 10, and
// a column without a length, such as BoxID, gives 0 rather than an error.
std::int32_t ColumnSize(std::string_view tableName, std::string_view column) {
  if (const TTableSchema* schema = FindAppTable(tableName))
    for (const TColumnSchema& field : schema->Columns)
      if (SameText(field.Name, column)) return field.Size;
  // Reached for an unknown table as well as for an unknown column of a known one.
  throw std::out_of_range("no column " + std::string(tableName) + "." + std::string(column));
}

std::string SqlStringLiteral(std::string_view text) {
  std::string literal = "'";
  for (const char ch : text) {
    // Doubling the quote keeps it inside the literal: Driver's becomes 'Driver''s'. Other
    // characters pass unchanged, and an empty text gives a pair of quotes.
    if (ch == '\'') literal += '\'';
    literal += ch;
  }
  return literal + "'";
}

std::string DeletedTableName(const TTableSchema& schema) { return "Deleted" + std::string(schema.Name); }

void DescribeTable(TBriselTable& table, const TTableSchema& schema) {
  // Clearing first matters because CreateTables reuses one component: without it, each table would
  // also get the columns and indexes of those before it.
  table.EngineFieldDefs().Clear();
  for (const TColumnSchema& column : schema.Columns)
    table.EngineFieldDefs().Add(column.Name, column.Type, column.Size, column.Required, "", "", "", column.Description);
  table.IndexDefs().Clear();
  for (const TIndexSchema& index : schema.Indexes)
    table.IndexDefs().Add(index.Name, index.Fields, index.Options, "", index.Compression);
}

void DescribeDeletedTable(TBriselTable& table, const TTableSchema& schema) {
  table.EngineFieldDefs().Clear();
  for (const TColumnSchema& column : schema.Columns) {
    // Only name, type, size and the required flag are passed on, which is how the twin comes to
    // have no descriptions.
    if (column.Name != LockedBy) table.EngineFieldDefs().Add(column.Name, column.Type, column.Size, column.Required);
  }
  table.EngineFieldDefs().Add("DeletedBy", FT::ftString, 30);
  table.IndexDefs().Clear();
  // Needs at least one index in the schema, as front() on an empty span is undefined.
  const TIndexSchema& primary = schema.Indexes.front();
  table.IndexDefs().Add(primary.Name, primary.Fields, primary.Options, "", primary.Compression);
  const TIndexSchema& secondary = schema.DeletedIndex;
  // The twin gets this one index at most, however many the table has: of Folder's three secondary
  // indexes only FolderPeriod is taken over.
  if (!secondary.Fields.empty())
    table.IndexDefs().Add(secondary.Name, secondary.Fields, secondary.Options, "", secondary.Compression);
}

void CreateTables(std::string_view directory, bool showProgress, TProgressWindow* progress) {
  // One component serves all tables and is renamed in the loop, hence the empty name at the start.
  auto table = FolderTable(directory, "");
  for (const TTableSchema& schema : Tables) {
    table->SetTableName(schema.Name);
    table->SetExclusive(true);
    // If a creation throws, the tables made so far remain, and a later call skips them and goes on
    // with the missing ones.
    if (!table->TableExists()) CreateWithTableOptions(*table, schema);
    // Steps for skipped tables too, so the window's range can be the number of tables, whatever
    // the folder already holds.
    if (showProgress && progress != nullptr) progress->Step();
  }
}

void CreateBoxControlTable(std::string_view directory) {
  // Relies on Tables having an entry of this name; the result is not tested for null.
  const TTableSchema& schema = *FindAppTable("BoxControl");
  auto table = FolderTable(directory, schema.Name);
  if (!table->TableExists()) CreateWithTableOptions(*table, schema);
}

void UpgradeTableIndexes(TAppDBDataMod& module, std::string_view directory, std::string_view tableName) {
  if (SameText(tableName, "FolderContent")) {
    auto table = FolderTable(directory, tableName);
    // AlterTable works from the component's definitions, so the stored columns and indexes are
    // loaded first and everything but UniqueCheck goes back as it was read.
    table->EngineFieldDefs().Update();
    table->IndexDefs().Update();
    const int position = table->IndexDefs().IndexOf("UniqueCheck");
    if (position < 0) return;
    brisel::TIndexDef& uniqueCheck = *table->IndexDefs().Items(position);
    // Doubles as the test for work already done: the field list set below has no DocCategoryID, so
    // the next call returns here without restructuring the table.
    if (uniqueCheck.Fields().find("DocCategoryID") == std::string::npos) return;
    uniqueCheck.SetFields("LabelID;PeriodID;DocTypeID");
    table->AlterTable(0, 1, 0, false, "", "", 4096, 512, -1, "", nullptr, "", "", false);
  } else if (SameText(tableName, "Box") || SameText(tableName, "Folder")) {
    const bool folder = SameText(tableName, "Folder");
    bool hasTextIndex = false;
    // Box counts as having the type index from the start, so neither the search nor the create
    // index statement below applies to it.
    bool hasTypeIndex = !folder;
    {
      // The block ends this exclusive component before the statements run; they go through the
      // module's query and need the same table.
      auto table = FolderTable(directory, tableName);
      table->IndexDefs().Update();
      hasTextIndex = !table->GetTextIndexFields().empty();
      // The folders of one document type are read through an index of their
      // own (the lists and reports by type); older folders lack it.
      for (int i = 0; i < table->IndexDefs().Count() && !hasTypeIndex; ++i)
        hasTypeIndex = SameText(table->IndexDefs().Items(i)->Fields(), "DocTypeID");
    }
    // The schema's own spelling of the name goes into the statement.
    if (!hasTextIndex)
      RunStatement(module, "alter table " + std::string(FindAppTable(tableName)->Name) + " Text Index (Comments)");
    // The search above compares the whole field list, so an index on DocTypeID and a further
    // column does not count and the index is still created. Only the fields decide, not the name.
    if (!hasTypeIndex) RunStatement(module, "create index FolderType on Folder (DocTypeID)");
  }
}

void UpgradeTableDescriptions(TAppDBDataMod& module, std::string_view directory, std::string_view tableName) {
  // Collects the steps before running one. A Folder table with no description on FolderDesc and
  // "Comments" on Comments has both of its steps due; the second then sets "Folder Comments" once
  // more, which changes nothing. The pointers refer to the constant list and outlast the block.
  std::vector<const TDescriptionUpgrade*> due;
  {
    auto table = FolderTable(directory, tableName);
    bool read = false;
    for (const TDescriptionUpgrade& upgrade : DescriptionUpgrades) {
      if (!SameText(upgrade.TableName, tableName)) continue;
      // Reads the definitions only at the first matching step. FolderContent, NextID and Prefer
      // have no step, so their stored definitions are not read at all.
      if (!read) {
        table->EngineFieldDefs().Update();
        read = true;
      }
      const std::string& description = table->EngineFieldDefs().Find(upgrade.TestColumn)->Description();
      // An exact comparison, case included. A description that is neither empty nor the old text,
      // for instance one already upgraded, leaves the step out.
      if (upgrade.TestDescription.empty() ? description.empty() : description == upgrade.TestDescription)
        due.push_back(&upgrade);
    }
  }
  // Runs in list order, after the exclusive component is gone. An error in one statement leaves
  // the later ones undone; their tests still hold at the next call.
  for (const TDescriptionUpgrade* upgrade : due) RunStatement(module, StatementText(*upgrade));
}

}  // namespace cartavelo
