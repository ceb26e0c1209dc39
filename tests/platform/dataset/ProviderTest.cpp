// The provider interface as the platform's dataset answers it, and the
// helpers datasets answer it with: index definitions by type, the table and
// the order an SQL text names.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataset/Params.h"
#include "platform/dataset/Provider.h"
#include "tests/platform/dataset/DataSetFixture.h"
#include "tests/support/RaisedErrors.h"

namespace brisel::testing_support {
namespace {

using testing_support::RaisedMessage;

// Each test starts with a fresh, open dataset without rows. The name matters because the error
// messages checked below end in it. The column order matters too: an ORDER BY number counts these
// columns, so 1 is ID, 2 is Name, 3 is Town and 4 is out of range.
class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    People.SetName("People");
    People.Columns = {{"ID", TFieldType::ftInteger, 0, true},
                      {"Name", TFieldType::ftString, 20, false},
                      {"Town", TFieldType::ftString, 20, false}};
    People.Open();
  }
  TMemoryDataSet People;
};

// Covers the answers a dataset gives when its class overrides none of the provider methods.
// Questions get a neutral answer, while a request to execute SQL raises.
TEST_F(ProviderTest, APlainDataSetKnowsNoSqlNoTransactionsAndNoTable) {
  EXPECT_FALSE(People.PSIsSQLSupported());
  EXPECT_FALSE(People.PSIsSQLBased());
  EXPECT_FALSE(People.PSInTransaction());
  // Starting a transaction is accepted without an error but opens none, so the next check still
  // answers false and the end call has nothing to finish.
  People.PSStartTransaction();
  EXPECT_FALSE(People.PSInTransaction());
  People.PSEndTransaction(true);
  EXPECT_EQ(People.PSGetQuoteChar(), "\"");
  // A missing table is an empty string, but a missing order, index list or parameter list is a
  // null pointer, so callers must test those three before using them.
  EXPECT_EQ(People.PSGetTableName(), "");
  EXPECT_EQ(People.PSGetDefaultOrder(), nullptr);
  EXPECT_EQ(People.PSGetIndexDefs(), nullptr);
  EXPECT_EQ(People.PSGetParams(), nullptr);
  std::vector<TPacketAttribute> attributes;
  People.PSGetAttributes(attributes);
  EXPECT_TRUE(attributes.empty());

  // delta has no columns and is never opened; the update is still answered with false and not with
  // an exception.
  TMemoryDataSet delta;
  EXPECT_FALSE(People.PSUpdateRecord(TUpdateKind::ukModify, delta));
  TParams params;
  // The text after the colon is the dataset's name from SetUp, so renaming the dataset there
  // breaks both messages.
  EXPECT_EQ(RaisedMessage([&] { People.PSExecuteStatement("DELETE FROM People", params); }),
            "SQL not supported: People");
  EXPECT_EQ(RaisedMessage([&] { People.PSExecute(); }), "Execute not supported: People");
  // Text and parameters change nothing on a dataset that has none.
  People.PSSetCommandText("SELECT * FROM Elsewhere");
  People.PSSetParams(params);
  // Reset must leave the dataset open; the check after it would fail if a reset closed it.
  People.PSReset();
  EXPECT_TRUE(People.Active());
}

TEST_F(ProviderTest, KeyFieldsAreTheFieldsMarkedInKeyInFieldOrder) {
  EXPECT_EQ(People.PSGetKeyFields(), "");
  // Town is marked before ID, yet the result is "ID;Town": the list is built by walking the
  // fields, not in the order of marking.
  People.FieldByName("Town")->ProviderFlags.Include(TProviderFlag::pfInKey);
  People.FieldByName("ID")->ProviderFlags.Include(TProviderFlag::pfInKey);
  EXPECT_EQ(People.PSGetKeyFields(), "ID;Town");
  // Assigning replaces the whole flag set where Include adds to it, so Town loses pfInKey and only
  // ID remains a key field.
  People.FieldByName("Town")->ProviderFlags = TProviderFlag::pfInUpdate;
  EXPECT_EQ(People.PSGetKeyFields(), "ID");
}

TEST_F(ProviderTest, AnUpdateErrorCarriesTheMessageAndThePreviousErrorsCode) {
  std::exception_ptr failure = std::make_exception_ptr(std::runtime_error("Key violation"));
  const EUpdateError first = People.PSGetUpdateException(failure, nullptr);
  EXPECT_STREQ(first.what(), "Key violation");
  EXPECT_EQ(first.Context, "");
  // Without a previous error to take a code from, and with an exception that carries none, both
  // codes are 0.
  EXPECT_EQ(first.ErrorCode, 0);
  EXPECT_EQ(first.PreviousError, 0);
  // Two exception pointers are equal only when they refer to the same exception object, so this
  // proves that the original is kept and not rebuilt from its message.
  EXPECT_EQ(first.OriginalException, failure);

  // 8708 is passed as this error's own code. The error built after it must report 8708 as its
  // PreviousError, which links the two.
  const EUpdateError earlier("Earlier", "", 8708, 0, nullptr);
  // The pointer holds a plain int, so there is no what() to read; the message becomes empty and
  // the call itself must not fail.
  const EUpdateError second = People.PSGetUpdateException(std::make_exception_ptr(42), &earlier);
  EXPECT_STREQ(second.what(), "") << "an exception that is not std::exception has no message";
  EXPECT_EQ(second.PreviousError, 8708);
}

TEST(ProviderIndexDefsTest, OnlyDefinitionsOfTheAskedTypesAreCopied) {
  TIndexDefs defs(nullptr);
  // The primary index has an empty name, so "" in the expected lists below stands for this
  // definition and not for a missing one.
  defs.Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  defs.Add("ByName", "Name", TIndexOption::ixCaseInsensitive);
  defs.Add("ByCode", "Code", TIndexOption::ixUnique);
  defs.Add("ByTown", "Town", {});
  defs.Add("ByAgeDesc", "Age", {TIndexOption::ixDescending, TIndexOption::ixUnique});
  struct TCase {
    TIndexOptions Types;
    std::vector<std::string> Names;
  };
  // One shared option is enough for a definition to be copied. Asking for case-insensitive and
  // descending gives ByName and ByAgeDesc, though neither has both. An empty set of types matches
  // nothing and gives an empty list, not a null pointer.
  const std::vector<TCase> cases = {
      {TIndexOption::ixPrimary, {""}},
      {TIndexOption::ixUnique, {"", "ByCode", "ByAgeDesc"}},
      {{TIndexOption::ixCaseInsensitive, TIndexOption::ixDescending}, {"ByName", "ByAgeDesc"}},
      {TDataSet::AllIndexTypes, {"", "ByName", "ByCode", "ByAgeDesc"}},  // ByTown has no type
      {{}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Types.Raw());
    std::unique_ptr<TIndexDefs> copy = GetIndexDefs(defs, c.Types);
    ASSERT_NE(copy, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < copy->Count(); ++i) names.push_back(copy->Items(i)->Name());
    EXPECT_EQ(names, c.Names);
  }
  // A copied definition keeps its full option set: ByAgeDesc is chosen for ixDescending and still
  // carries ixUnique, which was not asked for.
  std::unique_ptr<TIndexDefs> copy = GetIndexDefs(defs, TIndexOption::ixDescending);
  EXPECT_EQ(copy->Items(0)->Fields(), "Age");
  EXPECT_EQ(copy->Items(0)->Options(), (TIndexOptions{TIndexOption::ixDescending, TIndexOption::ixUnique}));
  EXPECT_EQ(copy->DataSet(), nullptr);
  EXPECT_EQ(defs.Count(), 5) << "the source stays as it was";
}

TEST(ProviderSqlTest, TheTableOfASelectFromOneTable) {
  // The name comes back in the letter case of the SQL, without quotes, brackets or alias. A FROM
  // inside a comment, a string literal or parentheses does not count, so the subquery on Other
  // leaves Box as the answer. A second table, a derived table, a UNION, a statement other than
  // SELECT or an unclosed quote gives an empty string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SELECT * FROM Box", "Box"},
      {"select BoxID, Name from box where BoxID > 3 order by Name", "box"},
      {"SELECT b.Name FROM Box b WHERE b.BoxID = :ID", "Box"},
      {"SELECT b.Name FROM Box AS b", "Box"},
      {"SELECT * FROM \"Storage Box\" WHERE 1 = 1", "Storage Box"},
      {"SELECT * FROM [Storage Box]", "Storage Box"},
      {"SELECT * FROM Box ORDER BY 1", "Box"},
      {"SELECT * FROM Box GROUP BY Name", "Box"},
      {"SELECT * -- FROM Wrong\n FROM Box", "Box"},
      {"SELECT /* FROM Wrong */ Name FROM Box", "Box"},
      {"SELECT 'FROM Wrong' AS T FROM Box", "Box"},
      {"SELECT (SELECT MAX(ID) FROM Other) FROM Box", "Box"},
      {"SELECT * FROM Box WHERE ID IN (SELECT ID FROM Other)", "Box"},
      // No single table.
      {"SELECT * FROM Box, Folder", ""},
      {"SELECT * FROM Box b, Folder f", ""},
      {"SELECT * FROM Box INNER JOIN Folder ON Box.ID = Folder.BoxID", ""},
      {"SELECT * FROM Box b LEFT OUTER JOIN Folder f ON b.ID = f.BoxID", ""},
      {"SELECT * FROM Box JOIN Folder ON Box.ID = Folder.BoxID", ""},
      {"SELECT * FROM (SELECT * FROM Box) AS b", ""},
      {"SELECT ID FROM Box UNION SELECT ID FROM Folder", ""},
      {"SELECT 1", ""},
      {"UPDATE Box SET Name = 'x'", ""},
      {"DELETE FROM Box", ""},
      {"", ""},
      {"SELECT * FROM 'Box'", ""},
      {"SELECT * FROM \"Box", ""},
  };
  for (const auto& [sql, table] : cases) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(GetTableNameFromSQL(sql), table);
  }
}

TEST_F(ProviderTest, TheOrderOfAnOrderByAsAnIndexDefinition) {
  struct TCase {
    std::string Sql;
    // When false, the result must be a null pointer and the remaining members are not looked at.
    bool Found;
    std::string Fields;
    // Holds just the descending part of Fields: "Town DESC, Name" gives Fields "Town;Name" and
    // DescFields "Town".
    std::string DescFields;
    bool CaseInsensitive;
  };
  // A direction applies to its own term only: "2, 1 DESC" becomes Name;ID with ID alone
  // descending. Numbers start at 1, so 0 and 4 find nothing on three columns. One term that is an
  // expression or a string literal makes the whole order unusable, and an ORDER BY inside
  // parentheses belongs to the subquery.
  const std::vector<TCase> cases = {
      {"SELECT * FROM People ORDER BY Name", true, "Name", "", false},
      {"SELECT * FROM People ORDER BY Town DESC, Name", true, "Town;Name", "Town", false},
      {"SELECT * FROM People order by Town descending, Name ascending, ID desc", true, "Town;Name;ID", "Town;ID",
       false},
      {"SELECT * FROM People p ORDER BY p.Name", true, "Name", "", false},
      {"SELECT * FROM People ORDER BY 2, 1 DESC", true, "Name;ID", "ID", false},
      {"SELECT * FROM People ORDER BY \"Name\"", true, "Name", "", false},
      {"SELECT * FROM People ORDER BY [Town] NOCASE", true, "Town", "", true},
      {"SELECT * FROM People ORDER BY Name TOP 10", true, "Name", "", false},
      {"SELECT * FROM People ORDER BY Name;", true, "Name", "", false},
      {"SELECT (SELECT MAX(ID) FROM Other ORDER BY 1) FROM People ORDER BY Town", true, "Town", "", false},
      // No plain column, or no ORDER BY at all.
      {"SELECT * FROM People", false, "", "", false},
      {"SELECT * FROM People WHERE ID IN (SELECT ID FROM Other ORDER BY ID)", false, "", "", false},
      {"SELECT * FROM People ORDER BY UPPER(Name)", false, "", "", false},
      {"SELECT * FROM People ORDER BY ID + 1", false, "", "", false},
      {"SELECT * FROM People ORDER BY 4", false, "", "", false},
      {"SELECT * FROM People ORDER BY 0", false, "", "", false},
      {"SELECT * FROM People ORDER BY 'Name'", false, "", "", false},
      {"SELECT * FROM People ORDER BY", false, "", "", false},
      {"SELECT * FROM People WHERE Name = 'ORDER BY ID'", false, "", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    std::unique_ptr<TIndexDef> index = GetIndexForOrderBy(c.Sql, People);
    if (!c.Found) {
      EXPECT_EQ(index, nullptr);
      continue;
    }
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->Name(), "");
    EXPECT_EQ(index->Fields(), c.Fields);
    EXPECT_EQ(index->DescFields(), c.DescFields);
    EXPECT_EQ(index->Options().Contains(TIndexOption::ixCaseInsensitive), c.CaseInsensitive);
  }
}

TEST_F(ProviderTest, AParameterTakesAFieldsTypeWithAnyValue) {
  AppendPeople(People, {"Ann"});
  TParams params;
  // The parameter starts without a type, so the type checked below can only come from the field.
  // The value is the one passed in, and the name stays OLD_ID.
  TParam* param = params.CreateParam(TFieldType::ftUnknown, "OLD_ID", TParamType::ptInput);
  param->AssignFieldValue(People.FieldByName("ID"), Variant::FromInteger(7));
  EXPECT_EQ(param->DataType(), TFieldType::ftInteger);
  EXPECT_EQ(param->AsInteger(), 7);
  EXPECT_EQ(param->Name(), "OLD_ID");
  EXPECT_TRUE(param->Bound());
  // The same parameter is used again, so its type must change from integer to string even though
  // the value is empty. Null still counts as a bound value.
  for (const Variant& empty : {Variant(), Variant::Null()}) {
    param->AssignFieldValue(People.FieldByName("Name"), empty);
    EXPECT_EQ(param->DataType(), TFieldType::ftString);
    EXPECT_TRUE(param->IsNull());
    EXPECT_TRUE(param->Value().IsNull()) << "unassigned becomes null";
    EXPECT_TRUE(param->Bound());
  }
}

}  // namespace
}  // namespace brisel::testing_support
