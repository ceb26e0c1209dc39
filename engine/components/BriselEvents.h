// The events through which long engine operations report to the
// application: a table or query's maintenance and transfers, a database's
// backup and restore. The sender is always the component that started the
// operation; an empty handler is "not assigned", and the component then
// asks the engine for no reports at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dataset/Classes.h"

namespace brisel {

using TProgressEvent = std::function<void(TObject* sender, std::uint16_t percentDone)>;
// step names the part of the work that percentDone (0 to 100) counts.
using TSteppedProgressEvent = std::function<void(TObject* sender, std::string_view step, std::uint16_t percentDone)>;
using TLogEvent = std::function<void(TObject* sender, std::string_view logMessage)>;

}  // namespace brisel
