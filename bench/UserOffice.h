// The records office shaped like a user's that the program-path lines read:
// made once for a number of folders, kept on disk and reused by every run
// and every benchmark program, with SQLite's twin of the same rows and the
// same indexes beside it.
//
//   const TUserOffice& office = UserOffice();   // made on the first call when missing
//   ChildLine(state, "grid", office.DataFolder, Label, office.Counts.Folders);
//   ... TSqliteReader reader(office.SqliteFile) ...
//
// The folders: CARTAVELO_BENCH_FOLDERS (100,000 unless set; 1000000 for
// the large run; the older CARTAVELO_BENCH_USER_FOLDERS is read when it is
// the only one set). The office lives in <root>/<folders>/, the root
// CARTAVELO_BENCH_OFFICE when set, else build/bench-office under the source
// tree: data/ is the engine's data folder as the program has it (written
// through the program's data module, every table and index of its schema),
// office.sqlite SQLite's file, and office.stamp, written last, names the
// shape's version and the counts. A folder whose stamp is missing or names
// another shape is made anew; removing the folder makes it anew as well.
// One process makes it at a time (a lock file beside it); the others wait.
//
// The shape (version UserOfficeShape), for N folders:
//   - 20 yearly periods (2006-2025, the first two retired), 3 document
//     categories, 13 document types, 3 label categories, 5 locations (one
//     closed), 3 users; folders in ID order filed period after period;
//   - 3N label names, as after imports of customer, vendor and employee
//     lists: unique without case, 6 % inactive, one in 50 holding "Abbey";
//     the folders' contents take about 1.15N of them, spread over the
//     whole table (each once, as the contents' unique index allows);
//   - 90 % of folders named (type, period and their label's name) with one
//     label; 10 % without a name, with two or three labels (the grid names
//     those by their labels); 7 % with a note (the memo column);
//   - about 98 % of folders in boxes of 50, in folder order; the newest
//     1.5 % and one in 200 of the others in no box (BoxID 0);
//   - the boxes of the first period destroyed, their folders marked
//     destroyed (about 5 %); boxes in their period's locations, 0.5 % in
//     the closed one; 10 % of boxes with one or two returned check-outs,
//     3 % of the others checked out now;
//   - the NextID counters one above each table's highest ID, as the
//     program's allocations would leave them.
// Rows go in in ID order, each table in transactions of 50,000 rows through
// the module's table components (the program's own append and post, as its
// import and sample data write them), with the module's flushes suspended
// and large engine caches in the making process: the files are the same as
// with any cache. SQLite gets the same rows by prepared INSERTs in one
// transaction, the indexes made after them, its page size 4096. Its tables
// and indexes are made from the program's schema: the same columns (texts
// VARCHAR(n), memos TEXT, dates 'YYYY-MM-DD' texts), the primary key and
// every secondary index, NOCASE where the engine's index ignores case. Not
// on SQLite's side: the engine's full-text indexes on the comments and the
// empty deleted-record tables.
//
// The office is made in a process of its own (the benchmark program run
// again with MakeOfficeArgument), so that its caches and heap leave the
// benchmark's process as they found it; a benchmark program's main calls
// RunUserOfficeMaker first.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/AppState.h"
#include "app/data/DataScopes.h"
#include "app/data/UiServices.h"
#include "bench/AppBenchSupport.h"
#include "bench/BenchSupport.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselEngine.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/lib/DateTime.h"

#ifndef CARTAVELO_BENCH_OFFICE_ROOT
#define CARTAVELO_BENCH_OFFICE_ROOT "build/bench-office"
#endif

namespace brisel::bench_support {

// The shape's version: a change of the rows below changes it, so that kept
// offices are made anew.
constexpr int UserOfficeShape = 1;

// --- the shape

constexpr int UserPeriods = 20;
constexpr int UserFirstYear = 2006;
constexpr int UserFoldersPerBox = 50;
constexpr int UserDocTypes = 13;

struct TUserDocType {
  const char* Desc;
  int Retention;
  char Unit;
  int CategoryID;
};
constexpr std::array<TUserDocType, UserDocTypes> UserDocTypeRows{{{"Vendor Invoices", 7, 'Y', 1},
                                                                  {"Purchase Orders", 5, 'Y', 1},
                                                                  {"Vendor Statements", 36, 'M', 1},
                                                                  {"Expense Reports", 4, 'Y', 1},
                                                                  {"Petty Cash Vouchers", 18, 'M', 1},
                                                                  {"Customer Invoices", 7, 'Y', 2},
                                                                  {"Credit Memos", 5, 'Y', 2},
                                                                  {"Customer Correspondence", 24, 'M', 2},
                                                                  {"Remittance Advices", 3, 'Y', 2},
                                                                  {"Timesheets", 4, 'Y', 3},
                                                                  {"Payroll Registers", 7, 'Y', 3},
                                                                  {"Personnel Files", 10, 'Y', 3},
                                                                  {"Benefit Enrollments", 6, 'Y', 3}}};

constexpr std::array<const char*, 40> UserStems{
    "Ambervale",  "Brackenlow",  "Coldmere",    "Dunhallow",   "Eastreach",   "Farrowgate",   "Glenbarrow",
    "Hollinsway", "Ivelthorpe",  "Juniper Row", "Kestrelmoor", "Larkhollow",  "Marrowfield",  "Northwend",
    "Oakhurst",   "Pellingford", "Quarrybank",  "Rookwell",    "Saltmarrow",  "Thistlecombe", "Underfell",
    "Vantry",     "Wendlebury",  "Yarrowdale",  "Ashcombe",    "Birchmantle", "Copperlane",   "Driftwood Bay",
    "Elmstead",   "Foxbridge",   "Greyhaven",   "Hartwell",    "Inchbrook",   "Kilnsey Moor", "Lowther Fen",
    "Millbeck",   "Nettlebed",   "Orchard Hey", "Pennyroyal",  "Redstave"};
constexpr std::array<const char*, 10> UserTrades{"Builders",   "Roofing",         "Joinery",  "Timber Merchants",
                                                 "Steelworks", "Office Supplies", "Couriers", "Glazing",
                                                 "Packaging",  "Property Care"};
constexpr std::array<const char*, 16> UserFirstNames{"Alma",   "Bertil", "Carys",  "Dorian", "Edda",  "Fenna",
                                                     "Gideon", "Hesper", "Ilse",   "Jory",   "Kasia", "Lorcan",
                                                     "Maelle", "Niall",  "Odette", "Perrin"};
constexpr std::array<const char*, 16> UserLastNames{
    "Ashdown",   "Brennick", "Castellane", "Dorrance",  "Ellory",    "Fairbairn", "Gransden", "Halloway",
    "Inchcombe", "Jellicoe", "Kettleby",   "Lindqvist", "Marchbank", "Netherby",  "Orlowski", "Pendry"};
constexpr std::array<const char*, 5> UserFolderNotes{"Originals only; scanned copies are in the accounting system.",
                                                     "Two disputed invoices inside, flagged with yellow tabs.",
                                                     "Thin folder: most of the year was billed electronically.",
                                                     "Contains signed contract amendments.",
                                                     "Refiled after the audit; check the order before use."};
constexpr std::array<const char*, 3> UserNames{"ptamberlane", "jorvek", "lmarsten"};

// A date as its parts: the engine's TDateTime on one side, SQLite's text
// on the other.
struct TUserDate {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  bool Empty() const { return Year == 0; }
};

struct TUserLabel {
  std::int32_t ID;
  std::string Name;
  std::int32_t CategoryID;
  bool Active;
};

struct TUserFolder {
  std::int32_t ID;
  std::int32_t DocTypeID;
  std::int32_t CategoryID;
  std::int32_t PeriodID;
  std::string Desc;
  std::int32_t BoxID;
  bool Shreaded;
  std::string Comments;
  std::array<std::int32_t, 3> Labels;
  int LabelCount;
};

struct TUserBox {
  std::int32_t ID;
  std::string Num;
  std::string Desc;
  std::int32_t LocationID;
  TUserDate CreateDate;
  std::string CreatedBy;
  TUserDate ShreadDate;
  TUserDate DateShreaded;
  std::string ShreadedBy;
  std::string Comments;
};

struct TUserCheckOut {
  std::int32_t ID;
  std::int32_t BoxID;
  TUserDate OutDate;
  std::string To;
  std::string By;
  TUserDate InDate;
  std::string InBy;
};

// What the office holds, for the lines to check their rows against.
struct TUserOfficeCounts {
  int Folders = 0;
  int Labels = 0;
  int Contents = 0;
  int Boxes = 0;
  int Unboxed = 0;
  int Unnamed = 0;
  int Destroyed = 0;
  int CheckOuts = 0;
  int OpenCheckOuts = 0;
  // The folders with a label name holding "abbey".
  int AbbeyFolders = 0;
};

// Where the folders go, worked out once from the count: each folder's box
// (0: none) and each box's period.
class TUserOfficePlan {
 public:
  explicit TUserOfficePlan(int folders) : Folders(folders), LabelCount(3 * folders) {
    // The folders' contents take the labels at this stride around the
    // table: each label once, spread over all of it.
    Stride = 7919;
    while (std::gcd(Stride, LabelCount) != 1) Stride += 2;
    BoxOf.assign(static_cast<std::size_t>(folders) + 1, 0);
    int boxed = 0;
    const int newest = folders - folders * 15 / 1000;
    for (int id = 1; id <= folders; ++id) {
      const std::uint32_t h = Mix(static_cast<std::uint32_t>(id));
      if (id > newest || (h >> 12) % 200 == 0) continue;
      const int box = boxed / UserFoldersPerBox + 1;
      if (box > static_cast<int>(BoxPeriod.size())) BoxPeriod.push_back(PeriodOf(id));
      BoxOf[static_cast<std::size_t>(id)] = box;
      ++boxed;
    }
  }

  int Folders;
  int LabelCount;
  int Stride = 1;
  std::vector<std::int32_t> BoxOf;
  std::vector<std::int32_t> BoxPeriod;  // [box - 1]

  int Boxes() const { return static_cast<int>(BoxPeriod.size()); }
  std::int32_t PeriodOf(int folder) const {
    return 1 + static_cast<std::int32_t>(static_cast<std::int64_t>(folder - 1) * UserPeriods / Folders);
  }
  bool BoxDestroyed(int box) const { return BoxPeriod[static_cast<std::size_t>(box - 1)] == 1; }
  // The label of the folders' content number k (from 0).
  std::int32_t ContentLabel(std::int64_t k) const { return static_cast<std::int32_t>(1 + (k * Stride) % LabelCount); }
};

inline std::string UserLabelName(std::int32_t id) {
  const std::uint32_t h = Mix(static_cast<std::uint32_t>(id) * 2654435761u);
  char number[16];
  std::snprintf(number, sizeof number, "%07d", id);
  if (id % 3 == 0)
    return std::string(UserLastNames[h % UserLastNames.size()]) + ", " +
           UserFirstNames[(h >> 8) % UserFirstNames.size()] + " " + number;
  const std::string stem =
      h % 50 == 0 ? ((h >> 6) % 2 == 0 ? "Abbeyfield" : "Old Abbey") : UserStems[(h >> 6) % UserStems.size()];
  return stem + " " + UserTrades[(h >> 12) % UserTrades.size()] + " " + number;
}

inline bool IsAbbey(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("abbey") != std::string::npos;
}

template <typename TVisit>
void ForEachUserLabel(const TUserOfficePlan& plan, TVisit visit) {
  for (std::int32_t id = 1; id <= plan.LabelCount; ++id) {
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(id) + 0x51ED27u);
    visit(TUserLabel{id, UserLabelName(id), id % 3 == 0 ? 3 : 1 + id % 3 % 2, h % 100 >= 6});
  }
}

template <typename TVisit>
void ForEachUserFolder(const TUserOfficePlan& plan, TVisit visit) {
  std::int64_t content = 0;
  for (std::int32_t id = 1; id <= plan.Folders; ++id) {
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(id));
    const std::int32_t type = 1 + static_cast<std::int32_t>((h >> 20) % UserDocTypes);
    const std::int32_t period = plan.PeriodOf(id);
    const std::int32_t box = plan.BoxOf[static_cast<std::size_t>(id)];
    TUserFolder folder{id,
                       type,
                       UserDocTypeRows[static_cast<std::size_t>(type - 1)].CategoryID,
                       period,
                       "",
                       box,
                       box != 0 && plan.BoxDestroyed(box),
                       "",
                       {},
                       0};
    const bool unnamed = (h >> 4) % 10 == 0;
    folder.LabelCount = unnamed ? 2 + static_cast<int>((h >> 8) & 1) : 1;
    for (int i = 0; i < folder.LabelCount; ++i)
      folder.Labels[static_cast<std::size_t>(i)] = plan.ContentLabel(content++);
    if (!unnamed) {
      folder.Desc = std::string(UserDocTypeRows[static_cast<std::size_t>(type - 1)].Desc) + " " +
                    std::to_string(UserFirstYear + period - 1) + " " + UserLabelName(folder.Labels[0]);
      folder.Desc.resize(std::min<std::size_t>(folder.Desc.size(), 50));
      while (!folder.Desc.empty() && folder.Desc.back() == ' ') folder.Desc.pop_back();
    }
    if ((h >> 24) % 100 < 7) folder.Comments = UserFolderNotes[(h >> 9) % UserFolderNotes.size()];
    visit(folder);
  }
}

inline TUserDate UserDate(int year, int month, int day) { return {year, month, day}; }

template <typename TVisit>
void ForEachUserBox(const TUserOfficePlan& plan, TVisit visit) {
  static const char* const categories[] = {"Payables", "Receivables", "Payroll"};
  for (std::int32_t id = 1; id <= plan.Boxes(); ++id) {
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(id) + 0xB0C5u);
    const std::int32_t period = plan.BoxPeriod[static_cast<std::size_t>(id - 1)];
    const int year = UserFirstYear + period;  // boxed in the year after the period
    TUserBox box{id, "BX-" + std::to_string(100000 + id), "", 0, {}, UserNames[h % 2], {}, {}, "", ""};
    box.Desc = std::string(categories[id % 3]) + " " + std::to_string(year - 1) + " (" + std::to_string(id) + ")";
    const int chance = static_cast<int>((h >> 8) % 100);
    box.LocationID = chance < 1     ? 5
                     : period <= 6  ? (chance < 60 ? 4 : 2)
                     : period <= 14 ? (chance < 50 ? 2 : 3)
                                    : (chance < 70 ? 1 : 3);
    box.CreateDate = UserDate(year, 1 + static_cast<int>(h % 3), 1 + static_cast<int>((h >> 16) % 28));
    box.ShreadDate = UserDate(year + 7, box.CreateDate.Month, box.CreateDate.Day);
    if (plan.BoxDestroyed(id)) {
      box.DateShreaded = UserDate(year + 7, box.CreateDate.Month + 2, box.CreateDate.Day);
      box.ShreadedBy = UserNames[(h >> 3) % 2];
      box.Comments =
          "Shredded on site by Greyhaven Secure Disposal, certificate " + std::to_string(40000 + h % 10000) + ".";
    } else if ((h >> 20) % 100 < 10) {
      box.Comments = (h >> 27) % 2 == 0 ? "Lid taped; the box is nearly full." : "Moved here during the reshuffle.";
    }
    visit(box);
  }
}

template <typename TVisit>
void ForEachUserCheckOut(const TUserOfficePlan& plan, TVisit visit) {
  std::int32_t id = 0;
  for (std::int32_t box = 1; box <= plan.Boxes(); ++box) {
    const std::uint32_t h = Mix(static_cast<std::uint32_t>(box) * 2u + 1u);
    const int chance = static_cast<int>(h % 100);
    const int year = UserFirstYear + plan.BoxPeriod[static_cast<std::size_t>(box - 1)] + 1;
    const std::string to =
        std::string(UserFirstNames[(h >> 8) % UserFirstNames.size()]) + " " + UserLastNames[(h >> 12) % 16];
    if (chance < 10) {
      const int visits = 1 + static_cast<int>((h >> 16) & 1);
      for (int n = 0; n < visits; ++n) {
        const int month = 2 + n * 5;
        visit(TUserCheckOut{++id, box, UserDate(year, month, 3), to, UserNames[h % 2], UserDate(year, month + 1, 12),
                            UserNames[(h >> 1) % 2]});
      }
    } else if (chance < 13 && !plan.BoxDestroyed(box)) {
      visit(TUserCheckOut{++id,
                          box,
                          UserDate(2025, 5 + static_cast<int>((h >> 16) & 1), 1 + static_cast<int>(h >> 24) % 28),
                          to,
                          UserNames[h % 2],
                          {},
                          ""});
    }
  }
}

inline TUserOfficeCounts CountUserOffice(const TUserOfficePlan& plan) {
  TUserOfficeCounts counts;
  counts.Folders = plan.Folders;
  counts.Labels = plan.LabelCount;
  counts.Boxes = plan.Boxes();
  ForEachUserFolder(plan, [&](const TUserFolder& folder) {
    counts.Contents += folder.LabelCount;
    counts.Unboxed += folder.BoxID == 0 ? 1 : 0;
    counts.Unnamed += folder.Desc.empty() ? 1 : 0;
    counts.Destroyed += folder.Shreaded ? 1 : 0;
    bool abbey = false;
    for (int i = 0; i < folder.LabelCount; ++i)
      abbey = abbey || IsAbbey(UserLabelName(folder.Labels[static_cast<std::size_t>(i)]));
    counts.AbbeyFolders += abbey ? 1 : 0;
  });
  ForEachUserCheckOut(plan, [&](const TUserCheckOut& row) {
    ++counts.CheckOuts;
    counts.OpenCheckOuts += row.InDate.Empty() ? 1 : 0;
  });
  return counts;
}

// The NextID rows: one above each table's highest ID.
inline std::vector<std::pair<std::string, std::int32_t>> UserNextIDs(const TUserOfficeCounts& counts) {
  return {{"LabelCategory", 4},
          {"DocCategory", 4},
          {"DocType", UserDocTypes + 1},
          {"Period", UserPeriods + 1},
          {"Location", 6},
          {"Folder", counts.Folders + 1},
          {"LabelName", counts.Labels + 1},
          {"BoxControl", counts.CheckOuts + 1},
          {"StorageBox", counts.Boxes + 1},
          {"Users", 4}};
}

// The small lists: (table, ID column, text column, rows of ID, text, active).
struct TUserListRow {
  std::int32_t ID;
  std::string Desc;
  bool Active;
};
inline std::vector<TUserListRow> UserLocations() {
  return {{1, "Main Office - File Room", true},
          {2, "Basement Storage Cage", true},
          {3, "Warehouse Mezzanine, Bay 3", true},
          {4, "Offsite Vault - Unit 14", true},
          {5, "Records Annex (closed 2022)", false}};
}
inline std::vector<TUserListRow> UserPeriodRows() {
  std::vector<TUserListRow> rows;
  for (int id = 1; id <= UserPeriods; ++id) rows.push_back({id, std::to_string(UserFirstYear + id - 1), id > 2});
  return rows;
}
inline std::vector<TUserListRow> UserDocCategories() {
  return {{1, "Payables", true}, {2, "Receivables", true}, {3, "Payroll", true}};
}
inline std::vector<TUserListRow> UserLabelCategories() {
  return {{1, "Customer", true}, {2, "Vendor", true}, {3, "Employee", true}};
}

// --- where it is kept

inline int UserOfficeFolders() {
  for (const char* name : {"CARTAVELO_BENCH_FOLDERS", "CARTAVELO_BENCH_USER_FOLDERS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && std::atoi(value) > 0) return std::atoi(value);
  }
  return 100'000;
}

inline std::string UserOfficeRoot() {
  const char* value = std::getenv("CARTAVELO_BENCH_OFFICE");
  std::string root = value != nullptr && *value != '\0' ? value : CARTAVELO_BENCH_OFFICE_ROOT;
  if (!root.ends_with('/')) root += '/';
  return root;
}

struct TUserOffice {
  int Folders = 0;
  std::string Path;        // <root>/<folders>/
  std::string DataFolder;  // the engine's data folder
  std::string SqliteFile;
  TUserOfficeCounts Counts;
  // Seconds the making took in this run (0: it was there already).
  double MadeSeconds = 0;
};

inline std::string UserOfficeStamp(const TUserOfficeCounts& counts) {
  std::ostringstream stamp;
  stamp << "user office shape " << UserOfficeShape << "\nfolders " << counts.Folders << "\nlabels " << counts.Labels
        << "\ncontents " << counts.Contents << "\nboxes " << counts.Boxes << "\nunboxed " << counts.Unboxed
        << "\nunnamed " << counts.Unnamed << "\ndestroyed " << counts.Destroyed << "\ncheck-outs " << counts.CheckOuts
        << " (" << counts.OpenCheckOuts << " open)\n";
  return stamp.str();
}

// --- the making, in a process of its own

constexpr std::string_view MakeOfficeArgument = "--make-user-office=";

// Rows written in one transaction.
constexpr int UserOfficeChunk = 50'000;

inline void SetUserText(brisel::TField* field, const std::string& text) {
  if (text.empty())
    field->Clear();
  else
    field->SetAsString(text);
}
inline void SetUserDate(brisel::TField* field, const TUserDate& date) {
  if (date.Empty())
    field->Clear();
  else
    field->SetAsDateTime(brisel::EncodeDate(date.Year, date.Month, date.Day));
}

// Appends rows through table: each table's rows in transactions of
// UserOfficeChunk.
class TUserTableWriter {
 public:
  TUserTableWriter(cartavelo::TAppDBDataMod& module, brisel::TBriselTable& table) : Module(module), Table(table) {}
  ~TUserTableWriter() {
    if (Transaction) Transaction->Commit();
  }
  brisel::TField* Field(std::string_view name) { return Table.FieldByName(name); }
  template <typename TWrite>
  void Add(TWrite write) {
    if (!Transaction) Transaction = std::make_unique<cartavelo::TTransactionScope>(*Module.CartaveloDB);
    Table.Append();
    write();
    Table.Post();
    if (++Rows % UserOfficeChunk == 0) {
      Transaction->Commit();
      Transaction.reset();
    }
  }

 private:
  cartavelo::TAppDBDataMod& Module;
  brisel::TBriselTable& Table;
  std::unique_ptr<cartavelo::TTransactionScope> Transaction;
  long Rows = 0;
};

inline void WriteUserList(cartavelo::TAppDBDataMod& module, brisel::TBriselTable& table, const char* idColumn,
                          const char* descColumn, const std::vector<TUserListRow>& rows) {
  TUserTableWriter writer(module, table);
  for (const TUserListRow& row : rows)
    writer.Add([&] {
      writer.Field(idColumn)->SetAsInteger(row.ID);
      SetUserText(writer.Field(descColumn), row.Desc);
      SetUserText(writer.Field("ActiveFlag"), row.Active ? "Y" : "N");
    });
}

// The engine's side, in folder (empty).
inline void WriteUserOfficeEngine(const TUserOfficePlan& plan, const TUserOfficeCounts& counts,
                                  const std::string& folder) {
  TBriselEngine& engine = GetEngineComponent();
  engine.SetMaxTableDataBufferSize(256 << 20);
  engine.SetMaxTableDataBufferCount(1'000'000);
  engine.SetMaxTableIndexBufferSize(256 << 20);
  engine.SetMaxTableIndexBufferCount(1'000'000);
  cartavelo::TApplicationState state;
  cartavelo::TUiServices services;
  cartavelo::TAppDBDataMod module(state, services);
  module.CloseDatabase();
  module.CartaveloDB->SetConnected(false);
  module.CartaveloDB->SetDirectory(folder);
  cartavelo::CreateTables(folder, false, nullptr);
  // The session that created the tables lets go of the folder.
  TBriselSession& creator = GetDefaultSession();
  for (int i = 0; i < creator.DatabaseCount(); ++i)
    if (creator.DatabaseAt(i)->DatabaseName() == folder) creator.DatabaseAt(i)->SetConnected(false);
  cartavelo::OpenTables(module, cartavelo::amRestricted);
  {
    cartavelo::TFlushSuspension suspended(module);
    {
      TUserTableWriter users(module, *module.tblUsers);
      for (int id = 1; id <= 3; ++id)
        users.Add([&] {
          users.Field("UserID")->SetAsInteger(id);
          SetUserText(users.Field("UserName"), UserNames[static_cast<std::size_t>(id - 1)]);
          SetUserText(users.Field("UserAccess"), id == 3 ? "R" : "A");
        });
    }
    WriteUserList(module, *module.tblLocation, "LocationID", "LocationDesc", UserLocations());
    WriteUserList(module, *module.tblLabelCategory, "LabelCategoryID", "CategoryDesc", UserLabelCategories());
    WriteUserList(module, *module.tblDocCategory, "DocCategoryID", "CategoryDesc", UserDocCategories());
    WriteUserList(module, *module.tblPeriod, "PeriodID", "PeriodDesc", UserPeriodRows());
    {
      TUserTableWriter types(module, *module.tblDocType);
      for (int id = 1; id <= UserDocTypes; ++id) {
        const TUserDocType& type = UserDocTypeRows[static_cast<std::size_t>(id - 1)];
        types.Add([&] {
          types.Field("DocTypeID")->SetAsInteger(id);
          SetUserText(types.Field("TypeDesc"), type.Desc);
          types.Field("Retention")->SetAsFloat(type.Retention);
          SetUserText(types.Field("RetentionPeriod"), std::string(1, type.Unit));
          types.Field("DocCategoryID")->SetAsInteger(type.CategoryID);
          SetUserText(types.Field("ActiveFlag"), "Y");
        });
      }
    }
    {
      TUserTableWriter labels(module, *module.tblLabelName);
      brisel::TField* id = labels.Field("LabelID");
      brisel::TField* name = labels.Field("LabelName");
      brisel::TField* category = labels.Field("LabelCategoryID");
      brisel::TField* active = labels.Field("ActiveFlag");
      ForEachUserLabel(plan, [&](const TUserLabel& row) {
        labels.Add([&] {
          id->SetAsInteger(row.ID);
          name->SetAsString(row.Name);
          category->SetAsInteger(row.CategoryID);
          active->SetAsString(row.Active ? "Y" : "N");
        });
      });
    }
    {
      TUserTableWriter boxes(module, *module.tblBox);
      ForEachUserBox(plan, [&](const TUserBox& row) {
        boxes.Add([&] {
          boxes.Field("BoxID")->SetAsInteger(row.ID);
          SetUserText(boxes.Field("BoxNum"), row.Num);
          SetUserText(boxes.Field("BoxDesc"), row.Desc);
          boxes.Field("LocationID")->SetAsInteger(row.LocationID);
          SetUserDate(boxes.Field("CreateDate"), row.CreateDate);
          SetUserText(boxes.Field("CreatedBy"), row.CreatedBy);
          SetUserDate(boxes.Field("ShreadDate"), row.ShreadDate);
          SetUserDate(boxes.Field("DateShreaded"), row.DateShreaded);
          SetUserText(boxes.Field("ShreadedBy"), row.ShreadedBy);
          SetUserText(boxes.Field("Comments"), row.Comments);
        });
      });
    }
    {
      TUserTableWriter folders(module, *module.tblFolder);
      brisel::TField* id = folders.Field("FolderID");
      brisel::TField* category = folders.Field("DocCategoryID");
      brisel::TField* type = folders.Field("DocTypeID");
      brisel::TField* period = folders.Field("PeriodID");
      brisel::TField* desc = folders.Field("FolderDesc");
      brisel::TField* box = folders.Field("BoxID");
      brisel::TField* shreaded = folders.Field("ShreadedFlag");
      brisel::TField* comments = folders.Field("Comments");
      ForEachUserFolder(plan, [&](const TUserFolder& row) {
        folders.Add([&] {
          id->SetAsInteger(row.ID);
          category->SetAsInteger(row.CategoryID);
          type->SetAsInteger(row.DocTypeID);
          period->SetAsInteger(row.PeriodID);
          SetUserText(desc, row.Desc);
          box->SetAsInteger(row.BoxID);
          shreaded->SetAsBoolean(row.Shreaded);
          SetUserText(comments, row.Comments);
        });
      });
    }
    {
      TUserTableWriter contents(module, *module.tblFolderContent);
      brisel::TField* folderID = contents.Field("FolderID");
      brisel::TField* labelID = contents.Field("LabelID");
      brisel::TField* period = contents.Field("PeriodID");
      brisel::TField* type = contents.Field("DocTypeID");
      brisel::TField* category = contents.Field("DocCategoryID");
      ForEachUserFolder(plan, [&](const TUserFolder& row) {
        for (int i = 0; i < row.LabelCount; ++i)
          contents.Add([&] {
            folderID->SetAsInteger(row.ID);
            labelID->SetAsInteger(row.Labels[static_cast<std::size_t>(i)]);
            period->SetAsInteger(row.PeriodID);
            type->SetAsInteger(row.DocTypeID);
            category->SetAsInteger(row.CategoryID);
          });
      });
    }
    {
      TUserTableWriter controls(module, *module.tblBoxControl);
      ForEachUserCheckOut(plan, [&](const TUserCheckOut& row) {
        controls.Add([&] {
          controls.Field("ControlID")->SetAsInteger(row.ID);
          controls.Field("BoxID")->SetAsInteger(row.BoxID);
          SetUserDate(controls.Field("CheckOutDate"), row.OutDate);
          SetUserText(controls.Field("CheckedOutTo"), row.To);
          SetUserText(controls.Field("CheckedOutBy"), row.By);
          SetUserDate(controls.Field("CheckInDate"), row.InDate);
          SetUserText(controls.Field("CheckedInBy"), row.InBy);
        });
      });
    }
    {
      TUserTableWriter next(module, *module.tblNextID);
      for (const auto& [table, value] : UserNextIDs(counts))
        next.Add([&] {
          SetUserText(next.Field("TableName"), table);
          next.Field("NextID")->SetAsInteger(value);
        });
    }
  }
  module.CloseDatabase();
  module.CartaveloDB->SetConnected(false);
}

#if CARTAVELO_BENCH_SQLITE
inline std::string SqliteColumnType(const cartavelo::TColumnSchema& column) {
  using FT = brisel::TFieldType;
  switch (column.Type) {
    case FT::ftString: return "VARCHAR(" + std::to_string(column.Size) + ")";
    case FT::ftInteger: return "INTEGER";
    case FT::ftFloat: return "FLOAT";
    case FT::ftBoolean: return "BOOLEAN";
    case FT::ftDate: return "DATE";
    case FT::ftDateTime: return "DATETIME";
    default: return "TEXT";
  }
}

// The program's tables and indexes in SQLite's words: the tables, then
// (indexes) the secondary indexes.
inline std::string SqliteUserTables(bool indexes) {
  std::string sql;
  for (const cartavelo::TTableSchema& table : cartavelo::AppTables()) {
    const auto fieldList = [](std::string_view fields, bool noCase) {
      std::string list;
      for (std::size_t start = 0; start <= fields.size();) {
        const std::size_t end = std::min(fields.find(';', start), fields.size());
        if (!list.empty()) list += ", ";
        list += std::string(fields.substr(start, end - start)) + (noCase ? " COLLATE NOCASE" : "");
        start = end + 1;
      }
      return list;
    };
    if (!indexes) {
      const cartavelo::TIndexSchema& primary = table.Indexes.front();
      const bool oneInteger = primary.Fields.find(';') == std::string_view::npos &&
                              std::any_of(table.Columns.begin(), table.Columns.end(), [&](const auto& column) {
                                return column.Name == primary.Fields && column.Type == brisel::TFieldType::ftInteger;
                              });
      sql += "CREATE TABLE " + std::string(table.Name) + " (";
      for (const cartavelo::TColumnSchema& column : table.Columns) {
        sql += std::string(column.Name) + " " + SqliteColumnType(column);
        if (oneInteger && column.Name == primary.Fields) sql += " PRIMARY KEY";
        sql += ", ";
      }
      if (!oneInteger)
        sql += "PRIMARY KEY (" +
               fieldList(primary.Fields, primary.Options.Contains(brisel::TIndexOption::ixCaseInsensitive)) + "), ";
      sql.resize(sql.size() - 2);
      sql += ");";
      continue;
    }
    for (const cartavelo::TIndexSchema& index : table.Indexes.subspan(1)) {
      sql += std::string(index.Options.Contains(brisel::TIndexOption::ixUnique) ? "CREATE UNIQUE INDEX "
                                                                                : "CREATE INDEX ") +
             std::string(table.Name) + "_" + std::string(index.Name) + " ON " + std::string(table.Name) + " (" +
             fieldList(index.Fields, index.Options.Contains(brisel::TIndexOption::ixCaseInsensitive)) + ");";
    }
  }
  return sql;
}

// A prepared INSERT of values into table, bound by position.
class TSqliteInsert {
 public:
  TSqliteInsert(sqlite3* db, const std::string& table, std::initializer_list<const char*> columns) : Db(db) {
    std::string names;
    std::string marks;
    for (const char* column : columns) {
      names += std::string(names.empty() ? "" : ", ") + column;
      marks += marks.empty() ? "?" : ", ?";
    }
    Statement =
        std::make_unique<TStatement>(db, ("INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")").c_str());
  }
  TSqliteInsert& Int(int position, std::int64_t value) {
    sqlite3_bind_int64(**Statement, position, value);
    return *this;
  }
  TSqliteInsert& Text(int position, const std::string& value) {
    if (value.empty())
      sqlite3_bind_null(**Statement, position);
    else
      sqlite3_bind_text(**Statement, position, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  TSqliteInsert& Date(int position, const TUserDate& date) {
    if (date.Empty()) return Text(position, "");
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year, date.Month, date.Day);
    return Text(position, text);
  }
  void Run() { Statement->Run(); }

 private:
  sqlite3* Db;
  std::unique_ptr<TStatement> Statement;
};

// SQLite's side, in file (new).
inline void WriteUserOfficeSqlite(const TUserOfficePlan& plan, const TUserOfficeCounts& counts,
                                  const std::string& file) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db);
  const auto exec = [db](const std::string& sql) {
    Check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
  };
  exec("PRAGMA page_size=4096; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
  exec(SqliteUserTables(false));
  exec("BEGIN");
  {
    TSqliteInsert users(db, "Users", {"UserID", "UserName", "UserAccess"});
    for (int id = 1; id <= 3; ++id)
      users.Int(1, id).Text(2, UserNames[static_cast<std::size_t>(id - 1)]).Text(3, id == 3 ? "R" : "A").Run();
    const auto list = [db](const char* table, const char* idColumn, const char* descColumn,
                           const std::vector<TUserListRow>& rows) {
      TSqliteInsert insert(db, table, {idColumn, descColumn, "ActiveFlag"});
      for (const TUserListRow& row : rows)
        insert.Int(1, row.ID).Text(2, row.Desc).Text(3, row.Active ? "Y" : "N").Run();
    };
    list("Location", "LocationID", "LocationDesc", UserLocations());
    list("LabelCategory", "LabelCategoryID", "CategoryDesc", UserLabelCategories());
    list("DocCategory", "DocCategoryID", "CategoryDesc", UserDocCategories());
    list("Period", "PeriodID", "PeriodDesc", UserPeriodRows());
    TSqliteInsert types(db, "DocType",
                        {"DocTypeID", "TypeDesc", "Retention", "RetentionPeriod", "DocCategoryID", "ActiveFlag"});
    for (int id = 1; id <= UserDocTypes; ++id) {
      const TUserDocType& type = UserDocTypeRows[static_cast<std::size_t>(id - 1)];
      types.Int(1, id)
          .Text(2, type.Desc)
          .Int(3, type.Retention)
          .Text(4, std::string(1, type.Unit))
          .Int(5, type.CategoryID)
          .Text(6, "Y")
          .Run();
    }
    TSqliteInsert labels(db, "LabelName", {"LabelID", "LabelName", "LabelCategoryID", "ActiveFlag"});
    ForEachUserLabel(plan, [&](const TUserLabel& row) {
      labels.Int(1, row.ID).Text(2, row.Name).Int(3, row.CategoryID).Text(4, row.Active ? "Y" : "N").Run();
    });
    TSqliteInsert boxes(db, "Box",
                        {"BoxID", "BoxNum", "BoxDesc", "LocationID", "CreateDate", "CreatedBy", "ShreadDate",
                         "DateShreaded", "ShreadedBy", "Comments"});
    ForEachUserBox(plan, [&](const TUserBox& row) {
      boxes.Int(1, row.ID)
          .Text(2, row.Num)
          .Text(3, row.Desc)
          .Int(4, row.LocationID)
          .Date(5, row.CreateDate)
          .Text(6, row.CreatedBy)
          .Date(7, row.ShreadDate)
          .Date(8, row.DateShreaded)
          .Text(9, row.ShreadedBy)
          .Text(10, row.Comments)
          .Run();
    });
    TSqliteInsert folders(
        db, "Folder",
        {"FolderID", "DocCategoryID", "DocTypeID", "PeriodID", "FolderDesc", "BoxID", "ShreadedFlag", "Comments"});
    TSqliteInsert contents(db, "FolderContent", {"FolderID", "LabelID", "PeriodID", "DocTypeID", "DocCategoryID"});
    ForEachUserFolder(plan, [&](const TUserFolder& row) {
      folders.Int(1, row.ID)
          .Int(2, row.CategoryID)
          .Int(3, row.DocTypeID)
          .Int(4, row.PeriodID)
          .Text(5, row.Desc)
          .Int(6, row.BoxID)
          .Int(7, row.Shreaded ? 1 : 0)
          .Text(8, row.Comments)
          .Run();
      for (int i = 0; i < row.LabelCount; ++i)
        contents.Int(1, row.ID)
            .Int(2, row.Labels[static_cast<std::size_t>(i)])
            .Int(3, row.PeriodID)
            .Int(4, row.DocTypeID)
            .Int(5, row.CategoryID)
            .Run();
    });
    TSqliteInsert controls(
        db, "BoxControl",
        {"ControlID", "BoxID", "CheckOutDate", "CheckedOutTo", "CheckedOutBy", "CheckInDate", "CheckedInBy"});
    ForEachUserCheckOut(plan, [&](const TUserCheckOut& row) {
      controls.Int(1, row.ID)
          .Int(2, row.BoxID)
          .Date(3, row.OutDate)
          .Text(4, row.To)
          .Text(5, row.By)
          .Date(6, row.InDate)
          .Text(7, row.InBy)
          .Run();
    });
    TSqliteInsert next(db, "NextID", {"TableName", "NextID"});
    for (const auto& [table, value] : UserNextIDs(counts)) next.Text(1, table).Int(2, value).Run();
  }
  exec("COMMIT");
  exec(SqliteUserTables(true));
  sqlite3_close(db);
}
#endif

// In the making process (arguments: MakeOfficeArgument<folders> and the
// office's folder), makes the office there; -1 in any other process.
inline int RunUserOfficeMaker(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]).substr(0, MakeOfficeArgument.size()) != MakeOfficeArgument) return -1;
  const int folders = std::atoi(argv[1] + MakeOfficeArgument.size());
  const std::string path = argv[2];
  const TUserOfficePlan plan(folders);
  const TUserOfficeCounts counts = CountUserOffice(plan);
  std::filesystem::create_directories(path + "data");
  WriteUserOfficeEngine(plan, counts, path + "data/");
#if CARTAVELO_BENCH_SQLITE
  WriteUserOfficeSqlite(plan, counts, path + "office.sqlite");
#endif
  return 0;
}

// The office of UserOfficeFolders() folders, made first when it is
// missing or of another shape.
inline const TUserOffice& UserOffice() {
  static const TUserOffice office = [] {
    TUserOffice made;
    made.Folders = UserOfficeFolders();
    const std::string root = UserOfficeRoot();
    made.Path = root + std::to_string(made.Folders) + "/";
    made.DataFolder = made.Path + "data/";
    made.SqliteFile = made.Path + "office.sqlite";
    made.Counts = CountUserOffice(TUserOfficePlan(made.Folders));
    const std::string stamp = UserOfficeStamp(made.Counts);
    const auto stamped = [&] {
      std::ifstream file(made.Path + "office.stamp");
      std::stringstream text;
      if (file) text << file.rdbuf();
      return text.str() == stamp;
    };
    std::filesystem::create_directories(root);
    const int lock =
        ::open((root + std::to_string(made.Folders) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) Stop("no lock on the office in " + root);
    if (!stamped()) {
      std::fprintf(stderr, "Making the user-shaped office of %d folders in %s ...\n", made.Folders, made.Path.c_str());
      const auto start = std::chrono::steady_clock::now();
      std::filesystem::remove_all(made.Path);
      std::filesystem::create_directories(made.Path);
      const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      std::string argument = std::string(MakeOfficeArgument) + std::to_string(made.Folders);
      std::string folder = made.Path;
      char* arguments[] = {const_cast<char*>(self.c_str()), argument.data(), folder.data(), nullptr};
      pid_t child = 0;
      int status = 0;
      if (posix_spawn(&child, self.c_str(), nullptr, nullptr, arguments, environ) != 0 ||
          ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        Stop("the office could not be made in " + made.Path);
      std::ofstream(made.Path + "office.stamp") << stamp;
      made.MadeSeconds = SecondsSince(start);
      std::fprintf(stderr, "... made in %.0f s\n", made.MadeSeconds);
    }
    ::close(lock);
    return made;
  }();
  return office;
}

// SQLite's twin of the office whose engine data folder is dataFolder (a
// child's folder argument).
inline std::string SqliteTwinOf(const std::string& dataFolder) {
  return std::filesystem::path(dataFolder).parent_path().parent_path().string() + "/office.sqlite";
}

// The label of the lines on the office: its size and shape, then RunLabel's.
inline std::string UserOfficeLabel(std::string_view durability) {
  const TUserOffice& office = UserOffice();
  return "user-shaped office, " + std::to_string(office.Folders) + " folders, " + std::to_string(office.Counts.Labels) +
         " label names; " + RunLabel(durability);
}

}  // namespace brisel::bench_support
