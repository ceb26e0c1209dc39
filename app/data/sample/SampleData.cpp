/*
 * Fills a new database with an invented records office and packs its table files into an archive.
 * GenerateSampleData has MakeOffice build the whole office in memory, where one random stream runs
 * through labels, folders, boxes and check-outs, each step using rows of the earlier ones.
 * WriteOffice then appends the rows table by table and sets the ID counters. Because the stream is
 * shared, a draw added, removed or moved changes whatever is drawn after it. PackSampleData is a
 * separate step that needs only the folder on disk.
 */
#include "app/data/sample/SampleData.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/data/AppDataMod.h"
#include "app/data/AppSchema.h"
#include "app/data/DBArchive.h"
#include "app/data/DataErrors.h"
#include "app/data/DataScopes.h"
#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "platform/zip/ZipArchive.h"
#include "util/Dates.h"

namespace cartavelo {

namespace {

using brisel::TDateTime;

// ---------------------------------------------------------------------------
// The generator's own random numbers: the standard distributions differ
// between libraries, and the archive must not change with the toolchain.

class TSampleRandom {
 public:
  // The seed reaches only the lower 32 bits of the starting state; Next spreads it over the whole
  // result.
  explicit TSampleRandom(std::uint32_t seed) : State(0x9E3779B97F4A7C15ULL ^ seed) {}

  std::uint64_t Next() {
    // splitmix64: every seed, 0 included, gives a full-period stream.
    State += 0x9E3779B97F4A7C15ULL;
    // The mixing works on a copy, so State itself moves only by the fixed step. The unsigned sums
    // and products wrap at 64 bits, which the method relies on.
    std::uint64_t mixed = State;
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBULL;
    return mixed ^ (mixed >> 31);
  }
  // lowest to highest, both included.
  std::int32_t Between(std::int32_t lowest, std::int32_t highest) {
    // Needs highest >= lowest and a difference that fits 32 bits. Between(2, 4) has a span of 3,
    // so the remainder 0 to 2 gives 2 to 4.
    const auto span = static_cast<std::uint64_t>(highest - lowest) + 1;
    return lowest + static_cast<std::int32_t>(Next() % span);
  }
  // Percent(7) is true for the draws 1 to 7 of 100; 0 is never true and 100 always is.
  bool Percent(std::int32_t chance) { return Between(1, 100) <= chance; }
  // The list must not be empty: Between(0, -1) would have a span of 0 and divide by it. The result
  // refers into the list and lives no longer than it.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<std::int32_t>(items.size()) - 1))];
  }
  template <typename T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<std::int32_t>(N) - 1))];
  }
  template <typename T>
  void Shuffle(std::vector<T>& items) {
    // Swaps each place, from the last down, with a random one at or before it. An item may stay
    // where it is, and a list of one or none uses no draw.
    for (std::size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[Next() % i]);
  }

 private:
  std::uint64_t State;
};

// ---------------------------------------------------------------------------
// Word lists. Every name is put together from these, so no real company or
// person is meant.

constexpr std::array CompanyStems{
    "Ambervale",      "Brackenlow",  "Coldmere",    "Dunhallow",     "Eastreach",   "Farrowgate",   "Glenbarrow",
    "Hollinsway",     "Ivelthorpe",  "Juniper Row", "Kestrelmoor",   "Larkhollow",  "Marrowfield",  "Northwend",
    "Oakhurst Vale",  "Pellingford", "Quarrybank",  "Rookwell",      "Saltmarrow",  "Thistlecombe", "Underfell",
    "Vantry",         "Wendlebury",  "Yarrowdale",  "Ashcombe",      "Birchmantle", "Copperlane",   "Driftwood Bay",
    "Elmstead Cross", "Foxbridge",   "Greyhaven",   "Hartwell Mill", "Inchbrook",   "Kilnsey Moor", "Lowther Fen",
    "Millbeck",       "Nettlebed",   "Orchard Hey", "Pennyroyal",    "Redstave"};

// These follow a company stem and a space in AddLabels, so they are written without a leading
// space.
constexpr std::array CustomerTrades{"Builders",
                                    "Roofing",
                                    "Joinery",
                                    "Renovations",
                                    "Landscaping",
                                    "Plumbing & Heating",
                                    "Masonry",
                                    "Carpentry",
                                    "Glazing",
                                    "Flooring",
                                    "Electrical",
                                    "Property Care",
                                    "Homes",
                                    "Restoration",
                                    "Decking",
                                    "Tiling",
                                    "Painting & Decorating",
                                    "Drainage",
                                    "Fencing",
                                    "Kitchens & Baths"};

constexpr std::array VendorTrades{"Timber Merchants",     "Steelworks",       "Fasteners",     "Paint Works",
                                  "Cement Supply",        "Aggregates",       "Freight Lines", "Hardware Wholesale",
                                  "Office Supplies",      "Insulation",       "Roof Tiles",    "Pipe & Fitting",
                                  "Electrical Wholesale", "Forklift Service", "Print Shop",    "Cleaning Services",
                                  "Fuel Depot",           "Couriers",         "Packaging",     "Safety Equipment"};

// Repeated entries weight the draw: " Ltd" stands twice among the nine and comes up twice as often
// as " Group". An ending brings its own leading space, since AddLabels puts none before it.
constexpr std::array CompanyEndings{"", "", "", " Ltd", " Ltd", " & Sons", " Co.", " Group", " Partners"};

constexpr std::array FirstNames{"Alma",    "Bertil", "Carys",  "Dorian",  "Edda",   "Fenna",   "Gideon",   "Hesper",
                                "Ilse",    "Jory",   "Kasia",  "Lorcan",  "Maelle", "Niall",   "Odette",   "Perrin",
                                "Quilla",  "Rufus",  "Saskia", "Tobiah",  "Una",    "Viggo",   "Wren",     "Xanthe",
                                "Yannick", "Zelda",  "Anouk",  "Barnaby", "Cosima", "Desmond", "Elspeth",  "Florian",
                                "Greer",   "Hamish", "Isolde", "Jasper",  "Kit",    "Linnea",  "Matthias", "Nell"};

// AddLabels writes people as "Last, First" and AddCheckOuts splits them at the comma again, so no
// name in these two lists may contain ", ".
constexpr std::array LastNames{
    "Ashdown",   "Brennick",  "Castellane", "Dorrance",  "Ellory",    "Fairbairn", "Gransden",  "Halloway",
    "Inchcombe", "Jellicoe",  "Kettleby",   "Lindqvist", "Marchbank", "Netherby",  "Orlowski",  "Pendry",
    "Quennell",  "Rathbone",  "Stroud",     "Tolliver",  "Upcott",    "Vennard",   "Wetherall", "Yelland",
    "Zabriskie", "Abernethy", "Blakiston",  "Corrigan",  "Delacourt", "Esterhuys", "Fennimore", "Galbraith"};

// Who the boxes went out to when not an employee.
constexpr std::array OutsideBorrowers{"Auditor - Pellingford & Quayle", "Tax inspector (on site)",
                                      "Legal - Marrowfield Solicitors", "Insurance assessor"};

constexpr std::array CheckOutReasons{"Year-end audit sample.",
                                     "Customer dispute: copies of the invoices needed.",
                                     "Pulled for the tax inspection.",
                                     "Reconciling a vendor statement.",
                                     "Payroll query from a former employee.",
                                     ""};

constexpr std::array FolderNotes{"Originals only; scanned copies are in the accounting system.",
                                 "Two disputed invoices inside, flagged with yellow tabs.",
                                 "Thin folder: most of the year was billed electronically.",
                                 "Contains signed contract amendments.",
                                 "Refiled after the audit; check the order before use."};

// ---------------------------------------------------------------------------
// The office in memory, before it is written.

struct TUserRow {
  std::int32_t ID;
  std::string Name;
  std::string Access;
};

// Shared by locations, label categories and document categories, which differ only in their column
// names. Active comes last so that active rows can leave it out.
struct TListRow {
  std::int32_t ID;
  std::string Desc;
  bool Active = true;
};

// LabelCategoryID, OneFolderPerLabel and Quarterly only steer how folders are made; WriteOffice
// does not store them.
struct TDocTypeRow {
  std::int32_t ID;
  std::string Desc;
  std::int32_t Retention;
  char Unit;  // 'Y' years, 'M' months
  std::int32_t CategoryID;
  std::int32_t LabelCategoryID;  // whose papers the type files
  bool OneFolderPerLabel;        // else labels share folders by letter range
  bool Quarterly;                // filed for the quarterly periods too
  bool Active = true;
  // 7 with 'Y' gives 84 months and 36 with 'M' stays 36. Any unit other than 'Y' counts as months.
  std::int32_t RetentionMonths() const { return Unit == 'Y' ? Retention * 12 : Retention; }
};

struct TPeriodRow {
  std::int32_t ID;
  std::string Desc;
  // The last day of the period, from which AddBoxes counts the days until boxing. Like Quarterly
  // it is not stored.
  TDateTime Ends;
  bool Quarterly;
  bool Active = true;
};

struct TLabelRow {
  // 0 until AddLabels has sorted the names and numbered them.
  std::int32_t ID;
  std::string Name;
  std::int32_t CategoryID;
  bool Active = true;
};

// AddFolders makes the row; AddBoxes later fills in BoxID and Shreaded.
struct TFolderRow {
  std::int32_t ID;
  std::int32_t DocTypeID;
  std::int32_t CategoryID;
  std::int32_t PeriodID;
  std::string Desc;
  // 0 means that the folder is in no box, and is written to the table as 0, not as null.
  std::int32_t BoxID = 0;
  bool Shreaded = false;
  std::string Comments;
  // WriteOffice turns each of these into a row of the folder contents table.
  std::vector<std::int32_t> LabelIDs;
};

// A date of 0 means that there is none, and SetDate stores it as null.
struct TBoxRow {
  std::int32_t ID;
  std::string Num;
  std::string Desc;
  std::int32_t LocationID;
  TDateTime CreateDate;
  std::string CreatedBy;
  // The day the box is due, which each box gets; DateShreaded is set only when it was really
  // destroyed.
  TDateTime ShreadDate = 0;
  TDateTime DateShreaded = 0;
  std::string ShreadedBy;
  TDateTime UpdatedWhen = 0;
  std::string Comments;
  // Not stored; it tells AddCheckOuts which boxes are empty.
  std::size_t FolderCount = 0;
};

struct TCheckOutRow {
  std::int32_t ID;
  std::int32_t BoxID;
  TDateTime OutDate;
  std::string To;
  std::string By;
  TDateTime InDate = 0;  // 0: still out
  std::string InBy;
  std::string Comments;
};

// Holds the rows in the order in which they will be written. References between rows are IDs and
// not pointers, so the finished office can be moved as a whole.
struct TOffice {
  std::vector<TUserRow> Users;
  std::vector<TListRow> Locations;
  std::vector<TListRow> LabelCategories;
  std::vector<TListRow> DocCategories;
  std::vector<TDocTypeRow> DocTypes;
  std::vector<TPeriodRow> Periods;
  std::vector<TLabelRow> Labels;
  std::vector<TFolderRow> Folders;
  std::vector<TBoxRow> Boxes;
  std::vector<TCheckOutRow> CheckOuts;
};

// The values are the LocationID keys written to the table, so they must agree with the rows of
// AddReferenceLists.
enum TLocation : std::int32_t {
  MainFileRoom = 1,
  BasementCage = 2,
  WarehouseMezzanine = 3,
  OffsiteVault = 4,
  ClosedAnnex = 5,
};

enum TLabelCategory : std::int32_t { Customer = 1, Vendor = 2, Employee = 3 };
// The values must run from 1 in the order of office.DocCategories, because AddBoxes finds the
// description at index CategoryID - 1.
enum TDocCategory : std::int32_t { Payables = 1, Receivables = 2, Payroll = 3 };

std::string LowerCase(std::string text) {
  // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which it is not
  // defined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Uses no random draws. The order of the users matters: later steps pick the acting user from the
// first two places, so the one with read access must stay third.
void AddReferenceLists(TOffice& office) {
  // Users: two with update access, one who may only look.
  office.Users = {{1, "ptamberlane", "A"}, {2, "jorvek", "A"}, {3, "lmarsten", "R"}};
  // The closed annex is listed as inactive, and LocationFor never puts a box there.
  office.Locations = {{MainFileRoom, "Main Office - File Room"},
                      {BasementCage, "Basement Storage Cage"},
                      {WarehouseMezzanine, "Warehouse Mezzanine, Bay 3"},
                      {OffsiteVault, "Offsite Vault - Unit 14"},
                      {ClosedAnnex, "Records Annex (closed 2022)", false}};
  office.LabelCategories = {{Customer, "Customer"}, {Vendor, "Vendor"}, {Employee, "Employee"}};
  office.DocCategories = {{Payables, "Payables"}, {Receivables, "Receivables"}, {Payroll, "Payroll"}};
  // The two flags after the label category are OneFolderPerLabel and Quarterly. A third one, given
  // only for Petty Cash Vouchers, makes the type inactive.
  office.DocTypes = {
      {1, "Vendor Invoices", 7, 'Y', Payables, Vendor, true, true},
      {2, "Purchase Orders", 5, 'Y', Payables, Vendor, false, false},
      {3, "Vendor Statements", 36, 'M', Payables, Vendor, false, false},
      {4, "Expense Reports", 4, 'Y', Payables, Employee, false, true},
      {5, "Petty Cash Vouchers", 18, 'M', Payables, Employee, false, false, false},
      {6, "Customer Invoices", 7, 'Y', Receivables, Customer, true, true},
      {7, "Credit Memos", 5, 'Y', Receivables, Customer, false, false},
      {8, "Customer Correspondence", 24, 'M', Receivables, Customer, false, false},
      {9, "Remittance Advices", 3, 'Y', Receivables, Customer, false, true},
      {10, "Timesheets", 4, 'Y', Payroll, Employee, false, true},
      {11, "Payroll Registers", 7, 'Y', Payroll, Employee, false, true},
      {12, "Personnel Files", 10, 'Y', Payroll, Employee, true, false},
      {13, "Benefit Enrollments", 6, 'Y', Payroll, Employee, false, false},
  };
  const auto yearEnd = [](int year) { return brisel::EncodeDate(year, 12, 31); };
  const auto quarterEnd = [](int year, int quarter) {
    // Goes to the first day of the month after the quarter and back one day, which spares a table
    // of month lengths: for quarter 1 of 2024, 1 March becomes 1 April and then 31 March.
    return qsutil::AddMonths(brisel::EncodeDate(year, quarter * 3, 1), 1) - 1;
  };
  // Whole years have Quarterly false, so AddFolders files all active document types for them.
  office.Periods = {{1, "2020", yearEnd(2020), false, false},
                    {2, "2021", yearEnd(2021), false},
                    {3, "2022", yearEnd(2022), false},
                    {4, "2023", yearEnd(2023), false}};
  // The quarters get the IDs 5 to 10. The newest must stay last with the highest ID, since
  // AddBoxes takes it from the back of the list and the one before it as that ID less 1.
  std::int32_t id = 5;
  for (const auto& [year, quarter] :
       std::vector<std::pair<int, int>>{{2024, 1}, {2024, 2}, {2024, 3}, {2024, 4}, {2025, 1}, {2025, 2}}) {
    office.Periods.push_back(
        {id++, "Q" + std::to_string(quarter) + " " + std::to_string(year), quarterEnd(year, quarter), true});
  }
}

// Company and person names, unique without case across the three
// categories, as the label name index wants.
void AddLabels(TOffice& office, TSampleRandom& random) {
  // Names are compared in lower case but stored as they were made.
  std::set<std::string> taken;
  const auto add = [&](std::int32_t categoryID, const std::string& name) {
    // A name already taken adds no row and gives false, so the calling loop draws another one
    // without counting it.
    if (!taken.insert(LowerCase(name)).second) return false;
    // About six labels in a hundred are inactive. They still get folders, but inactive employees
    // do not borrow boxes.
    office.Labels.push_back({0, name, categoryID, !random.Percent(6)});
    return true;
  };
  const auto addCompanies = [&](std::int32_t categoryID, const auto& trades, int count) {
    // Runs until enough new names are found, so the lists must be able to give that many. 40 stems
    // and 20 trades make 800 pairs, well above the 130 customers and the 85 vendors.
    for (int made = 0; made < count;) {
      if (add(categoryID,
              std::string(random.Pick(CompanyStems)) + " " + random.Pick(trades) + random.Pick(CompanyEndings)))
        ++made;
    }
  };
  addCompanies(Customer, CustomerTrades, 130);
  addCompanies(Vendor, VendorTrades, 85);
  // 32 last names and 40 first names give 1280 pairs for the 48 employees needed.
  for (int made = 0; made < 48;) {
    if (add(Employee, std::string(random.Pick(LastNames)) + ", " + random.Pick(FirstNames))) ++made;
  }
  // IDs in name order within each category, as a user typing them in from
  // the old card index would have made them.
  std::stable_sort(office.Labels.begin(), office.Labels.end(), [](const TLabelRow& a, const TLabelRow& b) {
    return a.CategoryID != b.CategoryID ? a.CategoryID < b.CategoryID : a.Name < b.Name;
  });
  // With 130, 85 and 48 names the customers get the IDs 1 to 130, the vendors 131 to 215 and the
  // employees 216 to 263.
  std::int32_t id = 1;
  for (TLabelRow& label : office.Labels) label.ID = id++;
}

std::string Initial(const std::string& name) { return name.substr(0, 1); }

// Per period and document type, a handful of labels of the type's kind,
// filed one folder per label or a few labels to a folder by letter range.
// A label appears once per period and type, as the contents' unique index
// wants.
void AddFolders(TOffice& office, TSampleRandom& random) {
  std::int32_t id = 1;
  for (const TPeriodRow& period : office.Periods) {
    for (const TDocTypeRow& type : office.DocTypes) {
      // Quarterly periods take only the types marked for them; whole years take the others as
      // well.
      if (period.Quarterly && !type.Quarterly) continue;
      if (!type.Active && period.ID > 2) continue;  // given up after 2021
      // Points into office.Labels, which must not change while folders are made.
      std::vector<const TLabelRow*> pool;
      for (const TLabelRow& label : office.Labels) {
        if (label.CategoryID == type.LabelCategoryID) pool.push_back(&label);
      }
      // Shuffling and then cutting the list gives a random choice without repeats, which keeps a
      // label from appearing twice for the same period and type.
      random.Shuffle(pool);
      const auto count =
          static_cast<std::size_t>(type.OneFolderPerLabel ? random.Between(3, 8) : random.Between(4, 11));
      pool.resize(std::min(count, pool.size()));
      // Back in name order after the shuffle, so that neighbours in the pool form a letter range.
      std::sort(pool.begin(), pool.end(), [](const TLabelRow* a, const TLabelRow* b) { return a->Name < b->Name; });
      for (std::size_t first = 0; first < pool.size();) {
        const std::size_t size = type.OneFolderPerLabel ? 1 : static_cast<std::size_t>(random.Between(2, 4));
        // last is the index of the final label and included. With 7 labels, first 4 and size 4 it
        // is min(8, 7) - 1 = 6, so the last folder holds three.
        const std::size_t last = std::min(first + size, pool.size()) - 1;
        TFolderRow folder{id++, type.ID, type.CategoryID, period.ID, "", 0, false, "", {}};
        // A folder of one label (also the last of a letter range) is known
        // by that label's name and saves no name of its own, as the folder
        // form saves it.
        if (last > first) {
          const std::string from = Initial(pool[first]->Name);
          const std::string to = Initial(pool[last]->Name);
          // Labels from "Ambervale ..." to "Foxbridge ..." give "Purchase Orders 2022 A-F"; if
          // both begin with the same letter it stands once.
          folder.Desc = type.Desc + " " + period.Desc + " " + (from == to ? from : from + "-" + to);
        }
        if (random.Percent(7)) folder.Comments = random.Pick(FolderNotes);
        for (std::size_t i = first; i <= last; ++i) folder.LabelIDs.push_back(pool[i]->ID);
        office.Folders.push_back(std::move(folder));
        // Moves past the labels just filed, so each label of the pool goes into exactly one
        // folder.
        first = last + 1;
      }
    }
  }
}

// The ID must be in the list, because the search result is used untested; callers pass IDs that
// came from the same office. The reference is good only while the list is unchanged.
const TDocTypeRow& DocTypeOf(const TOffice& office, std::int32_t id) {
  return *std::find_if(office.DocTypes.begin(), office.DocTypes.end(),
                       [id](const TDocTypeRow& type) { return type.ID == id; });
}
const TPeriodRow& PeriodOf(const TOffice& office, std::int32_t id) {
  return *std::find_if(office.Periods.begin(), office.Periods.end(),
                       [id](const TPeriodRow& period) { return period.ID == id; });
}

// Papers kept three years or less go to boxes of their own, so that those
// boxes come due long before the others of their year.
constexpr std::int32_t ShortRetentionMonths = 36;

// TDateTime counts in days, so a whole number can be added as it is.
TDateTime AddDays(TDateTime date, std::int32_t days) { return date + days; }

// The older a box, the farther from the office it is kept. The draw is made once for a box
// whichever branch is taken.
std::int32_t LocationFor(TDateTime created, TSampleRandom& random) {
  if (created < brisel::EncodeDate(2022, 1, 1)) return random.Percent(60) ? OffsiteVault : BasementCage;
  if (created < brisel::EncodeDate(2024, 1, 1)) return random.Percent(50) ? BasementCage : WarehouseMezzanine;
  return random.Percent(70) ? MainFileRoom : WarehouseMezzanine;
}

// The folders of each period are boxed by category some weeks after the
// period ended, the short-lived papers apart; the newest period is still in
// the drawers, as are a few stragglers of the one before. Boxes are numbered
// in the order they were made.
void AddBoxes(TOffice& office, TSampleRandom& random) {
  const TDateTime asOf = SampleAsOfDate();
  const std::int32_t newestPeriod = office.Periods.back().ID;
  // The default comparison orders by period, then category, then the long-lived before the
  // short-lived. The map is walked in that order, so the draws for the groups come in a fixed
  // order.
  struct TGroupKey {
    std::int32_t PeriodID;
    std::int32_t CategoryID;
    bool Short;
    auto operator<=>(const TGroupKey&) const = default;
  };
  // The pointers go into office.Folders, which must not grow or be sorted until the boxes are
  // numbered below.
  std::map<TGroupKey, std::vector<TFolderRow*>> groups;
  for (TFolderRow& folder : office.Folders) {
    if (folder.PeriodID == newestPeriod) continue;
    // Roughly one folder in eight of the period before the newest is left out. It keeps BoxID 0
    // and counts as unboxed in the summary.
    if (folder.PeriodID == newestPeriod - 1 && random.Percent(12)) continue;
    // The limit itself counts as short: Remittance Advices, at 3 years or 36 months, go apart,
    // while Purchase Orders, at 60 months, do not.
    const bool isShort = DocTypeOf(office, folder.DocTypeID).RetentionMonths() <= ShortRetentionMonths;
    groups[{folder.PeriodID, folder.CategoryID, isShort}].push_back(&folder);
  }

  struct TPlannedBox {
    TBoxRow Row;
    std::vector<TFolderRow*> Folders;
  };
  std::vector<TPlannedBox> planned;
  for (auto& [key, folders] : groups) {
    const TPeriodRow& period = PeriodOf(office, key.PeriodID);
    const std::size_t capacity = static_cast<std::size_t>(random.Between(9, 16));
    // Division rounded up: 25 folders at a capacity of 12 give (25 + 11) / 12 = 3 boxes. A group
    // has at least one folder, so there is at least one box.
    const std::size_t boxCount = (folders.size() + capacity - 1) / capacity;
    const std::string base = office.DocCategories[static_cast<std::size_t>(key.CategoryID - 1)].Desc + " " +
                             period.Desc + (key.Short ? " - short retention" : "");
    // Counted from the end of the period, so a box is never older than the papers in it.
    TDateTime created = AddDays(period.Ends, random.Between(12, 70));
    for (std::size_t n = 0; n < boxCount; ++n) {
      TPlannedBox box;
      box.Row.Desc =
          boxCount == 1 ? base : base + " (" + std::to_string(n + 1) + " of " + std::to_string(boxCount) + ")";
      // No box is dated after the day on which the office stands.
      box.Row.CreateDate = std::min(created, asOf);
      // Spreads the folders evenly instead of leaving a nearly empty last box. For 25 folders in 3
      // boxes the bounds are 0, 8, 16 and 25, which gives 8, 8 and 9, with none lost or doubled.
      const std::size_t first = n * folders.size() / boxCount;
      const std::size_t end = (n + 1) * folders.size() / boxCount;
      box.Folders.assign(folders.begin() + static_cast<std::ptrdiff_t>(first),
                         folders.begin() + static_cast<std::ptrdiff_t>(end));
      planned.push_back(std::move(box));
      // The next box of the group is made on the same day or up to two days later.
      created = AddDays(created, random.Between(0, 2));
    }
  }
  // Two new boxes made ready for the next quarter, still empty.
  for (int n = 1; n <= 2; ++n) {
    TPlannedBox box;
    box.Row.Desc = "Spare box for Q2 2025 filing (" + std::to_string(n) + ")";
    // With the office standing on 30 June 2025 these come to 22 and 23 June.
    box.Row.CreateDate = AddDays(asOf, -9 + n);
    planned.push_back(std::move(box));
  }
  // Numbers follow the date of making. The stable sort keeps boxes of the same day in the order
  // planned, so "1 of 3" is numbered before "2 of 3".
  std::stable_sort(planned.begin(), planned.end(),
                   [](const TPlannedBox& a, const TPlannedBox& b) { return a.Row.CreateDate < b.Row.CreateDate; });

  std::int32_t id = 1;
  for (TPlannedBox& box : planned) {
    TBoxRow& row = box.Row;
    row.ID = id;
    // The number shown is the ID plus 1000: box 1 is "BX-1001".
    row.Num = "BX-" + std::to_string(1000 + id);
    ++id;
    row.LocationID = LocationFor(row.CreateDate, random);
    // Only the first two users, who have update access, make boxes.
    row.CreatedBy = office.Users[static_cast<std::size_t>(random.Between(0, 1))].Name;
    std::int32_t months = 0;
    row.FolderCount = box.Folders.size();
    for (TFolderRow* folder : box.Folders) {
      // Links the folder in office.Folders itself, since the planned box holds pointers and not
      // copies.
      folder->BoxID = row.ID;
      // One long-lived folder holds back the whole box: papers of 60 and 84 months together give
      // 84.
      months = std::max(months, DocTypeOf(office, folder->DocTypeID).RetentionMonths());
    }
    // The destroy date as the storage box record keeps it: the largest
    // retention of its folders from the day the box was made.
    row.ShreadDate = qsutil::AddMonths(row.CreateDate, months);
    // An empty box has 0 months and is due on the day it was made, so it is left out here by the
    // first test. A box of 1 February 2022 with 36 months was due on 1 February 2025, before the
    // limit of 1 May, and is destroyed.
    if (!box.Folders.empty() && row.ShreadDate < AddDays(asOf, -60)) {
      row.DateShreaded = std::min(AddDays(row.ShreadDate, random.Between(5, 45)), asOf);
      row.ShreadedBy = office.Users[static_cast<std::size_t>(random.Between(0, 1))].Name;
      // The whole day plus a fraction for the time, somewhere from 9:00 to 16:59.
      row.UpdatedWhen = row.DateShreaded + brisel::EncodeTime(random.Between(9, 16), random.Between(0, 59), 0, 0);
      row.Comments = "Shredded on site by Greyhaven Secure Disposal, certificate " +
                     std::to_string(random.Between(40000, 49999)) + ".";
      // The folders share the fate of their box, so the flag and the box's destroy date always
      // agree.
      for (TFolderRow* folder : box.Folders) folder->Shreaded = true;
    } else if (random.Percent(15)) {
      row.Comments =
          random.Percent(50) ? "Lid taped; the box is nearly full." : "Moved here during the 2022 reshuffle.";
    }
    // Boxes are added in ID order. The row is moved away here, so nothing may read it afterwards.
    office.Boxes.push_back(std::move(row));
  }
}

// Boxes go out to staff and outsiders for a few days or weeks and come back;
// a handful are out on the day the office stands.
void AddCheckOuts(TOffice& office, TSampleRandom& random) {
  const TDateTime asOf = SampleAsOfDate();
  std::vector<std::string> borrowers;
  for (const TLabelRow& label : office.Labels) {
    // Only active employees borrow. At least one must remain, because Pick cannot draw from an
    // empty list.
    if (label.CategoryID != Employee || !label.Active) continue;
    const auto comma = label.Name.find(", ");
    // Turns "Ashdown, Alma" into "Alma Ashdown"; the + 2 skips the comma and the space.
    borrowers.push_back(label.Name.substr(comma + 2) + " " + label.Name.substr(0, comma));
  }
  std::int32_t id = 1;
  std::int32_t stillOut = 0;
  for (const TBoxRow& box : office.Boxes) {
    if (box.FolderCount == 0 || !random.Percent(35)) continue;  // empty boxes stay put
    // A destroyed box came back for good a month before the shredder.
    const bool destroyed = box.DateShreaded > 0;
    const TDateTime lastDay = destroyed ? AddDays(box.DateShreaded, -30) : asOf;
    TDateTime from = AddDays(box.CreateDate, random.Between(20, 200));
    const std::int32_t visits = random.Between(1, 3);
    // A box made shortly before its last day may have no visit, since the first would start too
    // late.
    for (std::int32_t visit = 0; visit < visits && from < lastDay; ++visit) {
      // The row starts with InDate 0, which stands for a box that is still out.
      TCheckOutRow row{id++, box.ID, from, "", "", 0, "", ""};
      row.To = random.Percent(75) ? random.Pick(borrowers) : std::string(random.Pick(OutsideBorrowers));
      row.By = office.Users[static_cast<std::size_t>(random.Between(0, 1))].Name;
      row.Comments = random.Pick(CheckOutReasons);
      TDateTime back = AddDays(from, random.Between(2, 40));
      // Brought forward to the last day if needed. It stays after the day the box went out, since
      // from lies before lastDay.
      if (destroyed) back = std::min(back, lastDay);
      // Any other box whose return would fall on or after the office's day is still out, and its
      // return is left empty.
      const bool returned = destroyed || back < asOf;
      if (returned) {
        row.InDate = back;
        row.InBy = office.Users[static_cast<std::size_t>(random.Between(0, 1))].Name;
      }
      office.CheckOuts.push_back(std::move(row));
      if (!returned) break;  // the box is still out
      // The next visit begins at least 30 days after the return, so visits of one box never
      // overlap.
      from = AddDays(back, random.Between(30, 400));
    }
  }
  // A few boxes taken out lately and not returned by the office's day.
  for (const TBoxRow& box : office.Boxes) {
    // Limits only this second pass to five; boxes left out by the first pass come on top and are
    // not counted here.
    if (stillOut == 5) break;
    // Boxes younger than 60 days are passed over because the visits below start up to 40 days
    // back, which must not be before the box was made.
    if (box.DateShreaded > 0 || box.FolderCount == 0 || box.CreateDate > AddDays(asOf, -60)) continue;
    const bool out = std::any_of(office.CheckOuts.begin(), office.CheckOuts.end(), [&](const TCheckOutRow& row) {
      // A return within the last 45 days rules the box out too: the new visit may begin up to 40
      // days back and would otherwise overlap the old one.
      return row.BoxID == box.ID && (row.InDate == 0 || row.InDate > AddDays(asOf, -45));
    });
    if (out || !random.Percent(20)) continue;
    TCheckOutRow row{id++, box.ID, AddDays(asOf, -random.Between(1, 40)), random.Pick(borrowers), "", 0, "", ""};
    row.By = office.Users[static_cast<std::size_t>(random.Between(0, 1))].Name;
    row.Comments = random.Pick(CheckOutReasons);
    office.CheckOuts.push_back(std::move(row));
    ++stillOut;
  }
}

// The order is fixed by what each step reads: folders need labels, types and periods, boxes need
// folders, and check-outs need boxes and the names of employees.
TOffice MakeOffice(std::uint32_t seed) {
  TSampleRandom random(seed);
  TOffice office;
  AddReferenceLists(office);
  AddLabels(office, random);
  AddFolders(office, random);
  AddBoxes(office, random);
  AddCheckOuts(office, random);
  return office;
}

// ---------------------------------------------------------------------------
// Writing.

// An empty text is a null column. A text too long for its column is a fault
// of the word lists: refused rather than cut.
void SetText(brisel::TField* field, const std::string& text) {
  // Only string columns have a limit to keep; other text columns, such as long comments, pass
  // unmeasured. The length is counted in bytes.
  if (field->DataType() == brisel::TFieldType::ftString && text.size() > static_cast<std::size_t>(field->Size()))
    throw EDataLayerError("The sample text \"" + text + "\" is too long for the column " + field->FieldName() + ".");
  if (text.empty()) {
    field->Clear();
  } else {
    field->SetAsString(text);
  }
}
// The day 0 stands for "no date" throughout the office and becomes a null column.
void SetDate(brisel::TField* field, TDateTime date) {
  if (date == 0) {
    field->Clear();
  } else {
    field->SetAsDateTime(date);
  }
}
std::string Flag(bool active) { return active ? "Y" : "N"; }

// Appends the rows that write makes, in one transaction of the module's
// database; a failure rolls the table's rows back and passes on.
template <typename TRows, typename TWrite>
std::int32_t WriteTable(TAppDBDataMod& module, brisel::TBriselTable& table, const TRows& rows, TWrite write) {
  // Each table has a transaction of its own, so a failure in a later table leaves the earlier ones
  // written.
  TTransactionScope transaction(*module.CartaveloDB);
  for (const auto& row : rows) {
    table.Append();
    try {
      write(table, row);
      table.Post();
    } catch (...) {
      // The half-filled row is dropped first; only then does the exception leave the scope and end
      // the transaction.
      CancelPending(table);
      throw;
    }
  }
  transaction.Commit();
  return static_cast<std::int32_t>(rows.size());
}

// Writes the three lists that share TListRow. The caller names the ID and description columns, as
// these differ, while ActiveFlag is common to the three.
void WriteListTable(TAppDBDataMod& module, brisel::TBriselTable& table, const std::vector<TListRow>& rows,
                    std::string_view idColumn, std::string_view descColumn, std::int32_t& count) {
  count = WriteTable(module, table, rows, [&](brisel::TBriselTable& target, const TListRow& row) {
    target.FieldByName(idColumn)->SetAsInteger(row.ID);
    SetText(target.FieldByName(descColumn), row.Desc);
    SetText(target.FieldByName("ActiveFlag"), Flag(row.Active));
  });
}

// Gives 0 for an empty list, so the counter made from it starts at 1.
template <typename TRow, typename TID>
std::int32_t HighestID(const std::vector<TRow>& rows, TID id) {
  std::int32_t highest = 0;
  for (const TRow& row : rows) highest = std::max(highest, id(row));
  return highest;
}

// Writes a table before the ones that refer to it: categories before types and labels, locations
// before boxes, boxes before folders, and folders before their contents. New tables have to be
// placed by the same rule.
TSampleDataSummary WriteOffice(TAppDBDataMod& module, const TOffice& office) {
  TSampleDataSummary written;
  TFlushSuspension suspended(module);

  written.Users =
      WriteTable(module, *module.tblUsers, office.Users, [](brisel::TBriselTable& table, const TUserRow& row) {
        table.FieldByName("UserID")->SetAsInteger(row.ID);
        SetText(table.FieldByName("UserName"), row.Name);
        SetText(table.FieldByName("UserAccess"), row.Access);
      });
  WriteListTable(module, *module.tblLocation, office.Locations, "LocationID", "LocationDesc", written.Locations);
  WriteListTable(module, *module.tblLabelCategory, office.LabelCategories, "LabelCategoryID", "CategoryDesc",
                 written.LabelCategories);
  WriteListTable(module, *module.tblDocCategory, office.DocCategories, "DocCategoryID", "CategoryDesc",
                 written.DocCategories);
  written.DocTypes =
      WriteTable(module, *module.tblDocType, office.DocTypes, [](brisel::TBriselTable& table, const TDocTypeRow& row) {
        table.FieldByName("DocTypeID")->SetAsInteger(row.ID);
        SetText(table.FieldByName("TypeDesc"), row.Desc);
        table.FieldByName("Retention")->SetAsFloat(row.Retention);
        SetText(table.FieldByName("RetentionPeriod"), std::string(1, row.Unit));
        table.FieldByName("DocCategoryID")->SetAsInteger(row.CategoryID);
        SetText(table.FieldByName("ActiveFlag"), Flag(row.Active));
      });
  written.Periods =
      WriteTable(module, *module.tblPeriod, office.Periods, [](brisel::TBriselTable& table, const TPeriodRow& row) {
        table.FieldByName("PeriodID")->SetAsInteger(row.ID);
        SetText(table.FieldByName("PeriodDesc"), row.Desc);
        SetText(table.FieldByName("ActiveFlag"), Flag(row.Active));
      });
  written.LabelNames =
      WriteTable(module, *module.tblLabelName, office.Labels, [](brisel::TBriselTable& table, const TLabelRow& row) {
        table.FieldByName("LabelID")->SetAsInteger(row.ID);
        SetText(table.FieldByName("LabelName"), row.Name);
        table.FieldByName("LabelCategoryID")->SetAsInteger(row.CategoryID);
        SetText(table.FieldByName("ActiveFlag"), Flag(row.Active));
      });
  written.Boxes = WriteTable(module, *module.tblBox, office.Boxes, [](brisel::TBriselTable& table, const TBoxRow& row) {
    table.FieldByName("BoxID")->SetAsInteger(row.ID);
    SetText(table.FieldByName("BoxNum"), row.Num);
    SetText(table.FieldByName("BoxDesc"), row.Desc);
    table.FieldByName("LocationID")->SetAsInteger(row.LocationID);
    SetDate(table.FieldByName("CreateDate"), row.CreateDate);
    SetText(table.FieldByName("CreatedBy"), row.CreatedBy);
    SetDate(table.FieldByName("ShreadDate"), row.ShreadDate);
    // Null unless the box was destroyed, as are ShreadedBy and the two update columns that follow.
    SetDate(table.FieldByName("DateShreaded"), row.DateShreaded);
    SetText(table.FieldByName("ShreadedBy"), row.ShreadedBy);
    // A destroyed box was last saved by whoever destroyed it.
    SetText(table.FieldByName("UpdatedBy"), row.ShreadedBy);
    SetDate(table.FieldByName("UpdatedWhen"), row.UpdatedWhen);
    SetText(table.FieldByName("Comments"), row.Comments);
  });
  written.Folders =
      WriteTable(module, *module.tblFolder, office.Folders, [](brisel::TBriselTable& table, const TFolderRow& row) {
        table.FieldByName("FolderID")->SetAsInteger(row.ID);
        table.FieldByName("DocCategoryID")->SetAsInteger(row.CategoryID);
        table.FieldByName("DocTypeID")->SetAsInteger(row.DocTypeID);
        table.FieldByName("PeriodID")->SetAsInteger(row.PeriodID);
        SetText(table.FieldByName("FolderDesc"), row.Desc);
        table.FieldByName("BoxID")->SetAsInteger(row.BoxID);
        table.FieldByName("ShreadedFlag")->SetAsBoolean(row.Shreaded);
        SetText(table.FieldByName("Comments"), row.Comments);
      });
  // One label in one folder. The pointer leads to the folder's other keys and stays good because
  // the office is constant while it is written.
  struct TContentRow {
    const TFolderRow* Folder;
    std::int32_t LabelID;
  };
  std::vector<TContentRow> contents;
  for (const TFolderRow& folder : office.Folders) {
    // A folder with three labels gives three rows.
    for (const std::int32_t labelID : folder.LabelIDs) contents.push_back({&folder, labelID});
  }
  written.FolderContents =
      WriteTable(module, *module.tblFolderContent, contents, [](brisel::TBriselTable& table, const TContentRow& row) {
        table.FieldByName("FolderID")->SetAsInteger(row.Folder->ID);
        table.FieldByName("LabelID")->SetAsInteger(row.LabelID);
        // The folder's period, type and category are repeated in each content row.
        table.FieldByName("PeriodID")->SetAsInteger(row.Folder->PeriodID);
        table.FieldByName("DocTypeID")->SetAsInteger(row.Folder->DocTypeID);
        table.FieldByName("DocCategoryID")->SetAsInteger(row.Folder->CategoryID);
      });
  written.CheckOuts = WriteTable(module, *module.tblBoxControl, office.CheckOuts,
                                 [](brisel::TBriselTable& table, const TCheckOutRow& row) {
                                   table.FieldByName("ControlID")->SetAsInteger(row.ID);
                                   table.FieldByName("BoxID")->SetAsInteger(row.BoxID);
                                   SetDate(table.FieldByName("CheckOutDate"), row.OutDate);
                                   SetText(table.FieldByName("CheckedOutTo"), row.To);
                                   SetText(table.FieldByName("CheckedOutBy"), row.By);
                                   // Stays null for a box that is still out.
                                   SetDate(table.FieldByName("CheckInDate"), row.InDate);
                                   SetText(table.FieldByName("CheckedInBy"), row.InBy);
                                   SetText(table.FieldByName("Comments"), row.Comments);
                                 });

  // The counters stand where the program's allocations would have left
  // them: one above the highest ID of each key's table.
  const auto id = [](const auto& row) { return row.ID; };
  // With 263 labels the next LabelName ID is 264. The names are the keys of the counter table, not
  // those of the module's tables: boxes count under "StorageBox" and check-outs under
  // "BoxControl".
  const std::vector<std::pair<std::string, std::int32_t>> nextIDs = {
      {"LabelCategory", HighestID(office.LabelCategories, id) + 1},
      {"DocCategory", HighestID(office.DocCategories, id) + 1},
      {"DocType", HighestID(office.DocTypes, id) + 1},
      {"Period", HighestID(office.Periods, id) + 1},
      {"Location", HighestID(office.Locations, id) + 1},
      {"Folder", HighestID(office.Folders, id) + 1},
      {"LabelName", HighestID(office.Labels, id) + 1},
      {"BoxControl", HighestID(office.CheckOuts, id) + 1},
      {"StorageBox", HighestID(office.Boxes, id) + 1},
      {"Users", HighestID(office.Users, id) + 1}};
  written.NextIDs = WriteTable(module, *module.tblNextID, nextIDs,
                               [](brisel::TBriselTable& table, const std::pair<std::string, std::int32_t>& row) {
                                 SetText(table.FieldByName("TableName"), row.first);
                                 table.FieldByName("NextID")->SetAsInteger(row.second);
                               });

  // These totals are counted from the office in memory, not read back from the tables.
  for (const TBoxRow& box : office.Boxes) written.DestroyedBoxes += box.DateShreaded > 0 ? 1 : 0;
  for (const TFolderRow& folder : office.Folders) {
    written.DestroyedFolders += folder.Shreaded ? 1 : 0;
    written.UnboxedFolders += folder.BoxID == 0 ? 1 : 0;
  }
  for (const TCheckOutRow& row : office.CheckOuts) written.OpenCheckOuts += row.InDate == 0 ? 1 : 0;
  return written;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Refuses a folder that already holds a table of the program: the generator
// only ever fills a new database.
void CheckFolderIsEmpty(const std::filesystem::path& folder) {
  std::set<std::string> dataFiles;
  // Upper case on both sides, so a file in lower or mixed case is recognised as well.
  for (const TTableSchema& schema : AppTables()) dataFiles.insert(UpperCase(std::string(schema.Name) + ".DAT"));
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (dataFiles.contains(UpperCase(name)))
      throw EDataLayerError("The sample data folder " + folder.string() + " already holds the table file " + name +
                            ".");
  }
}

// The default session keeps the folder it created the tables in connected;
// letting go of it closes every file of the folder that the module does not
// hold.
void ReleaseCreatorSession(const std::string& directory) {
  brisel::TBriselSession& creator = brisel::GetDefaultSession();
  for (int i = 0; i < creator.DatabaseCount(); ++i) {
    // The names are compared character by character, so the directory must be spelled just as it
    // was given to CreateTables, final slash included.
    if (creator.DatabaseAt(i)->DatabaseName() == directory) creator.DatabaseAt(i)->SetConnected(false);
  }
}

}  // namespace

// A fixed day instead of today's, so boxes, destroy dates and open check-outs do not depend on
// when the generator runs. It is also the last day of the newest period, whose folders are
// therefore not boxed yet.
brisel::TDateTime SampleAsOfDate() { return brisel::EncodeDate(2025, 6, 30); }

// Borrows the module's database for the new folder and gives it back its former directory, whether
// it succeeds or fails. The database is closed at the end in both cases, so the caller has to open
// it again.
TSampleDataSummary GenerateSampleData(TAppDBDataMod& module, std::string_view folder, std::uint32_t seed) {
  const std::filesystem::path path{std::string(folder)};
  // Also fine with a folder that exists; it comes first because the check below has to list the
  // folder.
  std::filesystem::create_directories(path);
  CheckFolderIsEmpty(path);
  std::string directory = path.string();
  // ReleaseCreatorSession compares this string with the session's names, so the same spelling is
  // used from here on.
  if (!directory.ends_with('/')) directory += '/';

  // The office is made whole before anything touches the folder.
  const TOffice office = MakeOffice(seed);

  // Closed and disconnected before the directory is changed, so that no table of the former folder
  // stays open.
  module.CloseDatabase();
  module.CartaveloDB->SetConnected(false);
  const std::string previousDirectory = module.CartaveloDB->Directory();
  module.CartaveloDB->SetDirectory(directory);

  TSampleDataSummary written;
  try {
    CreateTables(directory, false, nullptr);
    // The creating session lets go of the new files before the module opens them.
    ReleaseCreatorSession(directory);
    OpenTables(module, amRestricted);
    written = WriteOffice(module, office);
  } catch (...) {
    // The former directory is put back before the error is passed on. Files already made stay in
    // the folder, and CheckFolderIsEmpty refuses it if table files are among them.
    module.CloseDatabase();
    module.CartaveloDB->SetConnected(false);
    module.CartaveloDB->SetDirectory(previousDirectory);
    throw;
  }
  module.CloseDatabase();
  module.CartaveloDB->SetConnected(false);
  module.CartaveloDB->SetDirectory(previousDirectory);
  return written;
}

std::int32_t PackSampleData(std::string_view folder, std::string_view archivePath) {
  const std::filesystem::path source{std::string(folder)};
  const std::string archive{archivePath};
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    // Takes the table files of the folder itself; other files and subfolders are left out.
    if (entry.is_regular_file() && IsTableFileEntry(name)) names.push_back(name);
  }
  // Name order: the same folder always gives the same archive layout.
  std::sort(names.begin(), names.end());

  // An older archive is removed first; it is no error if there is none.
  std::filesystem::remove(archive);
  // Ends by throwing, so nothing after a call to it is run. The message is put together before the
  // unfinished archive is deleted, and an error in deleting does not replace it.
  const auto fail = [&](const brisel::TZipArchive& zip) {
    const std::string message = "The sample archive " + archive +
                                " could not be made: " + std::to_string(zip.LastErrorCode()) + ": " +
                                zip.LastErrorMessage();
    std::error_code ignored;
    std::filesystem::remove(archive, ignored);
    throw EDataLayerError(message);
  };
  {
    // Lives in a block of its own, so the writer is gone before the archive is opened again for
    // the test.
    brisel::TZipArchive zip;
    if (!zip.Create(archive)) fail(zip);
    for (const std::string& name : names) {
      // Stored under the bare file name, without the folder.
      if (!zip.AddFile(name, (source / name).string())) fail(zip);
    }
    if (!zip.Close()) fail(zip);
  }
  brisel::TZipArchive zip;
  if (!zip.Open(archive)) fail(zip);
  // The archive counts as good only if it has an entry for each file and TestEntries reports that
  // same number.
  if (zip.EntryCount() != static_cast<std::int64_t>(names.size()) || zip.TestEntries() != zip.EntryCount()) fail(zip);
  zip.Close();
  // Created exclusively for its owner; the archive is installed for every
  // user of the machine to read.
  std::filesystem::permissions(archive, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                            std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  return static_cast<std::int32_t>(names.size());
}

}  // namespace cartavelo
