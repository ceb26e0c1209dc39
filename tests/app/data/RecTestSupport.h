// Test support for the record class base: a data module on the test's data
// folder with the deleted-records module beside it, and the test table
// "Thing" (component tblThing) with its twin "ThingDelete" (component
// tblThingDelete) in the in-memory database. Thing has a column of every
// type a record keeps: string, integer, float, date, date-time, Boolean and
// memo, then LockedBy; its twin has the same columns without LockedBy,
// followed by DeletedBy.
//
//   class LockTest : public TRecordTablesTest {
//     LockTest() { AddThingTables(); }
//   };
//   TThingRecClass rec(Context());           // on the module and its twins
//   AddThing(1, "tester");                    // a row locked by tester
//   Things->FindKeyValues({Variant(1)});
//   EXPECT_EQ(HolderOf(1), "tester");
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/DelDataMod.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/QueryStatement.h"
#include "tests/app/data/DataTestSupport.h"
#include "tests/engine/storage/directory/DirectoryTestSupport.h"
#include "tests/support/ChildProcess.h"

namespace cartavelo::testing_support {

// The values of one Thing row; none is a null column.
struct TThingValues {
  std::int32_t Id = 0;
  std::optional<std::string> Name;
  std::optional<double> Amount;
  std::optional<brisel::TDateTime> Made;   // a date
  std::optional<brisel::TDateTime> Stamp;  // a date and time
  std::optional<bool> Active;
  std::optional<std::string> Notes;
};

// Every column given: a UTF-8 name, a float that no short decimal writes
// exactly, a leap day, a time with milliseconds, False (not null) and a memo
// longer than any string column.
inline TThingValues FullThing(std::int32_t id) {
  std::string notes;
  for (int line = 0; line < 60; ++line) notes += "Line " + std::to_string(line) + " of the notes\r\n";
  return {id,
          "Schl\xC3\xBCssel \xE2\x9C\x93",
          -(0.1 + 0.2),
          brisel::EncodeDate(2024, 2, 29),
          brisel::EncodeDate(2023, 12, 31) + brisel::EncodeTime(23, 59, 58, 125),
          false,
          notes};
}

// Only the ID given.
inline TThingValues NullThing(std::int32_t id) { return {id, {}, {}, {}, {}, {}, {}}; }

class TRecordTablesTest : public AppDataTest {
 protected:
  TRecordTablesTest() { OpenModule(); }
  // The data module on the data folder, its database connected.
  void OpenModule() {
    Module = std::make_unique<TAppDBDataMod>(State, Ui);
    Module->CartaveloDB->SetDirectory(DataFolder);
    Module->CartaveloDB->Open();
    // A lock that another cursor holds fails at once.
    Module->AppSession->SetLockRetryCount(1);
    Module->AppSession->SetLockWaitTime(1);
  }
  ~TRecordTablesTest() override { CloseModules(); }
  // Ends both modules: this process holds no table of the folder then.
  void CloseModules() {
    Deleted.reset();
    Module.reset();
    Things = nullptr;
    Twins = nullptr;
  }

  // Makes Thing and its twin, and the deleted-records module; create: Thing
  // is made first, else it is there from before.
  void AddThingTables(bool create = true) {
    if (create) {
      Module->CartaveloDB->Execute(
          "CREATE TABLE Thing (ThingID INTEGER NOT NULL, Name VARCHAR(30), Amount FLOAT, Made DATE, "
          "Stamp TIMESTAMP, Active BOOLEAN, Notes MEMO, LockedBy VARCHAR(30), PRIMARY KEY (ThingID))");
    }
    Things = NewTable(*Module, "tblThing", "Thing");
    Things->Open();
    if (Deleted == nullptr) Deleted = std::make_unique<TDeletedDataMod>(State, Ui);
    Deleted->DeletedSession->SetLockRetryCount(1);
    Deleted->DeletedSession->SetLockWaitTime(1);
    brisel::TBriselQuery twin;
    twin.SetSessionName(Deleted->DeletedSession->SessionName());
    twin.SetDatabaseName("Memory");
    twin.SetSQL("DROP TABLE IF EXISTS ThingDelete");
    twin.ExecuteStatement();
    twin.SetSQL(
        "CREATE TABLE ThingDelete (ThingID INTEGER NOT NULL, Name VARCHAR(30), Amount FLOAT, Made DATE, "
        "Stamp TIMESTAMP, Active BOOLEAN, Notes MEMO, DeletedBy VARCHAR(50), PRIMARY KEY (ThingID))");
    twin.ExecuteStatement();
    Twins = new brisel::TBriselTable(Deleted.get());
    Twins->SetName("tblThingDelete");
    Twins->SetSessionName(Deleted->DeletedSession->SessionName());
    Twins->SetDatabaseName("Memory");
    Twins->SetTableName("ThingDelete");
    Twins->Open();
  }

  // The data context of the test's modules, state and services; the twins
  // belong to it once the deleted-records module is made.
  TDataContext Context() { return Module->Context(Deleted.get()); }

  // A table component of the data module, as the module makes its own.
  static brisel::TBriselTable* NewTable(TAppDBDataMod& module, std::string_view name, std::string_view tableName) {
    auto* table = new brisel::TBriselTable(&module);
    table->SetName(name);
    table->SetSessionName(module.AppSession->SessionName());
    table->SetDatabaseName(module.CartaveloDB->DatabaseName());
    table->SetTableName(tableName);
    return table;
  }

  // Another cursor on Thing, open, made on first use under its name.
  brisel::TBriselTable& ThingsCursor(std::string_view name) {
    brisel::TBriselTable* cursor = Module->Table(name);
    if (cursor == nullptr) cursor = NewTable(*Module, name, "Thing");
    if (!cursor->Active()) cursor->Open();
    return *cursor;
  }
  // A second cursor on Thing, as another form of the program would hold.
  brisel::TBriselTable& AnotherThingsCursor() { return ThingsCursor("tblThingOther"); }

  static void Write(brisel::TField* field, const std::optional<std::string>& value) {
    if (value) {
      field->SetAsString(*value);
    } else {
      field->Clear();
    }
  }

  void AddThing(const TThingValues& values, const std::optional<std::string>& holder) {
    Things->Append();
    Things->FieldByName("ThingID")->SetAsInteger(values.Id);
    Write(Things->FieldByName("Name"), values.Name);
    if (values.Amount) Things->FieldByName("Amount")->SetAsFloat(*values.Amount);
    if (values.Made) Things->FieldByName("Made")->SetAsDateTime(*values.Made);
    if (values.Stamp) Things->FieldByName("Stamp")->SetAsDateTime(*values.Stamp);
    if (values.Active) Things->FieldByName("Active")->SetAsBoolean(*values.Active);
    Write(Things->FieldByName("Notes"), values.Notes);
    Write(Things->FieldByName("LockedBy"), holder);
    Things->Post();
  }
  void AddThing(std::int32_t id, const std::optional<std::string>& holder) {
    TThingValues values = NullThing(id);
    values.Name = "thing " + std::to_string(id);
    AddThing(values, holder);
  }

  // A row in the twin only, deleted earlier.
  void AddTwin(std::int32_t id) {
    Twins->Append();
    Twins->FieldByName("ThingID")->SetAsInteger(id);
    Twins->Post();
  }

  // The row's LockedBy; none for null. The table's position stays.
  std::optional<std::string> HolderOf(std::int32_t id) {
    brisel::TBriselTable& reader = ThingsCursor("tblThingReader");
    reader.Refresh();
    EXPECT_TRUE(reader.FindKeyValues({brisel::Variant(id)})) << "no Thing " << id;
    const brisel::TField* field = reader.FieldByName("LockedBy");
    if (field->IsNull()) return std::nullopt;
    return field->AsString();
  }

  void SetHolder(std::int32_t id, const std::optional<std::string>& holder) {
    brisel::TBriselTable& writer = ThingsCursor("tblThingWriter");
    ASSERT_TRUE(writer.FindKeyValues({brisel::Variant(id)}));
    writer.Edit();
    Write(writer.FieldByName("LockedBy"), holder);
    writer.Post();
  }

  static std::vector<std::int32_t> IdsOf(brisel::TBriselTable& table) {
    std::vector<std::int32_t> ids;
    table.Refresh();
    for (table.First(); !table.Eof(); table.Next()) ids.push_back(table.FieldByName("ThingID")->AsInteger());
    return ids;
  }
  std::vector<std::int32_t> ThingIds() { return IdsOf(*Things); }
  std::vector<std::int32_t> TwinIds() { return IdsOf(*Twins); }
  bool TwinHolds(std::int32_t id) { return Twins->FindKeyValues({brisel::Variant(id)}); }

  // The current row of table holds values: each column null where values
  // has none, else of its type with the value bit for bit (a date its day).
  static void ExpectRow(brisel::TBriselTable& table, const TThingValues& values) {
    const auto expectText = [&](std::string_view name, const std::optional<std::string>& value) {
      const brisel::TField* field = table.FieldByName(name);
      EXPECT_EQ(field->IsNull(), !value.has_value()) << name;
      if (value) {
        EXPECT_EQ(field->AsString(), *value) << name;
      }
    };
    EXPECT_EQ(table.FieldByName("ThingID")->AsInteger(), values.Id);
    expectText("Name", values.Name);
    expectText("Notes", values.Notes);
    EXPECT_TRUE(table.FieldByName("Notes")->IsBlob());
    const brisel::TField* amount = table.FieldByName("Amount");
    EXPECT_EQ(amount->DataType(), brisel::TFieldType::ftFloat);
    EXPECT_EQ(amount->IsNull(), !values.Amount.has_value());
    if (values.Amount) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(amount->AsFloat()), std::bit_cast<std::uint64_t>(*values.Amount));
    }
    const brisel::TField* made = table.FieldByName("Made");
    EXPECT_EQ(made->DataType(), brisel::TFieldType::ftDate);
    EXPECT_EQ(made->IsNull(), !values.Made.has_value());
    if (values.Made) {
      EXPECT_EQ(made->AsDateTime(), *values.Made);
    }
    const brisel::TField* stamp = table.FieldByName("Stamp");
    EXPECT_EQ(stamp->DataType(), brisel::TFieldType::ftDateTime);
    EXPECT_EQ(stamp->IsNull(), !values.Stamp.has_value());
    if (values.Stamp) {
      EXPECT_EQ(brisel::DateTimeToEngineTimestamp(stamp->AsDateTime()),
                brisel::DateTimeToEngineTimestamp(*values.Stamp));
    }
    const brisel::TField* active = table.FieldByName("Active");
    EXPECT_EQ(active->DataType(), brisel::TFieldType::ftBoolean);
    EXPECT_EQ(active->IsNull(), !values.Active.has_value());
    if (values.Active) {
      EXPECT_EQ(active->AsBoolean(), *values.Active);
    }
  }

  std::unique_ptr<TAppDBDataMod> Module;
  std::unique_ptr<TDeletedDataMod> Deleted;
  brisel::TBriselTable* Things = nullptr;  // owned by Module
  brisel::TBriselTable* Twins = nullptr;   // owned by Deleted
};

// Another copy of the program, in a process of its own with its own engine,
// runs one statement on folder's database (a table given a new
// definition, which needs the table closed in every other copy): 0, or the
// code of the engine error that stopped it.
inline int RunInOtherProgram(const std::string& folder, const std::string& sql) {
  return brisel::testing_support::InChildProcess([&folder, &sql] {
    try {
      // Left behind: the child ends with _exit.
      auto* statement = new brisel::TQueryStatement(brisel::testing_support::DirectoryOfNewProcess(folder));
      statement->Prepare(sql, 1, 1);
      std::string plan;
      statement->Execute({}, false, plan);
    } catch (const brisel::EBriselEngineError& error) {
      return static_cast<int>(error.ErrorCode);
    }
    return 0;
  });
}

}  // namespace cartavelo::testing_support
