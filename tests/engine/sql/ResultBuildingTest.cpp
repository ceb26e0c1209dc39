// The row builders and the set-operation merge over result tables laid out
// here by hand, one plain column per select item, so that they are tested
// apart from the validation and layout of result columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/sql/DataQuery.h"
#include "engine/sql/QueryStatement.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"

namespace brisel {
namespace {

using testing_support::Field;

class ResultBuildingTest : public testing_support::TDatabaseTest {
 protected:
  // Table name with one Integer column N holding values (0 for NULL).
  void MakeTable(const std::string& name, const std::vector<int>& values) {
    TTableDefinition definition;
    definition.Fields = {Field(1, "N", TDataType::Integer)};
    TDataCursor cursor(Db, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    for (const int value : values) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 4> bytes{};
      StoreInt32(bytes.data(), value);
      if (value != 0) cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(bytes));
      cursor.AppendRecord(record, false, false, false, false, true);
    }
  }

  // What prepare leaves for a canned SELECT of plain columns: open source
  // tables, typed result columns and an empty result table.
  void Lay(TDataQuery& query, bool intersectMark) {
    for (const auto& operand : query.SetQueries) Lay(*operand, false);
    query.OpenSourceTables();
    query.AllocRecordBuffers();
    TTableDefinition definition;
    std::uint16_t position = 0;
    for (const auto& field : query.Select.ResultFields) {
      std::int32_t fieldNo = 0;
      field->SourceTable = query.FindSourceTable(field->TableName, field->ColumnName, fieldNo, false);
      ASSERT_NE(field->SourceTable, nullptr) << field->ColumnName;
      field->FieldNumber = static_cast<std::uint16_t>(fieldNo);
      const TFieldDefinition& source = field->SourceTable->Cursor->GetPhysicalFieldDef(fieldNo);
      field->DataType = field->ResultDataType = source.DataType;
      field->ResultFieldNumber = ++position;
      definition.Fields.push_back(Field(static_cast<std::int16_t>(position), field->ColumnName, source.DataType,
                                        source.SubType, source.Size, source.Scale));
    }
    if (intersectMark) {
      ++position;
      definition.Fields.push_back(
          Field(static_cast<std::int16_t>(position), "Sys__Intersect__Mark" + std::to_string(position),
                TDataType::Boolean));
      definition.Fields.back().HiddenColumn = true;
    }
    if (query.Select.Distinct) {
      definition.Indexes[1] = testing_support::Index("Distinct", {RecordHashFieldNo}, false);
      definition.SecondaryIndexCount = 1;
    }
    auto cursor = std::make_unique<TDataCursor>(Db, false);
    cursor->SetTableName("Result" + std::to_string(++ResultCount));
    cursor->SetExclusive(true);
    cursor->SetResultSet(true);
    cursor->CreateTable({.StayOpen = true}, definition);
    query.Run.ResultCursor = cursor.get();
    query.Run.OwnedResultCursor = std::move(cursor);
  }

  // The values of column 1 of the result of text, in primary-index order.
  std::vector<int> Rows(const std::string& text) {
    TQueryStatement statement(Db);
    statement.Prepare(text, 1, 1);
    TDataQuery& query = *statement.Query();
    bool intersect = false;
    for (const auto& operand : query.SetQueries) {
      intersect = intersect || operand->SetOperation == TSetOperation::Intersect ||
                  operand->SetOperation == TSetOperation::IntersectAll;
    }
    Lay(query, intersect);
    // Whoever listens to the result table must never hear of rows lost
    // (nor be able to stop the statement by refusing to lose them).
    query.Run.ResultCursor->SetDataLostEvent([this](std::int32_t, std::string_view, bool&, bool& continueThis) {
      ++LostReports;
      continueThis = false;
    });
    std::string plan;
    TDataCursor* cursor = statement.Execute({}, false, plan);
    EXPECT_NE(cursor, nullptr);
    std::vector<int> rows;
    if (cursor == nullptr) return rows;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor->GetRecordSize()), 0);
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record) == 0) {
      bool isNull = true;
      std::array<std::uint8_t, 4> value{};
      cursor->GetField(1, record, isNull, value);
      rows.push_back(isNull ? 0 : LoadInt32(value.data()));
    }
    EXPECT_EQ(statement.RowsAffected, static_cast<std::int32_t>(rows.size())) << text;
    return rows;
  }

  std::vector<int> SortedRows(const std::string& text) {
    std::vector<int> rows = Rows(text);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  int ResultCount = 0;
  int LostReports = 0;
};

TEST_F(ResultBuildingTest, PlainRowsKeepSourceOrderAndMaxRowCount) {
  MakeTable("T", {3, 1, 2, 0, 2});
  EXPECT_EQ(Rows("SELECT N FROM T"), (std::vector<int>{3, 1, 2, 0, 2}));
}

TEST_F(ResultBuildingTest, DistinctRowsStandOnce) {
  MakeTable("T", {3, 1, 3, 0, 1, 0});
  EXPECT_EQ(SortedRows("SELECT DISTINCT N FROM T"), (std::vector<int>{0, 1, 3}));
}

TEST_F(ResultBuildingTest, SetOperationsOverOperandsWithEqualRows) {
  MakeTable("A", {1, 1, 2, 2, 3, 4});
  MakeTable("B", {2, 3, 3, 5});
  MakeTable("C", {1, 2});
  struct TCase {
    const char* Text;
    std::vector<int> Rows;
  };
  const TCase cases[] = {
      {"SELECT N FROM A UNION SELECT N FROM B", {1, 2, 3, 4, 5}},
      {"SELECT N FROM A UNION ALL SELECT N FROM B", {1, 1, 2, 2, 2, 3, 3, 3, 4, 5}},
      {"SELECT N FROM A UNION ALL SELECT N FROM B UNION ALL SELECT N FROM C", {1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 4, 5}},
      // Without ALL the operations give sets, also when the first operand
      // holds equal rows.
      {"SELECT N FROM A EXCEPT SELECT N FROM B", {1, 4}},
      {"SELECT N FROM A INTERSECT SELECT N FROM B", {2, 3}},
      {"SELECT N FROM B INTERSECT SELECT N FROM A", {2, 3}},
      {"SELECT N FROM A INTERSECT SELECT N FROM B INTERSECT SELECT N FROM C", {2}},
      // With ALL each operand row cancels or matches one row.
      {"SELECT N FROM A EXCEPT ALL SELECT N FROM B", {1, 1, 2, 4}},
      {"SELECT N FROM A INTERSECT ALL SELECT N FROM B", {2, 3}},
      {"SELECT N FROM B INTERSECT ALL SELECT N FROM A", {2, 3}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(SortedRows(c.Text), c.Rows) << c.Text;
    EXPECT_EQ(LostReports, 0) << c.Text;
    LostReports = 0;
  }
}

}  // namespace
}  // namespace brisel
