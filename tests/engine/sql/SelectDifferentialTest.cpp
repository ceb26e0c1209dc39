// SELECT checked against a second SQL engine: a seeded generator writes
// random queries over the part of the language both engines speak, each
// query runs here and in SQLite over the same small tables, and the two row
// multisets must be equal. A difference prints the SQL (both forms) and both
// row sets.
//
// Where the two engines mean different things by the same text, the
// generator writes the second engine's text so that it means what ours does:
// - NULL logic is two-valued here: "=" holds for two NULLs and fails for
//   one; "<>" the reverse; ">" and "<" fail when either side is NULL; ">="
//   and "<=" hold for two NULLs and fail for one. So x = y is written
//   x IS y, x <> y is x IS NOT y, and the orderings are wrapped to give 0
//   for NULL operands (1 for ">=" and "<=" over two NULLs). Strings are
//   ordered by their text whatever their NULL flags (a NULL string reads as
//   the empty string), so their orderings compare COALESCE(x, '').
// - AVG of an integer column divides the integer sum by the count (integer
//   division): it is written SUM(x) / COUNT(x) there.
// - UNION, INTERSECT and EXCEPT without ALL merge their operands' rows into
//   the first operand's result and do not take duplicates out of the first
//   operand itself, so every operand of such a chain is SELECT DISTINCT;
//   UNION ALL may only follow (a unique merge index over a result that
//   already holds duplicates is the table layer's affair). INTERSECT ALL
//   and EXCEPT ALL are not generated: the second engine lacks them.
// - An empty string constant is a NULL string here: the data and the
//   constants hold no empty strings.
// - An aggregate in HAVING must be one of the result columns; the generator
//   takes it from the select list.
// - A WHERE comparison of columns of two tables becomes an inner join
//   condition, evaluated on the joined table against the driving row's value;
//   the generator compares columns of one type across tables. Such a comparison
//   with the target of another table's left outer join would be a second
//   join to that table, which is refused: the generator compares only
//   neighbours in the FROM list.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/cursor/DataCursor.h"
#include "engine/lib/ByteOrder.h"
#include "engine/lib/EngineError.h"
#include "engine/sql/execution/ResultMemory.h"
#include "tests/engine/cursor/TableDefinitionTestSupport.h"
#include "tests/engine/sql/ResultRowsSupport.h"
#include "tests/engine/sql/ServedDatabaseTest.h"

namespace brisel::testing {
namespace {

constexpr int QueryCount = 300;
constexpr std::uint32_t Seed = 20261213;

struct TRow {
  std::optional<int> ID;
  std::optional<int> A;
  std::optional<std::string> S;
  std::optional<double> F;
};

// Two tables of the same shape, with NULLs in every column, duplicate rows
// and values, and values that the other table shares. Floats are exact in
// binary so that sums do not depend on their order.
const std::vector<TRow> RowsOfT1 = {
    {1, 10, "ab", 1.5},         {2, 20, "b", 2.25},         {3, 10, "Ab", -1.0},        {4, std::nullopt, "x", 0.5},
    {5, 30, std::nullopt, 1.5}, {6, 20, "b", std::nullopt}, {6, 20, "b", std::nullopt}, {std::nullopt, 40, "ab", 4.0},
};
const std::vector<TRow> RowsOfT2 = {
    {1, 10, "b", 1.5},
    {2, std::nullopt, "ab", 2.0},
    {3, 20, "zz", -1.0},
    {3, 20, "zz", -1.0},
    {7, 50, std::nullopt, 0.5},
    {8, 10, "Ab", std::nullopt},
    {std::nullopt, std::nullopt, "x", 3.5},
};

enum class TKind { Int, Float, Text };

struct TColumn {
  const char* Name;
  TKind Kind;
};
constexpr std::array<TColumn, 4> Columns = {
    {{"ID", TKind::Int}, {"A", TKind::Int}, {"S", TKind::Text}, {"F", TKind::Float}}};

// One piece of SQL in both dialects.
struct TSql {
  std::string Ours;
  std::string Theirs;
};

class TQueryGenerator {
 public:
  explicit TQueryGenerator(std::uint32_t seed) : Random(seed) {}

  TSql Driving() { return DrivingQuery(); }
  TSql DrivingJoined() { return DrivingJoinedQuery(); }

  TSql Query() {
    switch (Pick(5)) {
      case 0:
      case 1: return PlainQuery();
      case 2:
      case 3: return GroupedQuery();
      default: return SetQuery();
    }
  }

 private:
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(Random); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // The FROM clause and the correlation names it brings.
  TSql From(std::vector<std::string>& aliases) {
    switch (Pick(6)) {
      case 0: aliases = {"a"}; return Same("T1 a");
      case 1: aliases = {"b"}; return Same("T2 b");
      case 2: {
        aliases = {"a", "b"};
        const TSql on = JoinCondition("a", "b");
        return {"T1 a JOIN T2 b ON " + on.Ours, "T1 a JOIN T2 b ON " + on.Theirs};
      }
      case 3: {
        aliases = {"a", "b"};
        const TSql on = JoinCondition("a", "b");
        return {"T1 a LEFT OUTER JOIN T2 b ON " + on.Ours, "T1 a LEFT OUTER JOIN T2 b ON " + on.Theirs};
      }
      case 4: {
        aliases = {"a", "b", "c"};
        const TSql first = JoinCondition("a", "b");
        const TSql second = JoinCondition("b", "c");
        return {"T1 a JOIN T2 b ON " + first.Ours + " LEFT OUTER JOIN T1 c ON " + second.Ours,
                "T1 a JOIN T2 b ON " + first.Theirs + " LEFT OUTER JOIN T1 c ON " + second.Theirs};
      }
      default: aliases = {"a", "b"}; return Same("T1 a, T2 b");
    }
  }

  static TSql Same(const std::string& text) { return {text, text}; }

  TSql JoinCondition(const std::string& left, const std::string& right) {
    static constexpr std::array<const char*, 3> joinColumns = {"ID", "A", "S"};
    const std::string column = joinColumns[static_cast<std::size_t>(Pick(3))];
    TSql condition = Comparison(left + "." + column, "=", right + "." + column, Columns[ColumnIndex(column)].Kind);
    if (Chance(25)) condition = And(condition, Predicate({right}, 0));
    return condition;
  }

  static std::size_t ColumnIndex(std::string_view name) {
    for (std::size_t i = 0; i < Columns.size(); ++i) {
      if (Columns[i].Name == name) return i;
    }
    return 0;
  }

  static TSql And(const TSql& left, const TSql& right) {
    return {"(" + left.Ours + " AND " + right.Ours + ")", "(" + left.Theirs + " AND " + right.Theirs + ")"};
  }

  // x op y with this engine's NULL rules written out for the other one.
  static TSql Comparison(const std::string& x, const std::string& op, const std::string& y, TKind kind) {
    const std::string ours = x + " " + op + " " + y;
    std::string theirs;
    if (op == "=") {
      theirs = "(" + x + " IS " + y + ")";
    } else if (op == "<>") {
      theirs = "(" + x + " IS NOT " + y + ")";
    } else if (kind == TKind::Text) {
      theirs = "(COALESCE(" + x + ", '') " + op + " COALESCE(" + y + ", ''))";
    } else if (op == ">" || op == "<") {
      theirs = "COALESCE(" + x + " " + op + " " + y + ", 0)";
    } else {
      theirs = "(CASE WHEN " + x + " IS NULL AND " + y + " IS NULL THEN 1 ELSE COALESCE(" + x + " " + op + " " + y +
               ", 0) END)";
    }
    return {ours, theirs};
  }

  std::string Constant(TKind kind) {
    static constexpr std::array<const char*, 6> ints = {"0", "1", "3", "10", "20", "40"};
    static constexpr std::array<const char*, 5> floats = {"0.5", "1.5", "-1", "2", "3.75"};
    static constexpr std::array<const char*, 5> texts = {"'ab'", "'b'", "'Ab'", "'x'", "'c'"};
    switch (kind) {
      case TKind::Int: return ints[static_cast<std::size_t>(Pick(static_cast<int>(ints.size())))];
      case TKind::Float: return floats[static_cast<std::size_t>(Pick(static_cast<int>(floats.size())))];
      case TKind::Text: break;
    }
    return texts[static_cast<std::size_t>(Pick(static_cast<int>(texts.size())))];
  }

  std::string AnyColumn(const std::vector<std::string>& aliases, TColumn& column) {
    column = Columns[static_cast<std::size_t>(Pick(static_cast<int>(Columns.size())))];
    return aliases[static_cast<std::size_t>(Pick(static_cast<int>(aliases.size())))] + "." + column.Name;
  }

  TSql Predicate(const std::vector<std::string>& aliases, int depth) {
    const int choice = depth >= 2 ? Pick(3) : Pick(6);
    if (choice <= 1) {
      static constexpr std::array<const char*, 6> ops = {"=", "<>", ">", "<", ">=", "<="};
      const std::string op = ops[static_cast<std::size_t>(Pick(6))];
      TColumn column{};
      std::string x = AnyColumn(aliases, column);
      std::string y;
      if (choice == 1 && aliases.size() > 1) {
        // A column of the same kind, of the same table or of a neighbour in
        // the FROM list. (The first and the third table are not compared:
        // the comparison would become an inner join to the third, which the
        // second already joins, and two joins to one table are refused.)
        const int count = static_cast<int>(aliases.size());
        const int left = Pick(count);
        const int right = std::clamp(left + Pick(3) - 1, 0, count - 1);
        std::string name = "S";
        if (column.Kind != TKind::Text) {
          name = Chance(50) ? "A" : "F";
          // Between two tables the comparison becomes a join, which compares
          // with the driving row's value converted to the joined column's
          // type: an Integer column meets a Float value as an integer. Both
          // columns are then of one type.
          if (left != right) name = column.Kind == TKind::Float ? "F" : (Chance(50) ? "A" : "ID");
        }
        x = aliases[static_cast<std::size_t>(left)] + "." + column.Name;
        y = aliases[static_cast<std::size_t>(right)] + "." + name;
      } else {
        y = Constant(column.Kind == TKind::Text ? TKind::Text : (Chance(70) ? TKind::Int : TKind::Float));
      }
      return Comparison(x, op, y, column.Kind);
    }
    if (choice == 2) {
      TColumn column{};
      const std::string x = AnyColumn(aliases, column);
      return Same(x + (Chance(50) ? " IS NULL" : " IS NOT NULL"));
    }
    const TSql left = Predicate(aliases, depth + 1);
    if (choice == 3) return {"NOT (" + left.Ours + ")", "NOT (" + left.Theirs + ")"};
    const TSql right = Predicate(aliases, depth + 1);
    if (choice == 4) return And(left, right);
    return {"(" + left.Ours + " OR " + right.Ours + ")", "(" + left.Theirs + " OR " + right.Theirs + ")"};
  }

  TSql PlainQuery() {
    std::vector<std::string> aliases;
    const TSql from = From(aliases);
    const bool distinct = Chance(30);
    std::string columns;
    const int count = 1 + Pick(3);
    for (int i = 0; i < count; ++i) {
      TColumn column{};
      columns += (i > 0 ? ", " : "") + AnyColumn(aliases, column);
    }
    const std::string head = std::string("SELECT ") + (distinct ? "DISTINCT " : "") + columns + " FROM ";
    TSql query{head + from.Ours, head + from.Theirs};
    if (Chance(70)) {
      const TSql where = Predicate(aliases, 0);
      query.Ours += " WHERE " + where.Ours;
      query.Theirs += " WHERE " + where.Theirs;
    }
    if (Chance(30)) query.Ours += " ORDER BY 1";
    return query;
  }

  // An aggregate over the given tables, in both dialects.
  TSql Aggregate(const std::vector<std::string>& aliases) {
    TColumn column{};
    const std::string x = AnyColumn(aliases, column);
    switch (Pick(6)) {
      case 0: return Same("COUNT(*)");
      case 1: return Same("COUNT(" + x + ")");
      case 2: return Same(std::string(Chance(50) ? "MIN(" : "MAX(") + x + ")");
      case 3:
        if (column.Kind == TKind::Text) return Same("MAX(" + x + ")");
        return Same("SUM(" + x + ")");
      default: {
        if (column.Kind == TKind::Text) return Same("MIN(" + x + ")");
        if (column.Kind == TKind::Float) return Same("AVG(" + x + ")");
        return {"AVG(" + x + ")", "(SUM(" + x + ") / COUNT(" + x + "))"};
      }
    }
  }

  TSql GroupedQuery() {
    std::vector<std::string> aliases;
    const TSql from = From(aliases);
    std::vector<std::string> groups;
    const int groupCount = Pick(3);  // 0: the whole result is one group
    for (int i = 0; i < groupCount; ++i) {
      TColumn column{};
      const std::string name = AnyColumn(aliases, column);
      if (std::find(groups.begin(), groups.end(), name) == groups.end()) groups.push_back(name);
    }
    std::vector<TSql> aggregates;
    const int aggregateCount = 1 + Pick(3);
    for (int i = 0; i < aggregateCount; ++i) aggregates.push_back(Aggregate(aliases));
    TSql list;
    for (const std::string& group : groups) {
      list.Ours += (list.Ours.empty() ? "" : ", ") + group;
      list.Theirs += (list.Theirs.empty() ? "" : ", ") + group;
    }
    for (const TSql& aggregate : aggregates) {
      list.Ours += (list.Ours.empty() ? "" : ", ") + aggregate.Ours;
      list.Theirs += (list.Theirs.empty() ? "" : ", ") + aggregate.Theirs;
    }
    TSql query{"SELECT " + list.Ours + " FROM " + from.Ours, "SELECT " + list.Theirs + " FROM " + from.Theirs};
    if (Chance(50)) {
      const TSql where = Predicate(aliases, 0);
      query.Ours += " WHERE " + where.Ours;
      query.Theirs += " WHERE " + where.Theirs;
    }
    if (!groups.empty()) {
      std::string groupBy;
      for (const std::string& group : groups) groupBy += (groupBy.empty() ? "" : ", ") + group;
      query.Ours += " GROUP BY " + groupBy;
      query.Theirs += " GROUP BY " + groupBy;
      if (Chance(40)) {
        // An aggregate of a string column compares with a string, any other
        // with an integer; a grouping column with a constant of its kind.
        static constexpr std::array<const char*, 6> ops = {"=", "<>", ">", "<", ">=", "<="};
        const auto havingTerm = [&]() -> TSql {
          if (Chance(30)) {
            const std::string& group = groups[static_cast<std::size_t>(Pick(static_cast<int>(groups.size())))];
            const TKind kind = Columns[ColumnIndex(group.substr(group.find('.') + 1))].Kind;
            const std::string op = ops[static_cast<std::size_t>(Pick(6))];
            return Comparison(group, op, Constant(kind), kind);
          }
          const TSql& aggregate = aggregates[static_cast<std::size_t>(Pick(static_cast<int>(aggregates.size())))];
          const bool text = aggregate.Ours.starts_with("M") && aggregate.Ours.ends_with(".S)");
          const TKind kind = text ? TKind::Text : TKind::Int;
          const std::string op = ops[static_cast<std::size_t>(Pick(6))];
          const std::string constant = Constant(kind);
          return {Comparison(aggregate.Ours, op, constant, kind).Ours,
                  Comparison(aggregate.Theirs, op, constant, kind).Theirs};
        };
        TSql condition = havingTerm();
        if (Chance(40)) {
          const TSql other = havingTerm();
          condition = Chance(50) ? And(condition, other)
                                 : TSql{"(" + condition.Ours + " OR " + other.Ours + ")",
                                        "(" + condition.Theirs + " OR " + other.Theirs + ")"};
        }
        if (Chance(20)) condition = {"NOT (" + condition.Ours + ")", "NOT (" + condition.Theirs + ")"};
        query.Ours += " HAVING " + condition.Ours;
        query.Theirs += " HAVING " + condition.Theirs;
      }
    }
    return query;
  }

  TSql SetQuery() {
    // Every operand has the same column shape, so their types agree.
    static constexpr std::array<std::array<const char*, 2>, 4> shapes = {
        {{"A", nullptr}, {"S", nullptr}, {"A", "S"}, {"F", "ID"}}};
    const auto& shape = shapes[static_cast<std::size_t>(Pick(4))];
    static constexpr std::array<const char*, 4> operations = {"UNION", "UNION ALL", "INTERSECT", "EXCEPT"};
    const int operandCount = 2 + Pick(2);
    std::vector<std::string> chain;
    bool allOnly = Chance(30);
    for (int i = 1; i < operandCount; ++i) {
      std::string operation = operations[static_cast<std::size_t>(Pick(4))];
      if (allOnly) operation = "UNION ALL";
      chain.push_back(operation);
      if (operation == "UNION ALL") allOnly = true;
    }
    TSql query;
    for (int i = 0; i < operandCount; ++i) {
      // Without ALL every operand must be DISTINCT (see above); in a chain of
      // UNION ALL alone some are not, which makes them live.
      const bool unionAllOnly =
          std::all_of(chain.begin(), chain.end(), [](const std::string& op) { return op == "UNION ALL"; });
      const bool distinct = !unionAllOnly || Chance(50);
      const std::string table = Chance(50) ? "T1" : "T2";
      const std::string alias = table == "T1" ? "a" : "b";
      std::string columns = alias + "." + shape[0];
      if (shape[1] != nullptr) columns += std::string(", ") + alias + "." + shape[1];
      const std::string head =
          std::string("SELECT ") + (distinct ? "DISTINCT " : "") + columns + " FROM " + table + " " + alias;
      TSql operand = Same(head);
      if (Chance(60)) {
        const TSql where = Predicate({alias}, 1);
        operand.Ours += " WHERE " + where.Ours;
        operand.Theirs += " WHERE " + where.Theirs;
      }
      if (i > 0) {
        query.Ours += " " + chain[static_cast<std::size_t>(i - 1)] + " ";
        query.Theirs += " " + chain[static_cast<std::size_t>(i - 1)] + " ";
      }
      query.Ours += operand.Ours;
      query.Theirs += operand.Theirs;
    }
    return query;
  }

  // The driving table's own conditions around joins: an IN (NOT IN)
  // sub-select on a column of the driving table, whose result holds
  // duplicates and NULLs, alone or before a left join; and a left join with
  // a condition on the driving table in its ON clause (which must keep every
  // driving row) or in WHERE (which drops them). IN finds NULL in a result
  // that holds NULL here, so the second engine's text is EXISTS with IS.
  TSql DrivingQuery() {
    static constexpr std::array<const char*, 3> keys = {"ID", "A", "S"};
    const std::string key = keys[static_cast<std::size_t>(Pick(3))];
    const std::string joinKey = keys[static_cast<std::size_t>(Pick(3))];
    const bool join = Chance(60);
    std::string columns = "a.ID, a." + key;
    if (join) columns += ", b.ID, b.S";
    TSql query = Same("SELECT " + std::string(Chance(20) ? "DISTINCT " : "") + columns + " FROM T1 a");
    if (join) {
      TSql on = Comparison("a." + joinKey, "=", "b." + joinKey, Columns[ColumnIndex(joinKey)].Kind);
      if (Chance(40)) on = And(on, Predicate({"a"}, 1));
      if (Chance(20)) on = And(on, Predicate({"b"}, 1));
      query.Ours += " LEFT OUTER JOIN T2 b ON " + on.Ours;
      query.Theirs += " LEFT OUTER JOIN T2 b ON " + on.Theirs;
    }
    std::vector<TSql> conditions;
    if (!join || Chance(70)) {
      const bool negated = Chance(30);
      const std::string inner = Chance(70) ? "T2" : "T1";
      const bool distinct = Chance(20);
      TSql where{"", ""};
      if (Chance(50)) where = Predicate({"c"}, 1);
      TSql in{"a." + key + (negated ? " NOT IN " : " IN ") + "(SELECT " + (distinct ? "DISTINCT " : "") + "c." + key +
                  " FROM " + inner + " c" + (where.Ours.empty() ? "" : " WHERE " + where.Ours) + ")",
              std::string(negated ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + inner + " c WHERE c." + key + " IS a." +
                  key + (where.Theirs.empty() ? "" : " AND " + where.Theirs) + ")"};
      conditions.push_back(in);
    }
    if (Chance(50)) conditions.push_back(Predicate({"a"}, 1));
    if (join && Chance(20)) conditions.push_back(Predicate({"b"}, 1));
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      query.Ours += (i == 0 ? " WHERE " : " AND ") + conditions[i].Ours;
      query.Theirs += (i == 0 ? " WHERE " : " AND ") + conditions[i].Theirs;
    }
    return query;
  }

  // The same around more kinds of join: inner, left and right joins, a
  // join written as a WHERE comparison and a chain of three tables, with
  // IN (NOT IN) sub-selects on the driving table or on a joined one, alone,
  // ANDed or ORed with other conditions; the sub-select's result may be
  // empty, hold duplicates or NULLs, or leave NULLs out (IN then has a
  // list of keys to drive by on the indexed tables).
  TSql DrivingJoinedQuery() {
    static constexpr std::array<const char*, 3> keys = {"ID", "A", "S"};
    const auto pickKey = [&] { return std::string(keys[static_cast<std::size_t>(Pick(3))]); };
    std::vector<std::string> aliases = {"a", "b"};
    const std::string joinKey = pickKey();
    TSql on = Comparison("a." + joinKey, "=", "b." + joinKey, Columns[ColumnIndex(joinKey)].Kind);
    if (Chance(25)) on = And(on, Predicate({Chance(50) ? "a" : "b"}, 1));
    TSql from;
    std::vector<TSql> conditions;
    switch (Pick(5)) {
      case 0: from = {"T1 a JOIN T2 b ON " + on.Ours, "T1 a JOIN T2 b ON " + on.Theirs}; break;
      case 1: from = {"T1 a LEFT OUTER JOIN T2 b ON " + on.Ours, "T1 a LEFT OUTER JOIN T2 b ON " + on.Theirs}; break;
      case 2: from = {"T1 a RIGHT OUTER JOIN T2 b ON " + on.Ours, "T1 a RIGHT OUTER JOIN T2 b ON " + on.Theirs}; break;
      case 3:
        from = Same("T1 a, T2 b");
        conditions.push_back(Comparison("a." + joinKey, "=", "b." + joinKey, Columns[ColumnIndex(joinKey)].Kind));
        break;
      default: {
        aliases.push_back("c");
        const std::string secondKey = pickKey();
        const TSql second = Comparison("b." + secondKey, "=", "c." + secondKey, Columns[ColumnIndex(secondKey)].Kind);
        from = {"T1 a JOIN T2 b ON " + on.Ours + " LEFT OUTER JOIN T1 c ON " + second.Ours,
                "T1 a JOIN T2 b ON " + on.Theirs + " LEFT OUTER JOIN T1 c ON " + second.Theirs};
      }
    }
    const int inCount = 1 + Pick(2);
    for (int i = 0; i < inCount; ++i) {
      const std::string tested = Chance(75) ? "a" : "b";
      const std::string key = pickKey();
      const bool negated = Chance(25);
      const std::string inner = Chance(60) ? "T2" : "T1";
      TSql where{"", ""};
      switch (Pick(4)) {
        case 0: break;
        case 1: where = Predicate({"s"}, 1); break;
        case 2: where = Same("s." + key + " IS NOT NULL"); break;
        default: where = Same("s.ID > 100"); break;
      }
      TSql in{tested + "." + key + (negated ? " NOT IN " : " IN ") + "(SELECT " + (Chance(20) ? "DISTINCT " : "") +
                  "s." + key + " FROM " + inner + " s" + (where.Ours.empty() ? "" : " WHERE " + where.Ours) + ")",
              std::string(negated ? "NOT " : "") + "EXISTS (SELECT 1 FROM " + inner + " s WHERE s." + key + " IS " +
                  tested + "." + key + (where.Theirs.empty() ? "" : " AND " + where.Theirs) + ")"};
      if (Chance(20)) {
        const TSql other = Predicate({tested}, 1);
        in = {"(" + in.Ours + " OR " + other.Ours + ")", "(" + in.Theirs + " OR " + other.Theirs + ")"};
      }
      conditions.push_back(in);
    }
    if (Chance(40)) conditions.push_back(Predicate({"a"}, 1));
    if (Chance(20)) conditions.push_back(Predicate({"b"}, 1));
    std::string columns = "a.ID, a.S, b.ID, b.A";
    if (aliases.size() > 2) columns += ", c.ID";
    TSql query = {"SELECT " + columns + " FROM " + from.Ours, "SELECT " + columns + " FROM " + from.Theirs};
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      query.Ours += (i == 0 ? " WHERE " : " AND ") + conditions[i].Ours;
      query.Theirs += (i == 0 ? " WHERE " : " AND ") + conditions[i].Theirs;
    }
    return query;
  }

  std::mt19937 Random;
};

// A value bound to a "?": an Integer, a text, or a NULL of either (a
// monostate an Integer, a TNullText a text).
struct TNullText {};
using TParamValue = std::variant<std::monostate, int, std::string, TNullText>;

// The values of a statement's parameters in this engine's form.
class TParamValues {
 public:
  explicit TParamValues(const std::vector<TParamValue>& values) {
    for (const TParamValue& value : values) {
      TFieldDefinition desc;
      desc.Offset = static_cast<std::uint16_t>(Data.size());
      const auto* number = std::get_if<int>(&value);
      const auto* text = std::get_if<std::string>(&value);
      const bool nullText = std::holds_alternative<TNullText>(value);
      desc.DataType = text != nullptr || nullText ? TDataType::String : TDataType::Integer;
      desc.PhysicalSize = static_cast<std::uint16_t>(text != nullptr ? text->size() + 1 : nullText ? 1 : 4);
      Data.push_back(number != nullptr || text != nullptr ? 1 : 0);
      const std::size_t at = Data.size();
      Data.resize(at + static_cast<std::size_t>(desc.PhysicalSize), 0);
      if (number != nullptr) StoreInt32(Data.data() + at, *number);
      if (text != nullptr) std::copy(text->begin(), text->end(), Data.begin() + static_cast<std::ptrdiff_t>(at));
      Descs.push_back(desc);
    }
  }
  TStatementParams Params() const { return {Descs, Data}; }

 private:
  std::vector<TFieldDefinition> Descs;
  std::vector<std::uint8_t> Data;
};

// The second engine over the same data, in memory.
class TSqliteDatabase {
 public:
  TSqliteDatabase() { sqlite3_open(":memory:", &Handle); }
  ~TSqliteDatabase() { sqlite3_close(Handle); }
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  void Run(const std::string& text) {
    char* error = nullptr;
    if (sqlite3_exec(Handle, text.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << text << ": " << (error != nullptr ? error : "");
      sqlite3_free(error);
    }
  }

  // The rows of text, each as ResultRows writes them; error receives the
  // message when the statement fails.
  std::vector<std::string> Rows(const std::string& text, std::string& error,
                                const std::vector<TParamValue>& values = {}) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(Handle, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      error = sqlite3_errmsg(Handle);
      return rows;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      const int slot = static_cast<int>(i + 1);
      if (const auto* number = std::get_if<int>(&values[i])) {
        sqlite3_bind_int(statement, slot, *number);
      } else if (const auto* value = std::get_if<std::string>(&values[i])) {
        sqlite3_bind_text(statement, slot, value->c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(statement, slot);
      }
    }
    int step = 0;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        if (i > 0) row += " | ";
        switch (sqlite3_column_type(statement, i)) {
          case SQLITE_NULL: row += "NULL"; break;
          case SQLITE_INTEGER: row += NumberText(static_cast<double>(sqlite3_column_int64(statement, i))); break;
          case SQLITE_FLOAT: row += NumberText(sqlite3_column_double(statement, i)); break;
          default: row += "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, i))) + "'";
        }
      }
      rows.push_back(row);
    }
    if (step != SQLITE_DONE) error = sqlite3_errmsg(Handle);
    sqlite3_finalize(statement);
    return rows;
  }

 private:
  sqlite3* Handle = nullptr;
};

std::string SqlValue(const std::optional<int>& value) { return value ? std::to_string(*value) : "NULL"; }
std::string SqlValue(const std::optional<double>& value) { return value ? NumberText(*value) : "NULL"; }
std::string SqlValue(const std::optional<std::string>& value) { return value ? "'" + *value + "'" : "NULL"; }

class SelectDifferentialTest : public testing_support::TServedDatabaseTest {
 protected:
  void SetUp() override {
    Fill("T1", RowsOfT1);
    Fill("T2", RowsOfT2);
  }

  void Fill(const std::string& name, const std::vector<TRow>& rows) {
    using testing_support::Field;
    TTableDefinition definition;
    definition.Fields = {Field(1, "ID", TDataType::Integer), Field(2, "A", TDataType::Integer),
                         Field(3, "S", TDataType::String, TSubType::None, 10), Field(4, "F", TDataType::Float)};
    if (Indexed) {
      using testing_support::Index;
      definition.Indexes[1] = Index("ByID", {1}, false);
      definition.Indexes[2] = Index("ByA", {2}, false);
      definition.Indexes[3] = Index("ByS", {3}, false);
      definition.SecondaryIndexCount = 3;
    }
    TDataCursor cursor(SetupDb, false);
    cursor.SetTableName(name);
    cursor.SetExclusive(true);
    cursor.CreateTable({.StayOpen = true}, definition);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(cursor.GetRecordSize()), 0);
    Sqlite.Run("CREATE TABLE " + name + " (ID INTEGER, A INTEGER, S TEXT, F REAL)");
    for (const TRow& row : rows) {
      cursor.InitRecordDefaults(record);
      std::array<std::uint8_t, 8> bytes{};
      if (row.ID) {
        StoreInt32(bytes.data(), *row.ID);
        cursor.PutField(1, record, false, false, std::span<const std::uint8_t>(bytes.data(), 4));
      }
      if (row.A) {
        StoreInt32(bytes.data(), *row.A);
        cursor.PutField(2, record, false, false, std::span<const std::uint8_t>(bytes.data(), 4));
      }
      if (row.S) {
        std::vector<std::uint8_t> text(row.S->begin(), row.S->end());
        text.push_back(0);
        cursor.PutField(3, record, false, false, text);
      }
      if (row.F) {
        StoreDouble(bytes.data(), *row.F);
        cursor.PutField(4, record, false, false, bytes);
      }
      cursor.AppendRecord(record, {.ComputeHash = true});
      Sqlite.Run("INSERT INTO " + name + " VALUES (" + SqlValue(row.ID) + ", " + SqlValue(row.A) + ", " +
                 SqlValue(row.S) + ", " + SqlValue(row.F) + ")");
    }
  }

  static std::string Joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) text += "\n    " + row;
    return text.empty() ? " (none)" : text;
  }

  // The generated queries, each run on both sides with the given memory
  // budget for groups and distinct rows.
  enum class TQueries { Random, Driving, DrivingJoined };

  void ExpectSameRowsAsSqlite(std::size_t budget, TQueries queries = TQueries::Random) {
    const TResultMemoryBudgetScope scope(budget);
    TQueryGenerator generator(Seed);
    int failures = 0;
    for (int i = 0; i < QueryCount; ++i) {
      const TSql sql = queries == TQueries::Driving         ? generator.Driving()
                       : queries == TQueries::DrivingJoined ? generator.DrivingJoined()
                                                            : generator.Query();
      std::string ourError;
      std::vector<std::string> ours;
      try {
        ours = SelectRows(Db, sql.Ours);
      } catch (const EBriselEngineError& e) {
        ourError = e.Detail;
      }
      std::string theirError;
      std::vector<std::string> theirs = Sqlite.Rows(sql.Theirs, theirError);
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      if (ourError.empty() && theirError.empty() && ours == theirs) continue;
      ++failures;
      ADD_FAILURE() << "query " << i << ":\n  " << sql.Ours << "\n  " << sql.Theirs << "\n  ours"
                    << (ourError.empty() ? Joined(ours) : " raised " + ourError) << "\n  theirs"
                    << (theirError.empty() ? Joined(theirs) : " raised " + theirError);
      if (failures >= 10) break;
    }
  }

  // One SQL text in both dialects, prepared once on each side and run with
  // each of runs: our values and theirs (a pattern is written once for each
  // engine's operator). The row multisets must agree on every run.
  struct TParamRun {
    std::vector<TParamValue> Ours;
    std::vector<TParamValue> Theirs;
  };
  struct TCase {
    std::string Ours;
    std::string Theirs;
    std::vector<TParamRun> Runs = {{}};
  };

  void ExpectSameRowsOnEveryRun(const TCase& c) {
    TQueryStatement statement(Db);
    std::string ourError;
    try {
      statement.Prepare(c.Ours, 1, 1);
    } catch (const EBriselEngineError& e) {
      ourError = e.Detail;
    }
    for (std::size_t run = 0; run < c.Runs.size(); ++run) {
      std::vector<std::string> ours;
      std::string runError = ourError;
      if (runError.empty()) {
        try {
          std::string plan;
          const TParamValues values(c.Runs[run].Ours);
          TDataCursor* cursor = statement.Execute(values.Params(), false, plan);
          if (cursor != nullptr) ours = ResultRows(*cursor);
        } catch (const EBriselEngineError& e) {
          runError = e.Detail;
        }
      }
      std::string theirError;
      std::vector<std::string> theirs = Sqlite.Rows(c.Theirs, theirError, c.Runs[run].Theirs);
      std::sort(ours.begin(), ours.end());
      std::sort(theirs.begin(), theirs.end());
      if (runError.empty() && theirError.empty() && ours == theirs) continue;
      ADD_FAILURE() << "run " << run << ":\n  " << c.Ours << "\n  " << c.Theirs << "\n  ours"
                    << (runError.empty() ? Joined(ours) : " raised " + runError) << "\n  theirs"
                    << (theirError.empty() ? Joined(theirs) : " raised " + theirError);
    }
  }

  // Left joins under WHERE conditions that drop (or keep) the rows in which
  // a left-joined table has no row: each kind of condition, chains of left
  // joins (a table below a left-joined one stands empty with it, which the
  // second engine's text says with the rowid of the table above), ON
  // conditions, grouping, parameters run again with other values and with
  // NULL.
  void ExpectLeftJoinsUnderWhereConditions() {
    const std::string columns = "SELECT a.ID, a.S, b.ID, b.A, b.S FROM ";
    const TCase left{"T1 a LEFT OUTER JOIN T2 b ON a.ID = b.ID", "T1 a LEFT OUTER JOIN T2 b ON a.ID IS b.ID"};
    const auto where = [&](const std::string& ours, const std::string& theirs,
                           std::vector<TParamRun> runs = {{}}) -> TCase {
      return {columns + left.Ours + " WHERE " + ours, columns + left.Theirs + " WHERE " + theirs, std::move(runs)};
    };
    const TCase chain{"T1 a LEFT OUTER JOIN T2 b ON a.ID = b.ID LEFT OUTER JOIN T1 c ON b.A = c.A",
                      "T1 a LEFT OUTER JOIN T2 b ON a.ID IS b.ID LEFT OUTER JOIN T1 c ON (b.A IS c.A AND b.rowid IS "
                      "NOT NULL)"};
    const TCase longer{chain.Ours + " LEFT OUTER JOIN T2 d ON c.S = d.S",
                       chain.Theirs + " LEFT OUTER JOIN T2 d ON (c.S IS d.S AND c.rowid IS NOT NULL)"};
    const std::string chainColumns = "SELECT a.ID, b.ID, c.ID, c.S FROM ";
    const std::string longerColumns = "SELECT a.ID, b.ID, c.ID, d.ID, d.A FROM ";
    const std::vector<TCase> cases = {
        // Conditions that no row without b passes.
        where("b.A = 20", "b.A = 20"),
        where("b.A > a.A", "COALESCE(b.A > a.A, 0)"),
        where("a.A < b.A", "COALESCE(a.A < b.A, 0)"),
        where("b.ID >= 3", "COALESCE(b.ID >= 3, 0)"),
        where("b.A < 20", "COALESCE(b.A < 20, 0)"),
        where("b.F <= 1.5", "COALESCE(b.F <= 1.5, 0)"),
        where("b.S IS NOT NULL", "b.S IS NOT NULL"),
        where("b.S LIKE 'a%'", "b.S GLOB 'a*'"),
        where("a.S LIKE b.S", "a.S GLOB b.S"),
        where("b.ID IN (1, 3, 7)", "b.ID IN (1, 3, 7)"),
        where("b.A BETWEEN 10 AND 20", "b.A BETWEEN 10 AND 20"),
        where("(b.ID = 1 OR b.S = 'zz')", "(b.ID = 1 OR b.S = 'zz')"),
        where("b.S > 'a'", "COALESCE(b.S, '') > 'a'"),
        where("b.A + 1 > 11", "COALESCE(b.A + 1 > 11, 0)"),
        where("a.F > 0 AND b.F > 1", "COALESCE(a.F > 0, 0) AND COALESCE(b.F > 1, 0)"),
        where("UPPER(b.S) LIKE ?", "UPPER(b.S) GLOB ?",
              {{{"%B%"}, {"*B*"}}, {{"ZZ%"}, {"ZZ*"}}, {{TNullText{}}, {TNullText{}}}}),
        // Conditions that a row without b may pass: the join stays.
        where("b.S IS NULL", "b.S IS NULL"),
        where("(b.A = 20 OR a.A = 30)", "(b.A = 20 OR a.A = 30)"),
        where("COALESCE(b.A, 0) = 0", "COALESCE(b.A, 0) = 0"),
        where("b.A <> 20", "b.A IS NOT 20"),
        where("b.S < 'b'", "COALESCE(b.S, '') < 'b'"),
        where("b.S = ''", "b.S IS NULL"),
        where("NOT (b.A = 20)", "NOT (b.A IS 20)"),
        where("b.S NOT LIKE 'a%'", "(b.S IS NULL OR b.S NOT GLOB 'a*')"),
        where("b.ID IN (1, NULL)", "(b.ID IS 1 OR b.ID IS NULL)"),
        where("CASE WHEN b.A IS NULL THEN 1 ELSE 0 END = 1", "b.A IS NULL"),
        // "=" with a parameter holds for two NULLs: bound to NULL it finds
        // the rows without b.
        where("b.ID = ?", "b.ID IS ?", {{{3}, {3}}, {{std::monostate{}}, {std::monostate{}}}, {{1}, {1}}}),
        where("b.ID >= ?", "(CASE WHEN b.ID IS NULL AND ?1 IS NULL THEN 1 ELSE COALESCE(b.ID >= ?1, 0) END)",
              {{{2}, {2}}, {{std::monostate{}}, {std::monostate{}}}}),
        // Chains: c below b; d below c.
        {chainColumns + chain.Ours + " WHERE c.S = 'b'", chainColumns + chain.Theirs + " WHERE c.S = 'b'"},
        {chainColumns + chain.Ours + " WHERE b.S = 'zz'", chainColumns + chain.Theirs + " WHERE b.S = 'zz'"},
        {chainColumns + chain.Ours + " WHERE c.S IS NULL", chainColumns + chain.Theirs + " WHERE c.S IS NULL"},
        {longerColumns + longer.Ours + " WHERE c.A > 10", longerColumns + longer.Theirs + " WHERE c.A > 10"},
        {longerColumns + longer.Ours + " WHERE c.A > 10 AND d.ID IS NULL",
         longerColumns + longer.Theirs + " WHERE c.A > 10 AND d.ID IS NULL"},
        {longerColumns + longer.Ours + " WHERE d.A >= 10 AND a.ID < 6",
         longerColumns + longer.Theirs + " WHERE d.A >= 10 AND COALESCE(a.ID < 6, 0)"},
        // Two left joins from a: only c's becomes inner.
        {"SELECT a.ID, b.ID, c.ID FROM T1 a LEFT OUTER JOIN T2 b ON a.ID = b.ID LEFT OUTER JOIN T2 c ON a.A = c.A "
         "WHERE c.ID > 1",
         "SELECT a.ID, b.ID, c.ID FROM T1 a LEFT OUTER JOIN T2 b ON a.ID IS b.ID LEFT OUTER JOIN T2 c ON a.A IS c.A "
         "WHERE c.ID > 1"},
        // ON conditions on either table: in a left join they only decide
        // which b rows match.
        {columns + "T1 a LEFT OUTER JOIN T2 b ON a.A = b.A AND b.ID > 1 AND a.ID < 5 WHERE b.S IS NOT NULL",
         columns + "T1 a LEFT OUTER JOIN T2 b ON a.A IS b.A AND COALESCE(b.ID > 1, 0) AND COALESCE(a.ID < 5, 0) "
                   "WHERE b.S IS NOT NULL"},
        {columns + "T1 a LEFT OUTER JOIN T2 b ON a.A = b.A AND b.ID > 1 AND a.ID < 5 WHERE b.S IS NULL",
         columns + "T1 a LEFT OUTER JOIN T2 b ON a.A IS b.A AND COALESCE(b.ID > 1, 0) AND COALESCE(a.ID < 5, 0) "
                   "WHERE b.S IS NULL"},
        // The right join turned round: b drives, a is left-joined.
        {"SELECT a.ID, a.S, b.ID FROM T1 a RIGHT OUTER JOIN T2 b ON a.ID = b.ID WHERE a.A = 20",
         "SELECT a.ID, a.S, b.ID FROM T2 b LEFT OUTER JOIN T1 a ON a.ID IS b.ID WHERE a.A = 20"},
        // Groups and distinct rows over the joined rows.
        {"SELECT b.S, COUNT(*), MAX(a.ID) FROM " + left.Ours + " WHERE b.A >= 10 GROUP BY b.S",
         "SELECT b.S, COUNT(*), MAX(a.ID) FROM " + left.Theirs + " WHERE COALESCE(b.A >= 10, 0) GROUP BY b.S"},
        {"SELECT DISTINCT a.A, b.S FROM " + left.Ours + " WHERE b.S LIKE '%b'",
         "SELECT DISTINCT a.A, b.S FROM " + left.Theirs + " WHERE b.S GLOB '*b'"},
        // The folder search's sub-select: the left join inside IN.
        {"SELECT a.ID, a.S FROM T1 a WHERE a.ID IN (SELECT c.ID FROM T1 c LEFT OUTER JOIN T2 b ON c.A = b.A "
         "WHERE UPPER(b.S) LIKE ? ESCAPE '\\')",
         "SELECT a.ID, a.S FROM T1 a WHERE EXISTS (SELECT 1 FROM T1 c LEFT OUTER JOIN T2 b ON c.A IS b.A "
         "WHERE UPPER(b.S) GLOB ? AND c.ID IS a.ID)",
         {{{"%B%"}, {"*B*"}}, {{"X%"}, {"X*"}}}},
    };
    for (const TCase& c : cases) ExpectSameRowsOnEveryRun(c);
  }

  // Prepared single-table lookups, each run again with values that find
  // no row, one row, several rows (equal keys of a non-unique index), NULL
  // (which "=" finds), and back: a condition an index serves whole, and
  // one with the rest tested record by record.
  void ExpectPreparedLookups() {
    const std::string columns = "SELECT ID, A, S, F FROM T1 WHERE ";
    const auto lookup = [&](const std::string& ours, const std::string& theirs, std::vector<TParamRun> runs) {
      return TCase{columns + ours, columns + theirs, std::move(runs)};
    };
    const auto values = [](std::initializer_list<TParamValue> list) {
      std::vector<TParamRun> runs;
      for (const TParamValue& value : list) runs.push_back({{value}, {value}});
      return runs;
    };
    const std::vector<TParamRun> keysOfA = values({20, 99, 10, std::monostate{}, 30, 20, std::monostate{}, 40});
    const std::vector<TParamRun> keysOfID = values({6, 1, 0, std::monostate{}, 5, 6});
    const std::vector<TCase> cases = {
        lookup("A = ?", "A IS ?", keysOfA),
        lookup("A = ? AND S IS NULL", "A IS ? AND S IS NULL", keysOfA),
        lookup("A = ? AND S IS NOT NULL", "A IS ? AND S IS NOT NULL", keysOfA),
        lookup("A = ? AND F > 1", "A IS ? AND F > 1", keysOfA),
        lookup("A = ? AND ID + 0 > 2 AND F IS NOT NULL", "A IS ? AND ID + 0 > 2 AND F IS NOT NULL", keysOfA),
        lookup("ID = ? AND A IS NULL", "ID IS ? AND A IS NULL", keysOfID),
        lookup("ID = ? AND (S = 'b' OR F < 1)", "ID IS ? AND (S = 'b' OR F < 1)", keysOfID),
        lookup("A >= ? AND S IS NOT NULL", "COALESCE(A >= ?, 0) AND S IS NOT NULL", values({20, 41, 10})),
        lookup("S = ? AND F IS NULL", "S IS ? AND F IS NULL",
               values({std::string("b"), std::string("zz"), TNullText{}, std::string("ab")})),
        // A condition tested record by record whose constant changes from
        // run to run, to NULL and back.
        lookup("A = ? AND ID + 0 > ?", "A IS ? AND ID + 0 > ?",
               {{{20, 2}, {20, 2}},
                {{20, 5}, {20, 5}},
                {{20, std::monostate{}}, {20, std::monostate{}}},
                {{10, 1}, {10, 1}},
                {{20, 2}, {20, 2}}}),
        lookup("A = ? AND ID = ?", "A IS ? AND ID IS ?",
               {{{20, 6}, {20, 6}},
                {{10, 3}, {10, 3}},
                {{10, 6}, {10, 6}},
                {{std::monostate{}, 4}, {std::monostate{}, 4}}}),
    };
    for (const TCase& c : cases) ExpectSameRowsOnEveryRun(c);
  }

  TSqliteDatabase Sqlite;
  // The tables have an index on each of ID, A and S (not unique), which
  // serve conditions and joins on them.
  bool Indexed = false;
};

class SelectDifferentialIndexedTest : public SelectDifferentialTest {
 protected:
  void SetUp() override {
    Indexed = true;
    SelectDifferentialTest::SetUp();
  }
};

TEST_F(SelectDifferentialTest, RandomSelectsReturnTheSameRows) { ExpectSameRowsAsSqlite(DefaultResultMemoryBudget); }

// Groups and distinct rows beyond a small memory budget go through the
// result table from where the budget ran out.
TEST_F(SelectDifferentialTest, RandomSelectsReturnTheSameRowsBeyondTheMemoryBudget) { ExpectSameRowsAsSqlite(400); }

// IN sub-selects on the driving table and left joins with the driving
// table's conditions in ON or in WHERE: however the engine orders that work
// (conditions before joins, the sub-select's keys driving the rows), the
// rows are the second engine's.
TEST_F(SelectDifferentialTest, DrivingTableConditionsAroundJoinsReturnTheSameRows) {
  ExpectSameRowsAsSqlite(DefaultResultMemoryBudget, TQueries::Driving);
}

TEST_F(SelectDifferentialIndexedTest, DrivingTableConditionsAroundJoinsReturnTheSameRows) {
  ExpectSameRowsAsSqlite(DefaultResultMemoryBudget, TQueries::Driving);
}

// The same over inner, left and right joins, joins written in WHERE and
// three tables, with the sub-select on the driving or a joined table.
TEST_F(SelectDifferentialTest, DrivingTableConditionsAroundMoreJoinsReturnTheSameRows) {
  ExpectSameRowsAsSqlite(DefaultResultMemoryBudget, TQueries::DrivingJoined);
}

TEST_F(SelectDifferentialIndexedTest, DrivingTableConditionsAroundMoreJoinsReturnTheSameRows) {
  ExpectSameRowsAsSqlite(DefaultResultMemoryBudget, TQueries::DrivingJoined);
}

// A left join whose table every WHERE-passing row needs runs as an inner
// join: the rows stay those of the left join.
TEST_F(SelectDifferentialTest, LeftJoinsUnderWhereConditionsReturnTheSameRows) {
  ExpectLeftJoinsUnderWhereConditions();
}

TEST_F(SelectDifferentialIndexedTest, LeftJoinsUnderWhereConditionsReturnTheSameRows) {
  ExpectLeftJoinsUnderWhereConditions();
}

// A prepared lookup run with other values, with and without indexes to
// serve it.
TEST_F(SelectDifferentialTest, PreparedLookupsReturnTheSameRowsOnEveryRun) { ExpectPreparedLookups(); }

TEST_F(SelectDifferentialIndexedTest, PreparedLookupsReturnTheSameRowsOnEveryRun) { ExpectPreparedLookups(); }

}  // namespace
}  // namespace brisel::testing
