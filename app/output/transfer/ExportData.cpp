#include "app/output/transfer/ExportData.h"

#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "engine/components/BriselParams.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/CaseMap.h"
#include "platform/dataset/Fields.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

using brisel::TFieldType;

// The aliases the export queries give their tables.
const std::map<std::string, std::string>& TableAliases() {
  static const std::map<std::string, std::string> aliases = {
      {"box", "B"},         {"location", "L"}, {"boxcontrol", "C"}, {"folder", "F"},   {"foldercontent", "FC"},
      {"doccategory", "D"}, {"doctype", "T"},  {"period", "P"},     {"labelname", "N"}};
  return aliases;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

brisel::TBriselQuery& ExportQuery(TAppDBDataMod& module, TExportDataSet set) {
  switch (set) {
    case TExportDataSet::BoxSummaries: return *module.qryExportBoxSum;
    case TExportDataSet::BoxContents: return *module.qryExportBoxContent;
    case TExportDataSet::FolderDetails: break;
  }
  return *module.qryExportFolders;
}

bool IsMemo(TFieldType type) { return type == TFieldType::ftMemo || type == TFieldType::ftFmtMemo; }
bool IsGraphic(TFieldType type) { return type == TFieldType::ftGraphic || type == TFieldType::ftBlob; }
bool IsInteger(TFieldType type) {
  return type == TFieldType::ftInteger || type == TFieldType::ftSmallint || type == TFieldType::ftWord ||
         type == TFieldType::ftAutoInc || type == TFieldType::ftLargeint;
}
bool IsFloat(TFieldType type) {
  return type == TFieldType::ftFloat || type == TFieldType::ftCurrency || type == TFieldType::ftBCD;
}
bool IsDate(TFieldType type) { return type == TFieldType::ftDate || type == TFieldType::ftDateTime; }

// The texts that stand for an empty description.
const std::map<std::string, std::string>& EmptyDescriptions() {
  static const std::map<std::string, std::string> texts = {{"locationdesc", "<Unknown Location>"},
                                                           {"categorydesc", "<No Document Category>"},
                                                           {"typedesc", "<Unassigned Document Type>"},
                                                           {"perioddesc", "<Unknown Period>"}};
  return texts;
}

// One exported column of the open query, looked up once for all its rows:
// its field and type, what stands for an empty value (a text, or for the
// folder's name the label name when the query has one), and the text of
// the last number written, which the next row most often repeats.
struct TExportColumn {
  const brisel::TField* Field = nullptr;
  TFieldType Type = TFieldType::ftUnknown;
  const std::string* EmptyText = nullptr;
  const brisel::TField* EmptyLabel = nullptr;
  double LastNumber = 0;
  std::string LastNumberText;
};

TExportColumn ExportColumn(const brisel::TField& field, const brisel::TDataSet& row) {
  TExportColumn column;
  column.Field = &field;
  column.Type = field.DataType();
  const std::string name = Lower(field.FieldName());
  const auto text = EmptyDescriptions().find(name);
  if (text != EmptyDescriptions().end()) {
    column.EmptyText = &text->second;
  } else if (name == "folderdesc") {
    column.EmptyLabel = row.FindField("LabelName");
  }
  return column;
}

// The field's AsString into out, whose room is kept from row to row.
void ReadText(const brisel::TField& field, std::string& out) {
  if (!field.ReadString(out)) out.clear();
}

// What stands for an empty value of the column, into out.
void EmptyValue(const TExportColumn& column, std::string& out) {
  if (column.EmptyText != nullptr)
    out = *column.EmptyText;
  else if (column.EmptyLabel != nullptr)
    ReadText(*column.EmptyLabel, out);
  else
    out.clear();
}

// The text of a number of the column, into out.
void NumberText(TExportColumn& column, double value, std::string& out) {
  // Zero stays empty as before; a negative number is a value like any
  // other.
  if (value == 0) {
    out.clear();
    return;
  }
  if (value != column.LastNumber || column.LastNumberText.empty()) {
    column.LastNumber = value;
    column.LastNumberText = TransferFloatText(value);
  }
  out = column.LastNumberText;
}

// The text of one exported value, into out.
void ExportValue(TExportColumn& column, const std::string& dateFormat, std::string& out) {
  const brisel::TField& field = *column.Field;
  const TFieldType type = column.Type;
  if (type == TFieldType::ftBoolean) {
    out = !field.IsNull() && field.AsBoolean() ? "Y" : "N";
  } else if (type == TFieldType::ftFloat || type == TFieldType::ftCurrency) {
    // The double the field keeps, null told by the same read.
    double value = 0;
    if (field.GetData(&value))
      NumberText(column, value, out);
    else
      EmptyValue(column, out);
  } else if (IsDate(type) || IsFloat(type)) {
    if (field.IsNull())
      EmptyValue(column, out);
    else if (IsDate(type))
      out = qsutil::FormatDisplayDate(field.AsDateTime(), dateFormat);
    else
      NumberText(column, field.AsFloat(), out);
  } else if (!field.ReadString(out)) {
    // Null: one read of the value tells it.
    EmptyValue(column, out);
  } else if (out.empty() && type == TFieldType::ftString) {
    EmptyValue(column, out);
  }
}

}  // namespace

const char* ExportDataSetText(TExportDataSet set) {
  switch (set) {
    case TExportDataSet::BoxSummaries: return "Storage Box Summaries";
    case TExportDataSet::BoxContents: return "Storage Box Contents";
    case TExportDataSet::FolderDetails: break;
  }
  return "File Folder Details";
}

std::string ExportDataType(TFieldType type) {
  if (type == TFieldType::ftString) return "S";
  if (IsInteger(type)) return "I";
  if (type == TFieldType::ftBoolean) return "B";
  if (IsFloat(type)) return "F";
  if (IsDate(type)) return "D";
  if (IsMemo(type)) return "M";
  return "X";
}

std::string ExportMaxLength(TFieldType type, std::int32_t size) {
  if (type == TFieldType::ftString) return std::to_string(size);
  if (IsInteger(type) || IsMemo(type)) return "0";
  if (type == TFieldType::ftBoolean) return "1";
  if (IsFloat(type)) return "15";
  if (IsDate(type)) return "10";
  return std::to_string(size);
}

std::vector<TExportFieldOffer> ExportFieldOffers(const TDataContext& context, TExportDataSet set, bool memoFields,
                                                 bool graphicFields) {
  // The fields are those of the query's result, which is opened without a
  // row: none of its joins is run for rows that would only be thrown away.
  // A query of its own, the data module's left as it is.
  const std::unique_ptr<brisel::TBriselQuery> query =
      context.Data.NewQuery(ExportQuery(context.Data, set).SQL().Text());
  query->SetMaxRowCount(0);
  query->Open();
  std::vector<TExportFieldOffer> offers;
  for (int i = 0; i < query->FieldCount(); ++i) {
    const brisel::TField& field = *query->Fields()[i];
    const std::string& origin = field.Origin();
    const auto dot = origin.find('.');
    if (dot == std::string::npos) continue;
    const std::string table = origin.substr(0, dot);
    const std::string column = origin.substr(dot + 1);
    const auto alias = TableAliases().find(Lower(table));
    if (alias == TableAliases().end()) continue;
    std::string caption;
    try {
      caption = context.Data.GetFieldDescription("tbl" + table, column);
    } catch (const std::exception&) {
      continue;
    }
    if (caption.empty()) continue;
    const TFieldType type = field.DataType();
    if ((IsMemo(type) && !memoFields) || (IsGraphic(type) && !graphicFields)) continue;
    offers.push_back({i, caption, field.FieldName(), alias->second + "." + column, type, field.Size(),
                      !IsMemo(type) && !IsGraphic(type)});
  }
  return offers;
}

TExportCondition BuildExportFilter(const TExportFilter& filter, const std::string& dateFormat) {
  using P = TFilterParameter::TKind;
  TExportCondition out;
  const std::string& column = filter.Field.Column;
  const std::string& caption = filter.Field.Caption;
  switch (filter.Kind) {
    case TExportFilter::TKind::None: break;
    case TExportFilter::TKind::Date: {
      const std::string start = qsutil::FormatDisplayDate(filter.StartDate, dateFormat);
      out.Condition = column + " >= :FilterStart";
      out.Parameters.push_back({"FilterStart", P::Date, "", filter.StartDate});
      if (filter.EndDate != 0) {
        out.Condition += " and " + column + " <= :FilterEnd";
        out.Parameters.push_back({"FilterEnd", P::Date, "", filter.EndDate});
        out.Description =
            caption + " between " + start + " and " + qsutil::FormatDisplayDate(filter.EndDate, dateFormat);
      } else {
        out.Description = caption + " on or after " + start;
      }
      break;
    }
    case TExportFilter::TKind::Number: {
      const P kind = IsInteger(filter.Field.Type) ? P::Integer : P::Float;
      out.Condition = column + " >= :FilterStart";
      out.Parameters.push_back({"FilterStart", kind, "", filter.StartNumber});
      if (filter.EndNumber != 0) {
        out.Condition += " and " + column + " <= :FilterEnd";
        out.Parameters.push_back({"FilterEnd", kind, "", filter.EndNumber});
        out.Description = caption + " is between " + TransferFloatText(filter.StartNumber) + " and " +
                          TransferFloatText(filter.EndNumber);
      } else {
        out.Description = caption + " is equal to or greater than " + TransferFloatText(filter.StartNumber);
      }
      break;
    }
    case TExportFilter::TKind::Boolean:
      if (filter.Yes) {
        out.Condition = column + " = True";
        out.Description = "Item is " + caption;
      } else {
        out.Condition = "(" + column + " = False or " + column + " is null)";
        out.Description = "Item is not " + caption;
      }
      break;
    case TExportFilter::TKind::Text: {
      // Every value from the starting text on, up to every value that
      // begins with the ending text: its first characters, as many as the
      // ending text has, compare at most equal to it.
      out.Condition = "Upper(" + column + ") >= :FilterStart";
      out.Parameters.push_back({"FilterStart", P::Text, brisel::Utf8UpperCase(filter.StartText), 0});
      if (!filter.EndText.empty()) {
        const std::string end = brisel::Utf8UpperCase(filter.EndText);
        out.Condition +=
            " and Substring(Upper(" + column + ") from 1 for " + std::to_string(end.size()) + ") <= :FilterEnd";
        out.Parameters.push_back({"FilterEnd", P::Text, end, 0});
        out.Description = caption + " is between " + filter.StartText + " and " + filter.EndText;
      } else {
        out.Description = caption + " is equal to or greater than " + filter.StartText;
      }
      break;
    }
  }
  return out;
}

namespace {

std::unique_ptr<brisel::TBriselQuery> OpenQuery(const TDataContext& context, const std::string& sql,
                                                const TExportCondition& condition, bool forwardOnly) {
  std::unique_ptr<brisel::TBriselQuery> query = context.Data.NewQuery(sql);
  query->SetForwardOnly(forwardOnly);
  for (const TFilterParameter& parameter : condition.Parameters) {
    brisel::TBriselParam* param = query->ParamByName(parameter.Name);
    switch (parameter.Kind) {
      case TFilterParameter::TKind::Text: param->SetAsString(parameter.Text); break;
      case TFilterParameter::TKind::Float: param->SetAsFloat(parameter.Number); break;
      case TFilterParameter::TKind::Integer: param->SetAsInteger(static_cast<std::int32_t>(parameter.Number)); break;
      case TFilterParameter::TKind::Date: param->SetAsDate(parameter.Number); break;
    }
  }
  query->Open();
  return query;
}

// Whether text names a column of the table of that alias ("F.FolderDesc"
// names F), compared without case.
bool NamesAlias(const std::string& lowerText, const std::string& alias) {
  const std::string qualified = Lower(alias) + ".";
  for (std::size_t at = lowerText.find(qualified); at != std::string::npos; at = lowerText.find(qualified, at + 1)) {
    const char before = at == 0 ? ' ' : lowerText[at - 1];
    if (std::isalnum(static_cast<unsigned char>(before)) == 0 && before != '_') return true;
  }
  return false;
}

// Whether column is its table's primary key, a whole number on its own:
// no two rows have the same value, and "=" finds at most one.
bool IsPrimaryNumber(const std::string& table, const std::string& column) {
  const TTableSchema* schema = FindAppTable(table);
  if (schema == nullptr || schema->Indexes.empty() || Lower(std::string(schema->Indexes[0].Fields)) != Lower(column))
    return false;
  for (const TColumnSchema& field : schema->Columns) {
    if (Lower(std::string(field.Name)) == Lower(column))
      return field.Type == TFieldType::ftInteger || field.Type == TFieldType::ftAutoInc;
  }
  return false;
}

}  // namespace

std::string ExportCountSql(const std::string& sql, const std::string& condition) {
  const std::string lower = Lower(sql);
  const std::size_t from = lower.find("\nfrom ");
  if (from == std::string::npos) return {};
  const std::string whole = "select count(*)" + sql.substr(from) + (condition.empty() ? "" : "\nwhere " + condition);
  // The tables: the first, then one "left outer join" each.
  struct TJoin {
    std::string Text;  // after "left outer join"
    std::string Alias;
    std::string Outer;  // the other side's alias; empty: a column of any table before
    bool Lookup = false;
  };
  static const std::regex joinWords(R"(\s+left\s+outer\s+join\s+)", std::regex::icase);
  static const std::regex joinText(R"(^\s*(\w+)\s+(\w+)\s+on\s+([\w.]+)\s*=\s*([\w.]+)\s*$)", std::regex::icase);
  const std::string tables = sql.substr(from + 6);
  std::sregex_token_iterator piece(tables.begin(), tables.end(), joinWords, -1);
  const std::string first = *piece++;
  std::vector<TJoin> joins;
  for (; piece != std::sregex_token_iterator(); ++piece) {
    std::smatch parts;
    std::string text = *piece;
    if (!std::regex_match(text, parts, joinText)) return whole;
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    TJoin join{text, parts[2].str(), "", false};
    const std::string prefix = Lower(join.Alias) + ".";
    std::string inner = parts[3].str();
    std::string outer = parts[4].str();
    if (!Lower(inner).starts_with(prefix)) std::swap(inner, outer);
    if (Lower(inner).starts_with(prefix) && !Lower(outer).starts_with(prefix)) {
      join.Lookup = IsPrimaryNumber(parts[1].str(), inner.substr(prefix.size()));
      const std::size_t dot = outer.find('.');
      if (dot != std::string::npos) join.Outer = outer.substr(0, dot);
    }
    joins.push_back(std::move(join));
  }
  // From the last join back: one is kept when it may change the count or
  // when the condition or a join kept after it names its table.
  const std::string lowerCondition = Lower(condition);
  std::vector<bool> kept(joins.size());
  std::set<std::string> named;
  bool namesAny = false;
  for (std::size_t j = joins.size(); j-- > 0;) {
    const TJoin& join = joins[j];
    kept[j] = !join.Lookup || namesAny || named.contains(Lower(join.Alias)) || NamesAlias(lowerCondition, join.Alias);
    if (!kept[j]) continue;
    if (join.Outer.empty())
      namesAny = true;
    else
      named.insert(Lower(join.Outer));
  }
  std::string count = "select count(*)\nfrom " + first;
  for (std::size_t j = 0; j < joins.size(); ++j) {
    if (kept[j]) count += "\n    left outer join " + joins[j].Text;
  }
  return count + (condition.empty() ? "" : "\nwhere " + condition);
}

namespace {

// The rows of the export query: its joins and condition counted, its
// columns never built.
std::int32_t RowCount(const TDataContext& context, const std::string& sql, const TExportCondition& condition) {
  const std::string count = ExportCountSql(sql, condition.Condition);
  if (count.empty()) {
    std::string all = sql;
    if (!condition.Condition.empty()) all += "\nwhere " + condition.Condition;
    return OpenQuery(context, all, condition, false)->RecordCount();
  }
  return OpenQuery(context, count, condition, false)->Fields()[0]->AsInteger();
}

// The export document made piece by piece as it is read: the query's rows
// are turned into records only as far as the reader has got.
class TExportDocumentSource {
 public:
  TExportDocumentSource(const TDataContext& context, TExportDataSet set, const std::vector<TExportFieldOffer>& chosen,
                        const TTransferOptions& options, const TExportFilter& filter, const TExportProgress& progress)
      : Context(context), Chosen(chosen), Progress(progress), Values(chosen.size()) {
    const TExportCondition condition = BuildExportFilter(filter, context.State.ProgramDateFormat);
    // A query of its own: the data module's text is never changed, so no
    // filter outlives its export.
    const std::string text = ExportQuery(context.Data, set).SQL().Text();
    std::string sql = text;
    if (!condition.Condition.empty()) sql += "\nwhere " + condition.Condition;
    // The rows are read once, forward: the engine holds a part of them at
    // a time, so the count for the progress is a query of its own.
    if (progress) Count = RowCount(context, text, condition);
    Query = OpenQuery(context, sql, condition, true);

    std::vector<TExportFieldDesc> descriptions;
    for (const TExportFieldOffer& field : chosen) {
      descriptions.push_back({field.Caption, ExportDataType(field.Type), ExportMaxLength(field.Type, field.Size),
                              IsFloat(field.Type) ? "2" : ""});
    }
    Writer = std::make_unique<TExportDocumentWriter>(Piece, options, descriptions);
    for (const TExportFieldOffer& field : chosen)
      Columns.push_back(ExportColumn(*Query->Fields()[field.Position], *Query));
    Query->First();
  }

  // Appends the next piece of the document to out; false after the last.
  bool Next(std::string& out) {
    while (!Query->Eof() && Piece.size() < PieceSize) {
      if (Progress) Progress(++Row, Count);
      for (std::size_t i = 0; i < Chosen.size(); ++i)
        ExportValue(Columns[i], Context.State.ProgramDateFormat, Values[i]);
      Writer->AddRow(Values);
      Query->Next();
    }
    const bool last = Query->Eof();
    if (last) {
      Writer->End();
      Query->Close();
    }
    // The stream asks with its emptied room: the piece is handed over whole
    // and the room taken back for the next one.
    if (out.empty())
      out.swap(Piece);
    else
      out += Piece;
    Piece.clear();
    return !last;
  }

 private:
  static constexpr std::size_t PieceSize = std::size_t{1} << 16;

  const TDataContext& Context;
  const std::vector<TExportFieldOffer>& Chosen;
  const TExportProgress& Progress;
  std::unique_ptr<brisel::TBriselQuery> Query;
  std::string Piece;
  std::unique_ptr<TExportDocumentWriter> Writer;
  std::vector<TExportColumn> Columns;
  std::vector<std::string> Values;
  std::int32_t Count = 0;
  std::int32_t Row = 0;
};

}  // namespace

void WriteExportDocumentFor(const TDataContext& context, TExportDataSet set,
                            const std::vector<TExportFieldOffer>& chosen, const TTransferOptions& options,
                            const TExportFilter& filter, std::string& document, const TExportProgress& progress) {
  document.clear();
  TExportDocumentSource source(context, set, chosen, options, filter, progress);
  while (source.Next(document)) {}
}

std::int32_t RunExport(const TDataContext& context, TEIPluginRecClass& plugin, TExportDataSet set,
                       const std::vector<TExportFieldOffer>& chosen, const TTransferOptions& options,
                       const TExportFilter& filter, std::string& errorText, const TExportProgress& progress) {
  // The document is made as the plug-in reads it and never held whole.
  TExportDocumentSource source(context, set, chosen, options, filter, progress);
  return plugin.Export([&](std::string& piece) { return source.Next(piece); }, errorText);
}

}  // namespace cartavelo
