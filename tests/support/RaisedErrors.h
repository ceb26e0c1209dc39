// The engine error a call raises, for checks on codes and on the names an
// error carries:
//
//   EXPECT_EQ(EngineErrorCode([&] { file.Open(); }), BRISEL_OSENOENT);
//   const EBriselEngineError error = RaisedEngineError([&] { file.Open(); });
//   EXPECT_EQ(error.TableName, name);
//   EXPECT_EQ(RaisedMessage([&] { table.Open(); }), "Table name is missing");
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/lib/EngineError.h"

namespace brisel::testing_support {

// The code of the engine error body raises; 0 when it raises none. Other
// exceptions pass through.
template <class F>
int EngineErrorCode(F&& body) {
  try {
    body();
  } catch (const EBriselEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

// The engine error body raises; when it raises none, a failure of the test
// and an error of code 0 with no names.
template <class F>
EBriselEngineError RaisedEngineError(F&& body) {
  try {
    body();
  } catch (const EBriselEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "no engine error raised";
  return EBriselEngineError(0, {});
}

// The message of the database error (the engine's among them) body raises,
// or "" when none. Other exceptions pass through.
inline std::string RaisedMessage(const std::function<void()>& body) {
  try {
    body();
  } catch (const EDatabaseError& error) {
    return error.what();
  }
  return "";
}

}  // namespace brisel::testing_support
