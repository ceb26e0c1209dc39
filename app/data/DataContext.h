// What the records data layer works on, handed to every record object and
// data-layer operation when it is made or called: the program's data module,
// the deleted-records module beside it, the application state and the user
// interface's services. The program's start-up builds the one context over
// the modules and services it made; tests build one over their temporary
// database and scripted services.
//
//   TDataContext context = module.Context(&deleted);
//   TStorageBoxRecClass box(context);
//   box.BoxID = id;
//   box.Load();
//   TGridFill boxes = FillStorageBoxGrid(context);
//
// A context only refers: the modules, the state and the services must
// outlive every object it was handed to. Objects keep a copy of it, so a
// context may be a temporary; a record object made before the start-up has
// made the deleted-records module keeps a context without it, and one made
// over modules that end must end with them. Main thread only, as what it
// refers to.
#pragma once

namespace cartavelo {

class TAppDBDataMod;
class TDeletedDataMod;
class TUiServices;
struct TApplicationState;

class TDataContext {
 public:
  TDataContext(TAppDBDataMod& data, TApplicationState& state, TUiServices& ui, TDeletedDataMod* deleted = nullptr)
      : Data(data), State(state), Ui(ui), Deleted(deleted) {}

  TAppDBDataMod& Data;
  TApplicationState& State;
  TUiServices& Ui;
  // None while the start-up has not made it yet: the start-up's own work
  // (the data folder, preferences, default rows) deletes and restores
  // nothing.
  TDeletedDataMod* Deleted;

  // The deleted-records module; raises EDataLayerError when there is none.
  TDeletedDataMod& DeletedModule() const;
};

}  // namespace cartavelo
