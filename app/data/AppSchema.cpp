#include "app/data/AppSchema.h"

#include <memory>
#include <string>

#include "app/data/UiServices.h"
#include "engine/components/BriselTable.h"

namespace cartavelo {

using brisel::TBriselTable;
using brisel::TIndexCompression;
using brisel::TIndexOption;
using brisel::TIndexOptions;
using FT = brisel::TFieldType;

namespace {

constexpr TIndexOptions Primary{TIndexOption::ixPrimary, TIndexOption::ixUnique};
constexpr TIndexOptions UniqueNoCase{TIndexOption::ixUnique, TIndexOption::ixCaseInsensitive};
constexpr TIndexOptions NoCase{TIndexOption::ixCaseInsensitive};
constexpr TIndexOptions Unique{TIndexOption::ixUnique};
constexpr TIndexOptions Plain{};
constexpr TIndexCompression Full = TIndexCompression::icFull;

constexpr std::string_view LockedBy = "LockedBy";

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
constexpr TIndexSchema FolderIndexes[] = {
    {"", "FolderID", Primary}, {"FolderPeriod", "FolderID;PeriodID", UniqueNoCase}, {"Contents", "BoxID", NoCase}};

constexpr TColumnSchema FolderContentColumns[] = {
    {"FolderID", FT::ftInteger, 0, true}, {"LabelID", FT::ftInteger, 0, true}, {"PeriodID", FT::ftInteger},
    {"DocTypeID", FT::ftInteger},         {"DocCategoryID", FT::ftInteger},
};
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

bool SameText(std::string_view a, std::string_view b) { return brisel::SameTextAscii(a, b); }

// A table component of its own on the data folder, set to exclusive use.
std::unique_ptr<TBriselTable> FolderTable(std::string_view directory, std::string_view tableName) {
  auto table = std::make_unique<TBriselTable>();
  table->SetDatabaseName(directory);
  table->SetTableName(tableName);
  table->SetExclusive(true);
  return table;
}

void CreateWithTableOptions(TBriselTable& table, const TTableSchema& schema) {
  DescribeTable(table, schema);
  table.CreateTable(0, 1, 0, false, "", schema.Description, 4096, 512, 0, schema.TextIndexFields);
}

}  // namespace

std::span<const TTableSchema> AppTables() { return Tables; }

const TTableSchema* FindAppTable(std::string_view tableName) {
  for (const TTableSchema& schema : Tables) {
    if (SameText(schema.Name, tableName)) return &schema;
  }
  return nullptr;
}

std::string DeletedTableName(const TTableSchema& schema) { return "Deleted" + std::string(schema.Name); }

void DescribeTable(TBriselTable& table, const TTableSchema& schema) {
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
    if (column.Name != LockedBy) table.EngineFieldDefs().Add(column.Name, column.Type, column.Size, column.Required);
  }
  table.EngineFieldDefs().Add("DeletedBy", FT::ftString, 30);
  table.IndexDefs().Clear();
  const TIndexSchema& primary = schema.Indexes.front();
  table.IndexDefs().Add(primary.Name, primary.Fields, primary.Options, "", primary.Compression);
  const TIndexSchema& secondary = schema.DeletedIndex;
  if (!secondary.Fields.empty())
    table.IndexDefs().Add(secondary.Name, secondary.Fields, secondary.Options, "", secondary.Compression);
}

void CreateTables(std::string_view directory, bool showProgress, TProgressWindow* progress) {
  auto table = FolderTable(directory, "");
  for (const TTableSchema& schema : Tables) {
    table->SetTableName(schema.Name);
    table->SetExclusive(true);
    if (!table->TableExists()) CreateWithTableOptions(*table, schema);
    if (showProgress && progress != nullptr) progress->Step();
  }
}

void CreateBoxControlTable(std::string_view directory) {
  const TTableSchema& schema = *FindAppTable("BoxControl");
  auto table = FolderTable(directory, schema.Name);
  if (!table->TableExists()) CreateWithTableOptions(*table, schema);
}

}  // namespace cartavelo
