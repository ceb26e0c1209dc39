// Shared pieces of the dataset tests: a memory dataset of people filled with
// a few rows, and an event log that records the dataset's Before/After events
// and what a data link hears, in one sequence.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "tests/platform/dataset/MemoryDataSet.h"

namespace brisel::testing_support {

// The columns ID (integer, required) and Name (string of 20).
inline std::vector<TMemoryColumn> PeopleColumns() {
  return {{"ID", TFieldType::ftInteger, 0, true}, {"Name", TFieldType::ftString, 20, false}};
}

// Appends one row per name, with IDs 1, 2, 3, ...
inline void AppendPeople(TDataSet& dataSet, const std::vector<std::string>& names) {
  int id = dataSet.RecordCount();
  for (const std::string& name : names) {
    dataSet.Append();
    dataSet.FieldByName("ID")->SetAsInteger(++id);
    dataSet.FieldByName("Name")->SetAsString(name);
    dataSet.Post();
  }
}

// The Name column of every row, walking from the first record; the dataset
// is left after its last record.
inline std::vector<std::string> Names(TDataSet& dataSet) {
  std::vector<std::string> names;
  dataSet.First();
  while (!dataSet.Eof()) {
    names.push_back(dataSet.FieldByName("Name")->AsString());
    dataSet.Next();
  }
  return names;
}

inline std::string EventName(TDataEvent event) {
  switch (event) {
    case TDataEvent::deFieldChange: return "deFieldChange";
    case TDataEvent::deRecordChange: return "deRecordChange";
    case TDataEvent::deDataSetChange: return "deDataSetChange";
    case TDataEvent::deDataSetScroll: return "deDataSetScroll";
    case TDataEvent::deLayoutChange: return "deLayoutChange";
    case TDataEvent::deUpdateRecord: return "deUpdateRecord";
    case TDataEvent::deUpdateState: return "deUpdateState";
    case TDataEvent::deCheckBrowseMode: return "deCheckBrowseMode";
    case TDataEvent::dePropertyChange: return "dePropertyChange";
    default: return "de" + std::to_string(static_cast<int>(event));
  }
}

// One log for a dataset's events and a data link's notifications.
class TEventLog : public TDataLink {
 public:
  std::vector<std::string> Entries;

  // Records every Before/After event, OnNewRecord and OnCalcFields-free
  // events of dataSet, and links to source (whose dataset is dataSet).
  void Watch(TDataSet& dataSet, TDataSource& source) {
    auto note = [this](const char* name) { return [this, name](TDataSet*) { Entries.push_back(name); }; };
    dataSet.BeforeOpen = note("BeforeOpen");
    dataSet.AfterOpen = note("AfterOpen");
    dataSet.BeforeClose = note("BeforeClose");
    dataSet.AfterClose = note("AfterClose");
    dataSet.BeforeInsert = note("BeforeInsert");
    dataSet.AfterInsert = note("AfterInsert");
    dataSet.BeforeEdit = note("BeforeEdit");
    dataSet.AfterEdit = note("AfterEdit");
    dataSet.BeforePost = note("BeforePost");
    dataSet.AfterPost = note("AfterPost");
    dataSet.BeforeCancel = note("BeforeCancel");
    dataSet.AfterCancel = note("AfterCancel");
    dataSet.BeforeDelete = note("BeforeDelete");
    dataSet.AfterDelete = note("AfterDelete");
    dataSet.BeforeScroll = note("BeforeScroll");
    dataSet.AfterScroll = note("AfterScroll");
    dataSet.OnNewRecord = note("OnNewRecord");
    SetDataSource(&source);
  }

  // The entries since the last call.
  std::vector<std::string> Take() {
    std::vector<std::string> taken;
    taken.swap(Entries);
    return taken;
  }

 protected:
  void DataEvent(TDataEvent event, std::intptr_t info) override {
    // A link hears deUpdateState even while inactive; the rest only while
    // active, as the base forwards them.
    if (event == TDataEvent::deUpdateState || Active()) Entries.push_back(EventName(event));
    TDataLink::DataEvent(event, info);
  }
};

}  // namespace brisel::testing_support
