// The engine components and types that the data layer's sources name
// unqualified, declared once for all of them. For .cpp files of the data
// layer only: a header including it would spread the names to its users.
#pragma once

#include "engine/components/BriselDatabase.h"
#include "engine/components/BriselQuery.h"
#include "engine/components/BriselSession.h"
#include "engine/components/BriselTable.h"
#include "engine/components/BriselTypes.h"

namespace cartavelo {

using brisel::EBriselEngineError;
using brisel::TBriselDatabase;
using brisel::TBriselQuery;
using brisel::TBriselSession;
using brisel::TBriselTable;
using brisel::TComponent;
using brisel::TDataSet;
using brisel::TDataSetState;
using brisel::TDateTime;
using brisel::TField;
using brisel::TObject;
using brisel::Variant;

}  // namespace cartavelo
