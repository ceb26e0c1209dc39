/*
 * Keeps the application's function declarations and forwards calls to its evaluation handler. Load
 * takes the list from one handler, trims it to the limits and stores it; Find then searches that
 * copy, while Call goes straight to the other handler without consulting it.
 */
#include "engine/storage/engine/CustomFunctions.h"

#include <algorithm>

#include "engine/lib/EngineStrings.h"
#include "engine/lib/LocaleText.h"

namespace brisel {
namespace {

// Keeps a declaration within the bounds its readers rely on.
void Bound(TCustomFunction& function) {
  function.Name = CopyLeftChars(function.Name, static_cast<std::int32_t>(MaxCustomFunctionNameLength));
  // A count of 70 becomes 64, which keeps the fill below inside the array; a count of 3 clears
  // entries 3 to 63.
  function.ParamCount = static_cast<std::uint8_t>(std::min<std::size_t>(function.ParamCount, MaxCustomFunctionParams));
  std::fill(function.ParamTypes.begin() + function.ParamCount, function.ParamTypes.end(), TCustomFunctionParam{});
}

}  // namespace

void TCustomFunctions::SetFunctionListHandler(TFunctionListHandler handler) {
  State.Change(OnFunctionList, std::move(handler));
}

void TCustomFunctions::SetCustomFunctionHandler(TCustomFunctionHandler handler) {
  State.Change(OnCustomFunction, std::move(handler));
}

void TCustomFunctions::Load() {
  if (!OnFunctionList) return;
  // Filled locally, so an exception from the handler leaves the stored declarations as they were.
  std::vector<TCustomFunction> list;
  OnFunctionList(list, MaxCustomFunctions);
  if (list.size() > MaxCustomFunctions) list.resize(MaxCustomFunctions);
  std::for_each(list.begin(), list.end(), Bound);
  Functions = std::move(list);
}

const TCustomFunction* TCustomFunctions::Find(std::string_view name) const {
  auto it = std::find_if(Functions.begin(), Functions.end(),
                         [&](const TCustomFunction& f) { return CompareShortText(f.Name, name) == 0; });
  // Points into the stored list, so it must not be kept across Load or Clear.
  return it != Functions.end() ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> TCustomFunctions::Call(const TCustomFunctionCall& call) const {
  if (!OnCustomFunction) return std::nullopt;
  return OnCustomFunction(call);
}

}  // namespace brisel
