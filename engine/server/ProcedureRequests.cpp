// A server procedure run for a logged-in session: the application's code
// behind the engine's procedure event, with the client's parameters in and
// its results out, and the procedure's progress sent to the client as it
// goes.
#include "engine/lib/EngineError.h"
#include "engine/server/DataRequests.h"
#include "engine/storage/session/DataSession.h"
#include "engine/wire/CallbackMessages.h"
#include "engine/wire/DefinitionBlocks.h"
#include "engine/wire/ProtocolCodes.h"
#include "engine/wire/SessionMessages.h"

namespace brisel {

namespace {

// "The procedure '%s' does not exist on the database server at '%s'": also
// for a procedure the user may not run, which so stays unseen.
constexpr std::uint16_t ProcedureNotFound = 11300;

// The session's progress handler belongs to this request only.
struct TProgressScope {
  TDataSession& Session;
  ~TProgressScope() { Session.SetOnProcedureProgress({}); }
};

}  // namespace

void TDataRequests::RunProcedure() {
  const auto request = ReadMessage<TProcedureRequest>(In);
  const std::string& name = request.ProcedureName;
  if (!Connection.Server.Config().IsProcedureAllowed(Session.UserName, name))
    Connection.Refuse(ProcedureNotFound, {.ProcedureName = name});
  const TParamBlock& params = request.Params;
  TDataSession& session = Session.EngineSession();
  const TProgressScope scope{session};
  // The client's answer is its abort flag; without one (the connection
  // ended, the wait ran out) the procedure is told to stop.
  session.SetOnProcedureProgress([this](std::string_view status, std::uint16_t percent, bool& abort) {
    std::optional<TFieldReader> answer = Connection.ServerCallback(
        TProcedureProgressCallback{.Status = std::string(status), .Percent = percent, .Abort = abort}, true);
    abort = answer ? ReadMessage<TFlagAnswer>(*answer).Flag : true;
  });
  TServerProcedureResult result;
  session.CallServerProcedure(name, {params.Descs, params.Data}, result);
  TProcedureReply{.Results = {std::move(result.Descs), std::move(result.Data)}}.Write(Out);
}

}  // namespace brisel
