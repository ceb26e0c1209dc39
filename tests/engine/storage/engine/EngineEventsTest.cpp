/*
 * Checks the points where the data engine hands control to code installed from outside: custom
 * functions, triggers, record errors and the server points. A test installs lambdas on the
 * fixture's engine, calls the engine and checks the arguments that arrive, the answer that comes
 * back and the state left behind. Triggers, record errors and server procedures run with the
 * session unrestricted, and the flag must return to its earlier value even when the handler
 * throws. For the server points one helper installs the handlers and calls them, so the same
 * sequence runs inside and outside server mode.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/storage/engine/DataEngine.h"
#include "engine/storage/session/DataSession.h"

using namespace brisel;

namespace {

TCustomFunction Declaration(std::string name, std::uint8_t paramCount = 0) {
  TCustomFunction f;
  f.Name = std::move(name);
  f.ParamCount = paramCount;
  return f;
}

class EngineEvents : public ::testing::Test {
 protected:
  TDataEngine Engine;
  // Engine has to be declared before this reference, because its initializer calls the engine and
  // members are initialized in the order of declaration.
  TDataSession& Session = Engine.CreateSession();
  // The two images hold different bytes, 1 and 2, so a test can tell them apart by content as well
  // as by address.
  std::vector<std::uint8_t> NewRecord = std::vector<std::uint8_t>(16, 1);
  std::vector<std::uint8_t> OldRecord = std::vector<std::uint8_t>(16, 2);
};

}  // namespace

// --- custom functions

TEST_F(EngineEvents, FunctionListIsLoadedAtActivationAndDroppedAtDeactivation) {
  // Counts the loads. Of the three Activate calls below, the first and the second follow an
  // inactive state and load the list; the third finds the engine active, so the count stops at 2.
  int calls = 0;
  Engine.SetFunctionListHandler([&](std::vector<TCustomFunction>& list, std::size_t capacity) {
    ++calls;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(capacity, 1023u);
    list.push_back(Declaration("DaysToDestroy", 1));
    list.push_back(Declaration("BoxLabel", 2));
    // Equals the first name but for its case. The engine keeps both entries, which is why the size
    // below is 4 and not 3; the different parameter counts show which one a lookup returns.
    list.push_back(Declaration("DAYSTODESTROY", 3));
    list.push_back(Declaration("Größe", 1));
  });
  EXPECT_TRUE(Engine.CustomFunctions().empty());
  Engine.Activate("x.lck");
  Engine.Deactivate();
  Engine.Activate("x.lck");
  Engine.Activate("x.lck");
  EXPECT_EQ(calls, 2) << "activating an active engine changes nothing";
  ASSERT_EQ(Engine.CustomFunctions().size(), 4u) << "each activation loads the list afresh";

  const TCustomFunction* f = Engine.FindCustomFunction("daystodestroy");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ParamCount, 1) << "the first of two equal names wins";
  // Comparing addresses shows that a lookup returns a pointer into the engine's own list, so a
  // caller must not keep it past Deactivate, which empties that list.
  EXPECT_EQ(Engine.FindCustomFunction("BOXLABEL"), &Engine.CustomFunctions()[1]);
  // A name that lacks its last letter must not match, so the whole name is compared and not just a
  // prefix.
  EXPECT_EQ(Engine.FindCustomFunction("BoxLabe"), nullptr);
  EXPECT_EQ(Engine.FindCustomFunction("GRÖßE"), &Engine.CustomFunctions()[3]) << "non-ASCII names ignore case too";

  Engine.Deactivate();
  EXPECT_TRUE(Engine.CustomFunctions().empty());
  EXPECT_EQ(Engine.FindCustomFunction("BoxLabel"), nullptr) << "no declaration outlives deactivation";
}

TEST_F(EngineEvents, FunctionDeclarationsAreKeptInBounds) {
  Engine.SetFunctionListHandler([](std::vector<TCustomFunction>& list, std::size_t) {
    // Both the name length and the parameter count are over their limits: 200 characters are cut
    // to 128 and 200 parameters to 64. The entry is shortened, not dropped.
    TCustomFunction wide = Declaration(std::string(200, 'F'), 200);
    wide.ParamTypes.fill({7, 1});
    list.push_back(wide);
    // Together with the wide entry the handler offers 1101 declarations. The first 1023 stay in
    // order, so index 0 is the wide one, index 1 is Fn0 and the last index, 1022, is Fn1021.
    for (int i = 0; i < 1100; ++i) list.push_back(Declaration("Fn" + std::to_string(i)));
  });
  Engine.Activate("x.lck");
  const auto& functions = Engine.CustomFunctions();
  ASSERT_EQ(functions.size(), 1023u);
  EXPECT_EQ(functions[0].Name, std::string(128, 'F'));
  EXPECT_EQ(functions[0].ParamCount, 64);
  EXPECT_EQ(functions[0].ParamTypes[63].DataType, 7);
  EXPECT_EQ(functions[1022].Name, "Fn1021");
}

TEST_F(EngineEvents, CustomFunctionCall) {
  const std::uint8_t defs[3] = {1, 2, 3}, values[2] = {4, 5};
  const TCustomFunctionCall call{"BOXLABEL", 1, defs, values, 9};
  // Without a handler the call answers with an empty optional and raises nothing.
  EXPECT_FALSE(Engine.CallCustomFunction(call).has_value());

  Engine.SetCustomFunctionHandler([&](const TCustomFunctionCall& c) -> std::optional<std::vector<std::uint8_t>> {
    EXPECT_EQ(c.FunctionName, "BOXLABEL");
    EXPECT_EQ(c.ParamCount, 1);
    // The same address must arrive, so the arguments are passed on as a view of the caller's
    // array. That array has to live until the call returns.
    EXPECT_EQ(c.ParamDefs.data(), defs);
    EXPECT_EQ(c.ParamValues.size(), 2u);
    EXPECT_EQ(c.ResultType, 9);
    return std::vector<std::uint8_t>{0xAB};
  });
  EXPECT_EQ(Engine.CallCustomFunction(call), (std::vector<std::uint8_t>{0xAB}));

  // A handler that declines looks to the caller just like a missing handler.
  Engine.SetCustomFunctionHandler([](const TCustomFunctionCall&) { return std::nullopt; });
  EXPECT_FALSE(Engine.CallCustomFunction(call).has_value());
}

// --- triggers and record errors

TEST_F(EngineEvents, TriggerRunsUnrestrictedWithItsArguments) {
  // With no handler installed this must simply return.
  Engine.DoTrigger(TTriggerKind::BeforeInsert, Session, nullptr, nullptr, -1, NewRecord, OldRecord);

  int calls = 0;
  Engine.SetTriggerHandler([&](TTriggerKind kind, TDataSession& s, TDataDirectory*, TDataCursor*, std::int32_t number,
                               std::span<std::uint8_t> newRecord, std::span<std::uint8_t> oldRecord) {
    ++calls;
    EXPECT_EQ(kind, TTriggerKind::AfterUpdate);
    EXPECT_EQ(&s, &Session);
    EXPECT_TRUE(s.IsUnrestricted());
    EXPECT_EQ(number, 17);
    EXPECT_EQ(newRecord.data(), NewRecord.data());
    EXPECT_EQ(oldRecord.data(), OldRecord.data());
    // The span covers the fixture's own vector, so the 9 written here is what the check after the
    // call finds in NewRecord.
    newRecord[0] = 9;  // a before-trigger may change the new image
  });
  Engine.DoTrigger(TTriggerKind::AfterUpdate, Session, nullptr, nullptr, 17, NewRecord, OldRecord);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(NewRecord[0], 9);
  EXPECT_FALSE(Session.IsUnrestricted());
}

// Runs the failing trigger from both starting states. Starting from false shows that the flag is
// taken back after an exception; starting from true shows that the old value is restored and not
// just set to false.
TEST_F(EngineEvents, UnrestrictedFlagIsPutBackAsItWas) {
  Engine.SetTriggerHandler([](TTriggerKind, TDataSession&, TDataDirectory*, TDataCursor*, std::int32_t,
                              std::span<std::uint8_t>,
                              std::span<std::uint8_t>) { throw std::runtime_error("trigger failed"); });
  EXPECT_THROW(Engine.DoTrigger(TTriggerKind::BeforeDelete, Session, nullptr, nullptr, 3, NewRecord, OldRecord),
               std::runtime_error);
  EXPECT_FALSE(Session.IsUnrestricted());

  Session.SetUnrestricted(true);
  EXPECT_THROW(Engine.DoTrigger(TTriggerKind::BeforeDelete, Session, nullptr, nullptr, 3, NewRecord, OldRecord),
               std::runtime_error);
  EXPECT_TRUE(Session.IsUnrestricted());
}

TEST_F(EngineEvents, RecordErrorAction) {
  const std::runtime_error failure("duplicate");
  // Fail is the answer when no handler is there to choose another.
  EXPECT_EQ(Engine.DoRecordError(TRecordOperation::Insert, Session, nullptr, nullptr, -1, NewRecord, failure),
            TRecordErrorAction::Fail);

  Engine.SetRecordErrorHandler([&](TRecordOperation operation, TDataSession& s, TDataDirectory*, TDataCursor*,
                                   std::int32_t number, std::span<std::uint8_t>, const std::exception& error,
                                   TRecordErrorAction& action) {
    // The action arrives already set to Fail, so a handler that leaves it alone lets the operation
    // fail.
    EXPECT_EQ(action, TRecordErrorAction::Fail);
    EXPECT_EQ(operation, TRecordOperation::Delete);
    EXPECT_EQ(number, 12);
    // The handler gets the caller's exception object itself and not a sliced copy, so its dynamic
    // type is still there to examine.
    EXPECT_EQ(&error, &failure);
    EXPECT_TRUE(s.IsUnrestricted());
    action = TRecordErrorAction::Retry;
  });
  EXPECT_EQ(Engine.DoRecordError(TRecordOperation::Delete, Session, nullptr, nullptr, 12, NewRecord, failure),
            TRecordErrorAction::Retry);
  EXPECT_FALSE(Session.IsUnrestricted());
}

// --- server life-cycle points

namespace {

// Installs a handler for every server point, each counting its calls.
struct TServerHandlers {
  int Calls = 0;
  // Kept for comparing addresses only and not to be dereferenced, since the record it points to
  // may be gone once the handler has returned.
  const TLogRecord* LogSeen = nullptr;

  // The lambdas hold this, so the object must neither move nor die while the engine can still call
  // a server point.
  void Install(TDataEngine& e) {
    e.SetServerStartHandler([this] { ++Calls; });
    e.SetServerStopHandler([this] { ++Calls; });
    e.SetServerLogEventHandler([this](const TLogRecord& r) {
      ++Calls;
      LogSeen = &r;
    });
    // The comma expression counts the call first and then yields 42 as the answer.
    e.SetServerLogCountHandler([this] { return ++Calls, 42; });
    e.SetServerLogRecordHandler([this](std::int32_t n, TLogRecord& r) {
      ++Calls;
      // Writes the first byte only, so CallAll can see that the engine had cleared the rest of the
      // record.
      r[0] = static_cast<std::uint8_t>(n);
    });
    e.SetServerConnectHandler([this](bool, std::string_view) { return ++Calls, TServerUserData{77}; });
    e.SetServerReconnectHandler([this](bool, std::string_view, TServerUserData) { ++Calls; });
    e.SetServerLoginHandler([this](std::string_view, TServerUserData) { ++Calls; });
    e.SetServerLogoutHandler([this](TServerUserData) { ++Calls; });
    e.SetServerDisconnectHandler([this](TServerUserData, std::string_view) { ++Calls; });
    e.SetServerScheduledEventHandler([this](std::string_view, bool& completed) {
      ++Calls;
      completed = true;
    });
    e.SetServerProcedureHandler(
        [this](TDataSession& s, std::string_view, const TServerProcedureParams&, TServerProcedureResult& result) {
          ++Calls;
          EXPECT_TRUE(s.IsUnrestricted());
          result.Descs.resize(1);
          result.Data = {5};
        });
  }

  // What the server points answered.
  struct TOutcome {
    // The starting values of -1 differ from the expected answers, 0 outside server mode and 42 or
    // 77 inside it, so an answer that was not delivered would show.
    std::int32_t LogCount = -1;
    TServerUserData User = -1;
    bool Completed = false;
    TServerProcedureResult Result;
  };

  // Calls every point once.
  TOutcome CallAll(const TDataEngine& e, TDataSession& session) {
    TOutcome out;
    TLogRecord log{};
    TLogRecord filled;
    // Filled with a nonzero byte so that the clearing can be seen: outside server mode the whole
    // record must turn to 0, inside it byte 0 then becomes 3.
    filled.fill(0xEE);
    e.DoServerStart();
    e.DoServerStop();
    e.DoServerLogEvent(log);
    // DoServerStart has already been counted if handlers run at all, so Calls tells here which
    // mode the engine is in.
    if (Calls > 0) {
      EXPECT_NE(LogSeen, &log) << "the handler gets a copy";
    }
    out.LogCount = e.DoServerLogCount();
    e.DoServerLogRecord(3, filled);
    EXPECT_EQ(filled[0], Calls > 0 ? 3 : 0);
    for (std::size_t i = 1; i < filled.size(); ++i) EXPECT_EQ(filled[i], 0) << "record is zero-filled first";
    out.User = e.DoServerConnect(true, "10.0.0.5");
    e.DoServerReconnect(true, "10.0.0.5", out.User);
    e.DoServerLogin("Admin", out.User);
    e.DoServerLogout(out.User);
    e.DoServerDisconnect(out.User, "10.0.0.5");
    e.DoServerScheduledEvent("Nightly", out.Completed);
    // Stale content for the engine to clear. Nine descriptors and three bytes must shrink to
    // nothing outside server mode, and to the handler's one descriptor and single byte 5 inside
    // it.
    out.Result.Descs.resize(9);
    out.Result.Data = {1, 2, 3};
    e.DoServerProcedure(session, "Purge", {}, out.Result);
    return out;
  }
};

}  // namespace

TEST_F(EngineEvents, ServerPointsDoNothingOutsideServerMode) {
  TServerHandlers handlers;
  handlers.Install(Engine);
  const auto out = handlers.CallAll(Engine, Session);
  EXPECT_EQ(handlers.Calls, 0);
  EXPECT_EQ(out.LogCount, 0);
  EXPECT_EQ(out.User, 0);
  EXPECT_FALSE(out.Completed);
  EXPECT_EQ(out.Result.Descs.size(), 0u) << "procedure results are cleared also outside server mode";
  EXPECT_TRUE(out.Result.Data.empty());
}

TEST_F(EngineEvents, ServerPointsCallTheirHandlersInServerMode) {
  Engine.SetServerMode(true);
  TServerHandlers handlers;
  handlers.Install(Engine);
  const auto out = handlers.CallAll(Engine, Session);
  // CallAll visits twelve points once and each handler adds one, so a point that was skipped or
  // called twice would change the sum.
  EXPECT_EQ(handlers.Calls, 12);
  EXPECT_EQ(out.LogCount, 42);
  EXPECT_EQ(out.User, 77);
  EXPECT_TRUE(out.Completed);
  EXPECT_EQ(out.Result.Descs.size(), 1u);
  EXPECT_EQ(out.Result.Data, (std::vector<std::uint8_t>{5}));
  EXPECT_FALSE(Session.IsUnrestricted());
}

TEST_F(EngineEvents, ServerPointsWithoutHandlersInServerMode) {
  Engine.SetServerMode(true);
  // A plain array-like record starts with no defined content, so it is filled with 1 before the
  // engine is asked to clear it.
  TLogRecord record;
  record.fill(1);
  Engine.DoServerLogRecord(1, record);
  EXPECT_EQ(record, TLogRecord{});
  EXPECT_EQ(Engine.DoServerLogCount(), 0);
  EXPECT_EQ(Engine.DoServerConnect(false, "host"), 0);
  TServerProcedureResult result;
  result.Descs.resize(4);
  Engine.DoServerProcedure(Session, "Purge", {}, result);
  EXPECT_EQ(result.Descs.size(), 0u);
  EXPECT_FALSE(Session.IsUnrestricted());
}

// Same two starting states as in the trigger test, here for a server procedure that throws.
TEST_F(EngineEvents, ServerProcedureKeepsAnUnrestrictedSessionUnrestricted) {
  Engine.SetServerMode(true);
  Engine.SetServerProcedureHandler([](TDataSession&, std::string_view, const TServerProcedureParams&,
                                      TServerProcedureResult&) { throw std::runtime_error("procedure failed"); });
  TServerProcedureResult result;
  EXPECT_THROW(Engine.DoServerProcedure(Session, "Purge", {}, result), std::runtime_error);
  EXPECT_FALSE(Session.IsUnrestricted());
  Session.SetUnrestricted(true);
  EXPECT_THROW(Engine.DoServerProcedure(Session, "Purge", {}, result), std::runtime_error);
  EXPECT_TRUE(Session.IsUnrestricted());
}
