// The box reports: contents, destruction, location and check-out/in history.
#include <QString>
#include <algorithm>
#include <functional>

#include "app/data/AppState.h"
#include "app/data/BoxContentsRows.h"
#include "app/data/TBoxLocation.h"
#include "app/data/TStorageBox.h"
#include "app/output/reports/ReportGen.h"
#include "app/output/reports/ReportLayout.h"
#include "app/output/reports/ReportsInternal.h"

namespace cartavelo {

using report::TReportWriter;

namespace {

// --- box contents

void SetBoxContentsTabs(TReportWriter& w) {
  // Each pair is a position and a width, and TabTo counts the pairs from 1. Captions go to stops 2
  // and 4, their values to 3 and 5.
  SetStops(w, {{0.5, 3.5}, {0.75, 0.95}, {1.75, 1.45}, {3.5, 1.0}, {4.55, 2.45}});
}

// The last column starts where the label names end: a nameWidth of 2.0 puts it at 3.25, which is
// 1.25 plus 2.0. Folder names use stop 2, label names stop 3, period and type stop 4.
void SetBoxContentsListTabs(TReportWriter& w, double nameWidth) {
  SetStops(w, {{0.5, 3.5}, {0.75, nameWidth}, {1.25, nameWidth}, {nameWidth + 1.25, 1.5}});
}

// Folder points into the box row the list was made from, so that row must outlive the entries and
// keep its Folders unchanged.
struct TContentsEntry {
  std::string Key;  // display name, a tab, period and type (or the name alone)
  // The folder when it holds two or more label names, listed under it.
  const TBoxFolderRow* Folder = nullptr;
};

// Must agree with SameNoCase on what counts as equal: ContentsList finds the place with this one
// and detects duplicates with the other.
bool LessNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// A folder's display name: its one label name, else its description.
const std::string& FolderName(const TBoxFolderRow& folder) {
  // The result refers into the folder and is valid only as long as the folder is. No label at all,
  // or more than one, leads to the description.
  return folder.Labels.size() == 1 ? folder.Labels.front().Name : folder.FolderDesc;
}

// The text is asked for through an otherwise blank folder record, for which the ID alone is
// enough. DocTypeText and LocationText work the same way.
const std::string& PeriodText(const TReportRun& run, std::int32_t periodID) {
  return run.Names.Period(periodID, [&] {
    TFolderRecClass folder(run.Context);
    folder.PeriodID = periodID;
    return folder.GetPeriodDesc();
  });
}

const std::string& DocTypeText(const TReportRun& run, std::int32_t docTypeID) {
  return run.Names.DocType(docTypeID, [&] {
    TFolderRecClass folder(run.Context);
    folder.DocTypeID = docTypeID;
    return folder.GetDocTypeDesc();
  });
}

const std::string& LocationText(const TReportRun& run, std::int32_t locationID) {
  return run.Names.Location(locationID, [&] {
    TStorageBoxRecClass box(run.Context);
    box.LocationID = locationID;
    return box.GetLocationDesc();
  });
}

// A loaded box as the reports print it, each label name read once per run.
TBoxContentsRow ContentsRowOf(const TReportRun& run, const TStorageBoxRecClass& box) {
  TBoxContentsRow row;
  row.BoxID = box.BoxID;
  row.LocationID = box.LocationID;
  row.BoxNum = box.BoxNum;
  row.BoxDesc = box.BoxDesc;
  row.CreateDate = box.CreateDate;
  row.ShreadDate = box.ShreadDate;
  row.DateShreaded = box.DateShreaded;
  row.CreatedBy = box.CreatedBy;
  row.ShreadedBy = box.ShreadedBy;
  row.Comments = box.Comments;
  for (std::int32_t i = 0; i < box.GetContentCount(); ++i) {
    const TFolderRecClass& folder = box.GetContent(i)->FolderRec;
    // The reference stays valid while the labels are added, because the next folder is appended
    // only in the next pass.
    TBoxFolderRow& folderRow = row.Folders.emplace_back();
    folderRow.FolderID = folder.FolderID;
    folderRow.PeriodID = folder.PeriodID;
    folderRow.DocTypeID = folder.DocTypeID;
    folderRow.FolderDesc = folder.FolderDesc;
    for (std::int32_t l = 0; l < folder.Contents.GetCount(); ++l) {
      const TFolderContentRecClass& label = *folder.Contents.GetItem(l);
      folderRow.Labels.push_back({label.LabelID, run.Names.Label(label.LabelID, [&] { return label.GetLabelName(); })});
    }
  }
  return row;
}

// The box's folders as a sorted list without case, one entry per distinct
// key (the first folder of a key stands for the others); withPeriodAndType
// adds the period and type texts to the key.
std::vector<TContentsEntry> ContentsList(const TReportRun& run, const TBoxContentsRow& box, bool withPeriodAndType) {
  std::vector<TContentsEntry> entries;
  for (const TBoxFolderRow& folder : box.Folders) {
    std::string key = FolderName(folder);
    // Gives for example "Invoices", a tab and "2023 Receipts". The printing code splits at the
    // first tab. A tab also sorts before letters and spaces, so "Ann" with all its periods comes
    // before "Anna".
    if (withPeriodAndType) key += "\t" + PeriodText(run, folder.PeriodID) + " " + DocTypeText(run, folder.DocTypeID);
    TContentsEntry entry{std::move(key), folder.Labels.size() >= 2 ? &folder : nullptr};
    auto at =
        std::lower_bound(entries.begin(), entries.end(), entry,
                         [](const TContentsEntry& a, const TContentsEntry& b) { return LessNoCase(a.Key, b.Key); });
    // lower_bound answers the first entry that is not smaller, so an equal key can only be there.
    // "TAXES" after "Taxes" with the same period and type is skipped, and its labels with it.
    if (at != entries.end() && SameNoCase(at->Key, entry.Key)) continue;
    // Inserting at the found place keeps the vector sorted, which the next search relies on.
    entries.insert(at, std::move(entry));
  }
  return entries;
}

// Prints up to four blocks, each switched by the selection: location, dates, comments and
// contents. Each block checks the room left before it starts and sets its own tab stops
// afterwards, since a page break or continued heading in between may have changed them.
void PrintBoxContentsBox(TReportWriter& w, const TReportRun& run, const TBoxContentsRow& box) {
  const TReportSelection& s = run.Selection;
  const std::string name = box.GetDisplayName();
  // Breaks only when fewer lines are left than asked for: with 4 asked and 4 left the block stays
  // on the page.
  auto breakIfFewer = [&](int lines) {
    if (w.LinesLeft() >= lines) return;
    w.NewPage();
    PrintContinued(w, name);
  };
  if (s.PrintLocation) {
    breakIfFewer(4);
    SetBoxContentsTabs(w);
    TabTo(w, 2, "Box Location:");
    TabTo(w, 3, LocationText(run, box.LocationID));
    w.NewLine();
  }
  if (s.PrintDates) {
    breakIfFewer(4);
    SetBoxContentsTabs(w);
    const TApplicationState& state = run.Context.State;
    TabTo(w, 2, "Stored On:");
    TabTo(w, 3, ReportDate(state, box.CreateDate));
    TabTo(w, 4, "Store Until:");
    TabTo(w, 5, ReportDate(state, box.ShreadDate));
    w.NewLine();
    TabTo(w, 2, "Created By:");
    TabTo(w, 3, box.CreatedBy);
    // A date of 0 means the box was not destroyed. The line then holds only the creator; otherwise
    // the destruction date shares that line and the name of who did it takes another.
    if (box.DateShreaded > 0) {
      TabTo(w, 4, "Destroyed On:");
      TabTo(w, 5, ReportDate(state, box.DateShreaded));
      w.NewLine();
      TabTo(w, 4, "Destroyed By:");
      TabTo(w, 5, box.ShreadedBy);
    }
    w.NewLine();
  }
  if (s.PrintComments) {
    breakIfFewer(3);
    SetBoxContentsTabs(w);
    TabTo(w, 2, "Comments:");
    w.NewLine();
    // Used again after a page break, so that continued lines get the same left edge as the first
    // ones.
    auto commentSection = [&] {
      w.SetSection(1.0, 7.5, w.SectionTop(), w.SectionBottom());
      w.SetXPos(1.0);
    };
    commentSection();
    if (box.Comments.empty()) {
      w.PrintLn("<None>");
    } else {
      // The width must match the section set above, from 1.0 to 7.5, which is 6.5.
      const std::vector<std::string> lines = w.WrapText(box.Comments, 7.5 - 1.0);
      for (std::size_t i = 0; i < lines.size(); ++i) {
        w.SetXPos(w.SectionLeft());
        w.PrintLn(lines[i]);
        // Only when a line follows: a page of its own for the continued
        // heading with nothing under it would say nothing.
        if (i + 1 < lines.size() && w.LinesLeft() < 2) {
          w.NewPage();
          PrintContinued(w, name);
          SetBoxContentsTabs(w);
          TabTo(w, 2, "Comments - Continued:");
          w.NewLine();
          commentSection();
        }
      }
    }
  }
  if (!s.PrintContents) return;
  // The empty line separates the contents from a block above; with no such block the list starts
  // at once.
  if (s.PrintLocation || s.PrintDates || s.PrintComments) w.NewLine();
  breakIfFewer(2);
  const std::vector<TContentsEntry> entries = ContentsList(run, box, true);
  // Folders left out as duplicates have the name of one listed.
  double nameWidth = 0;
  // All names are measured before the first is printed, because the period column has one position
  // for the whole list. Only the part before the tab counts.
  for (const TContentsEntry& entry : entries)
    nameWidth = std::max(nameWidth, w.TextWidth(std::string_view(entry.Key).substr(0, entry.Key.find('\t'))));
  SetBoxContentsListTabs(w, nameWidth);
  w.SetUnderline(true);
  TabTo(w, 2, "CONTENTS");
  SpacerLine(w);
  // Called before each line of the list. The stops are set again because they depend on this box's
  // nameWidth, which the page header does not know.
  auto breakInList = [&](bool boldHeading) {
    if (w.LinesLeft() >= 1) return;
    w.NewPage();
    // With a page for each box the name is already in the page's subtitle, so the continued line
    // is left out.
    if (!run.Generator.NewPageEach) PrintContinued(w, name);
    SetBoxContentsListTabs(w, nameWidth);
    w.SetBold(boldHeading);
    w.SetUnderline(true);
    TabTo(w, 2, "CONTENTS - Continued");
    w.NewLine();
    SetReportFontSize(w, 11);
  };
  for (const TContentsEntry& entry : entries) {
    breakInList(false);
    const std::size_t tab = entry.Key.find('\t');
    TabTo(w, 2, entry.Key.substr(0, tab));
    // Without this test a key that has no tab would repeat its name here, since npos + 1 wraps
    // around to 0.
    const std::string rest = tab == std::string::npos ? std::string() : entry.Key.substr(tab + 1);
    TabTo(w, 4, entry.Folder != nullptr ? rest + " (Contains)" : rest);
    w.NewLine();
    if (entry.Folder == nullptr) continue;
    // The labels are listed only for folders with two or more; a single label has already served
    // as the folder's name.
    for (const TBoxFolderLabel& label : entry.Folder->Labels) {
      breakInList(true);
      TabTo(w, 3, label.Name);
      w.NewLine();
    }
  }
  w.NewLine();
}

// The step between items: in new-page mode the next item's name becomes the
// subtitle of a new page, otherwise an empty line.
void StepBetweenItems(TReportWriter& w, TReportGen& generator, const std::string& nextName) {
  // The subtitle must be set before NewPage, because the header routine prints it while the new
  // page is begun.
  if (generator.NewPageEach) {
    generator.SubTitle = nextName;
    w.NewPage();
  } else {
    w.NewLine();
  }
}

void PrintItemTitle(TReportWriter& w, std::string_view text, bool underline) {
  SetReportFontSize(w, 12);
  w.SetBold(true);
  w.SetUnderline(underline);
  TabTo(w, 1, text);
  w.SetUnderline(false);
  SpacerLine(w);
}

// The items of a report one after the other. load(i) makes the i-th item
// current and answers its title, printed above it unless each item has a
// page of its own; print prints the current item; nameOf(i) answers the
// i-th item's name for the next page's subtitle without disturbing the
// current item.
void PrintEachItem(TReportWriter& w, const TReportRun& run, std::size_t count,
                   const std::function<std::string(std::size_t)>& load, const std::function<void()>& print,
                   const std::function<std::string(std::size_t)>& nameOf) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string title = load(i);
    if (!run.Generator.NewPageEach) {
      // Keeps a title from standing at the foot of a page with too little room for its item
      // beneath it.
      if (w.LinesLeft() < 4) w.NewPage();
      PrintItemTitle(w, title, false);
    }
    print();
    if (i + 1 < count) {
      std::string next;
      // Asked for only when a subtitle is needed, since answering it can cost a database read; the
      // last item has no successor to ask about.
      if (run.Generator.NewPageEach) next = nameOf(i + 1);
      StepBetweenItems(w, run.Generator, next);
    }
  }
}

// A box the bulk read did not find is read on its own into spare: gone
// meanwhile, its read raises ERecNotFoundError out of the run as the box
// record's does.
const TBoxContentsRow& ContentsRowOf(const TReportRun& run, const TBoxContentsRows& rows, std::int32_t boxID,
                                     bool withFolders, TBoxContentsRow& spare) {
  // The result refers either into rows or into spare, so it is valid only while rows lives and
  // until the next call that uses the same spare.
  if (const TBoxContentsRow* row = rows.Find(boxID)) return *row;
  TStorageBoxRecClass box(run.Context);
  box.BoxID = boxID;
  // Without folders only the box's own row is read, which is enough for its display name.
  if (withFolders) {
    box.Load();
  } else {
    box.LoadRow();
  }
  spare = ContentsRowOf(run, box);
  return spare;
}

void PrintBoxContentsBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  // One read covers all the chosen boxes, and their folders are fetched only when the contents are
  // to be printed.
  const TBoxContentsRows rows = ReadBoxContents(run.Context, s.IDs, s.PrintContents);
  // Two spares, because looking up the next box's name must not overwrite the current box, to
  // which the pointer below may refer.
  TBoxContentsRow spare, nextSpare;
  const TBoxContentsRow* box = nullptr;
  PrintEachItem(
      w, run, s.IDs.size(),
      [&](std::size_t i) {
        box = &ContentsRowOf(run, rows, s.IDs[i], s.PrintContents, spare);
        return box->GetDisplayName();
      },
      [&] { PrintBoxContentsBox(w, run, *box); },
      [&](std::size_t i) { return ContentsRowOf(run, rows, s.IDs[i], false, nextSpare).GetDisplayName(); });
}

// --- box destruction

void SetBoxDestroyColumnTabs(TReportWriter& w, bool newPageEach) {
  // With a page for each box the number and name stand in the subtitle, so those two columns are
  // dropped. The three or five stops must match the headings in PrintBoxDestroyHeader and the
  // cells in PrintBoxDestroyBody, as PrintTab simply takes the next stop.
  if (newPageEach) {
    SetStops(w, {{0.75, 2}, {2.75, 1}, {3.75, 1}});
  } else {
    SetStops(w, {{0.75, 0.75}, {1.5, 2.5}, {4, 2}, {6, 1}, {7, 1}});
  }
}

// Stacks its parts by moving the section's top: the date range at 0.95, then at 1.2 the box's
// subtitle if there is one. The subtitle pushes the start of the body from 1.4 down to 1.6.
void PrintBoxDestroyHeader(TReportWriter& w, const TReportRun& run) {
  const bool newPage = run.Generator.NewPageEach;
  const TApplicationState& state = run.Context.State;
  w.SetSection(w.SectionLeft(), w.SectionRight(), 0.95, ReportBodyBottom);
  SetReportFontSize(w, 14);
  w.SetBold(true);
  PrintSectionLine(
      w, "From " + ReportDate(state, run.Selection.FromDate) + " to " + ReportDate(state, run.Selection.ToDate));
  w.SetSection(w.SectionLeft(), w.SectionRight(), 1.2, ReportBodyBottom);
  double top = 1.4;
  if (newPage) {
    PrintSectionLine(w, run.Generator.SubTitle);
    top = 1.6;
  }
  StartBody(w, top);
  SetReportFontSize(w, 11);
  SetBoxDestroyColumnTabs(w, newPage);
  w.SetBold(true);
  w.SetUnderline(true);
  if (newPage) {
    for (const char* heading : {"Box Location", "Create Date", "Destroy Date"}) w.PrintTab(heading);
  } else {
    for (const char* heading : {"Box #", "Storage Box Name", "Box Location", "Create Date", "Destroy Date"})
      w.PrintTab(heading);
  }
  SpacerLine(w);
}

void PrintBoxDestroyContents(TReportWriter& w, const TReportRun& run, const TStorageBoxRecClass& box,
                             bool newPageEach) {
  w.NewLine();
  // These stops replace those of the table, so the caller has to set the table's stops again
  // afterwards.
  auto stops = [&] { SetStops(w, {{0.75, 3.5}, {1.0, 3.5}, {1.5, 3.5}}); };
  auto heading = [&](const std::string& text) {
    stops();
    w.SetUnderline(true);
    TabTo(w, 2, text);
    SpacerLine(w);
  };
  stops();
  // With fewer than three lines left the heading moves to a new page, so that it does not stand
  // there without entries.
  if (w.LinesLeft() >= 3) {
    heading("CONTENTS");
  } else {
    w.NewPage();
    // On a new page nothing else tells which box the list belongs to, so the heading names it
    // unless the subtitle already does.
    heading(newPageEach ? std::string("CONTENTS") : box.BoxDesc + " CONTENTS");
  }
  auto breakIfFewer = [&] {
    if (w.LinesLeft() >= 2) return;
    w.NewPage();
    heading(newPageEach ? std::string("CONTENTS - Continued") : box.BoxDesc + " CONTENTS - Continued");
  };
  // Needs a name of its own: the entries of the list point into this row, and a temporary would be
  // gone while they are printed.
  const TBoxContentsRow row = ContentsRowOf(run, box);
  // Here the key is the name alone, so two "Invoices" folders of different periods print as one
  // line, while the box contents report lists both.
  for (const TContentsEntry& entry : ContentsList(run, row, false)) {
    breakIfFewer();
    TabTo(w, 2, entry.Folder != nullptr ? entry.Key + " (Contains)" : entry.Key);
    w.NewLine();
    if (entry.Folder == nullptr) continue;
    for (const TBoxFolderLabel& label : entry.Folder->Labels) {
      breakIfFewer();
      TabTo(w, 3, label.Name);
      w.NewLine();
    }
  }
  w.NewLine();
}

void PrintBoxDestroyBody(TReportWriter& w, const TReportRun& run) {
  const bool newPage = run.Generator.NewPageEach;
  const auto& boxes = run.Selection.Boxes;
  const TApplicationState& state = run.Context.State;
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    // The selection holds the box records themselves for this report, so no box is loaded by its
    // ID here.
    const TStorageBoxRecClass& box = *boxes[i];
    if (w.LinesLeft() < 4) w.NewPage();
    // Each text keeps to its column: a long name would print over the next.
    auto cell = [&](std::string_view text) { w.PrintTab(w.FitTab(text)); };
    if (!newPage) {
      cell(box.BoxNum);
      cell(box.BoxDesc);
    }
    cell(LocationText(run, box.LocationID));
    cell(ReportDate(state, box.CreateDate));
    cell(ReportDate(state, box.ShreadDate));
    w.NewLine();
    if (run.Selection.PrintContents) {
      PrintBoxDestroyContents(w, run, box, newPage);
      // The contents list left its own stops behind; the next box's cells need those of the table.
      SetBoxDestroyColumnTabs(w, newPage);
    }
    // StepBetweenItems is not used because the boxes are rows of one table, with no empty line
    // between them outside new-page mode.
    if (i + 1 < boxes.size() && newPage) {
      run.Generator.SubTitle = boxes[i + 1]->GetDisplayName();
      w.NewPage();
    }
  }
}

// --- box location

void PrintLocationBoxes(TReportWriter& w, const TReportRun& run, const TBoxLocationRecClass& location) {
  const bool newPage = run.Generator.NewPageEach;
  // At the foot of a page the list moves on at once and repeats the location's name above its
  // boxes.
  if (w.LinesLeft() < 3) {
    w.NewPage();
    PrintContinued(w, location.LocationDesc());
  }
  auto breakIfFewer = [&] {
    if (w.LinesLeft() >= 2) return;
    w.NewPage();
    if (!newPage) PrintContinued(w, location.LocationDesc());
  };
  // Only the ID of each list row is used; number and description are read from the box itself
  // below.
  const std::vector<TListRow> rows =
      FillStorageBoxList(run.Context, TBoxListTarget::ListBox, location.LocationID(), false);
  if (rows.empty()) {
    breakIfFewer();
    TabTo(w, 2, "<None>");
    w.NewLine();
    return;
  }
  // One record serves for all rows; its BoxID must be set before each LoadRow.
  TStorageBoxRecClass box(run.Context);
  for (const TListRow& row : rows) {
    breakIfFewer();
    // The row alone: the report shows only the number and description.
    box.BoxID = row.ID;
    box.LoadRow();
    TabTo(w, 2, box.BoxNum);
    TabTo(w, 3, box.BoxDesc);
    w.NewLine();
  }
}

void PrintBoxLocationBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  TBoxLocationRecClass location(run.Context);
  // Shared by the current and the next location; the ID has to be set before Load.
  const auto load = [&](TBoxLocationRecClass& into, std::size_t i) {
    into.SetLocationID(s.IDs[i]);
    into.Load();
    return into.LocationDesc();
  };
  PrintEachItem(
      w, run, s.IDs.size(), [&](std::size_t i) { return load(location, i); },
      [&] { PrintLocationBoxes(w, run, location); },
      [&](std::size_t i) {
        // A record of its own, so that reading the next name leaves the current location
        // untouched.
        TBoxLocationRecClass nextLocation(run.Context);
        return load(nextLocation, i);
      });
}

// --- check-out/in history

void PrintHistoryContinued(TReportWriter& w, const std::string& name) {
  w.SetBold(true);
  TabTo(w, 1, name + " - Continued");
  w.NewLine();
  SpacerLine(w);
}

// Prints one block for each audit: a line with the dates and names, then the comment beside its
// caption. The box's name stands above the blocks unless the page's subtitle shows it.
void PrintBoxHistoryBox(TReportWriter& w, const TReportRun& run, const TStorageBoxRecClass& box) {
  const bool newPage = run.Generator.NewPageEach;
  const TApplicationState& state = run.Context.State;
  const std::string name = box.GetDisplayName();
  if (w.LinesLeft() < 4) w.NewPage();
  if (!newPage) {
    w.SetBold(true);
    TabTo(w, 1, name);
    w.NewLine();
    w.SetBold(false);
  }
  // Runs from the last audit to the first: three audits print as 2, 1, 0. Without audits i starts
  // at -1 and nothing follows the name.
  for (std::int32_t i = box.GetAuditCount() - 1; i >= 0; --i) {
    const TStorageBoxAuditRecClass& audit = *box.GetAudit(i);
    // Four lines keep an audit's date line together with the start of its comment.
    if (w.LinesLeft() < 4) {
      w.NewPage();
      if (!newPage) PrintHistoryContinued(w, name);
    }
    TabTo(w, 2, ReportDate(state, audit.CheckOutDate));
    TabTo(w, 4, audit.CheckedOutTo);
    TabTo(w, 5, audit.CheckedOutBy);
    // No check-in date means the box is still out, and the last two columns stay blank.
    if (audit.CheckInDate > 0) {
      TabTo(w, 6, ReportDate(state, audit.CheckInDate));
      TabTo(w, 7, audit.CheckedInBy);
    }
    w.NewLine();
    // No new line follows, so the comment's first line starts at 2.05 on the same line as this
    // caption.
    TabTo(w, 3, "Comments: ");
    auto commentSection = [&] { w.SetSection(2.05, 7.5, w.SectionTop(), w.SectionBottom()); };
    commentSection();
    if (audit.Comments.empty()) {
      w.SetXPos(2.05);
      w.PrintLn("<None>");
    } else {
      // The wrap width is that of the section, 7.5 less 2.05, which is 5.45.
      const std::vector<std::string> lines = w.WrapText(audit.Comments, 7.5 - 2.05);
      for (std::size_t line = 0; line < lines.size(); ++line) {
        w.SetXPos(2.05);
        w.PrintLn(lines[line]);
        // Breaks only when another comment line follows, so that no continued heading is printed
        // with nothing below it.
        if (line + 1 < lines.size() && w.LinesLeft() < 2) {
          w.NewPage();
          if (!newPage) PrintHistoryContinued(w, name);
          commentSection();
        }
      }
    }
    // An empty line in size 3 makes a narrow gap between audits; the size then returns to 11 for
    // the next one.
    SetReportFontSize(w, 3);
    w.NewLine();
    SetReportFontSize(w, 11);
  }
}

// Has its own loop instead of PrintEachItem because a box without audits may be left out, and then
// neither a page nor an empty line may be spent on it.
void PrintBoxHistoryBody(TReportWriter& w, const TReportRun& run) {
  const TReportSelection& s = run.Selection;
  const bool newPage = run.Generator.NewPageEach;
  TStorageBoxRecClass box(run.Context);
  bool printed = false;
  for (std::size_t i = 0; i < s.IDs.size(); ++i) {
    box.BoxID = s.IDs[i];
    box.Load();
    if (!newPage && w.LinesLeft() < 4) w.NewPage();
    // IncludeAllBoxes also prints boxes that were never checked out, with their name alone.
    if (s.IncludeAllBoxes || box.GetAuditCount() > 0) {
      PrintBoxHistoryBox(w, run, box);
      printed = true;
    }
    if (i + 1 >= s.IDs.size()) continue;
    bool nextPrints = s.IncludeAllBoxes || box.GetAuditCount() > 0;
    if (newPage) {
      // The next box is read ahead into a separate record, both for its name and to learn whether
      // it will print. If A and C have audits and B has none, nothing happens after A; after B the
      // subtitle becomes C's name and the page is turned.
      TStorageBoxRecClass next(run.Context);
      next.BoxID = s.IDs[i + 1];
      next.Load();
      run.Generator.SubTitle = next.GetDisplayName();
      nextPrints = s.IncludeAllBoxes || next.GetAuditCount() > 0;
    }
    // Needs a box already printed, so that skipped boxes at the beginning do not leave an empty
    // page or line before the first one.
    if (printed && nextPrints) {
      if (newPage) {
        w.NewPage();
      } else {
        w.NewLine();
      }
    }
  }
}

}  // namespace

void PrintBoxContentsHeaderRoutine(TReportWriter& w, const TReportRun& run) {
  PrintReportFrame(w, run.Generator.NewPageEach, run.Generator.SubTitle);
  // The single stop serves the item titles, which PrintItemTitle puts at stop 1; the box blocks
  // set their own.
  SetStops(w, {{0.5, 2.5}});
}

void PrintBoxLocationHeaderRoutine(TReportWriter& w, const TReportRun& run) {
  // The second list pairs a stop's number with its heading. PrintLocationBoxes prints to the same
  // stops 2 and 3, so the positions have to be changed here for both.
  PrintHeadedColumns(w, run.Generator.NewPageEach, run.Generator.SubTitle, {{0.75, 2.5}, {1.0, 1}, {2.25, 2.5}},
                     {{2, "Box #"}, {3, "Box Name"}});
}

void PrintBoxHistoryHeaderRoutine(TReportWriter& w, const TReportRun& run) {
  // Stop 3 has no heading because it carries the "Comments: " caption of each audit. The other
  // numbers are those PrintBoxHistoryBox uses for its values.
  PrintHeadedColumns(w, run.Generator.NewPageEach, run.Generator.SubTitle,
                     {{0.75, 2.25}, {1.0, 0.85}, {1.25, 0.85}, {1.95, 1.35}, {3.35, 1.35}, {4.75, 0.85}, {5.65, 1.35}},
                     {{2, "Date Out"}, {4, "Checked Out To"}, {5, "Recorded By"}, {6, "Date In"}, {7, "Recorded By"}});
}

namespace {

// The destruction report's items are the boxes of its date range.
void FirstBoxSubtitle(const TReportRun& run) {
  // Outside new-page mode the subtitle is left alone. With no box in the range it becomes empty,
  // as front() must not be called on an empty vector.
  if (!run.Generator.NewPageEach) return;
  const auto& boxes = run.Selection.Boxes;
  run.Generator.SubTitle = boxes.empty() ? std::string() : boxes.front()->GetDisplayName();
}

}  // namespace

// Each entry gives the header routine, then the body. The destruction report adds a third routine
// for its first subtitle, because its boxes come from Selection.Boxes and not from the list of
// IDs.
const TRecordRoutines BoxContentsReport = {PrintBoxContentsHeaderRoutine, PrintBoxContentsBody};
const TRecordRoutines BoxDestroyReport = {PrintBoxDestroyHeader, PrintBoxDestroyBody, FirstBoxSubtitle};
const TRecordRoutines BoxLocationReport = {PrintBoxLocationHeaderRoutine, PrintBoxLocationBody};
const TRecordRoutines BoxHistoryReport = {PrintBoxHistoryHeaderRoutine, PrintBoxHistoryBody};

}  // namespace cartavelo
