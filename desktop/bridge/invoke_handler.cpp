/*
 * Routes a granted call to its declared command body and turns the body's CommandResult into a
 * shell response through to_response. Main-thread bodies run inline on a stack Invocation. Worker
 * and deferred bodies run as a job on a thread from the Workers held in the application's managed
 * state, and the job and body share one heap Invocation. A missing Workers, a failed thread start
 * and an exception thrown by a body are each answered as errors.
 */
#include "bridge/invoke_handler.h"

#include <exception>

#include "bridge/workers.h"

namespace vemora {

shell::Response to_response(CommandResult result) {
  // The body's error text is passed on unchanged, with no prefix added.
  if (!result) return shell::Response::failure(std::move(result.error()));
  switch (result->kind) {
    case Answer::Kind::Null: return shell::Response::json("null");
    case Answer::Kind::Raw: return shell::Response::raw(std::move(result->bytes));
    // dump can throw, and the failure then becomes an error answer instead of leaving this
    // function.
    case Answer::Kind::Json: try { return shell::Response::json(result->json.dump());
      } catch (const std::exception& e) {
        return shell::Response::failure(std::string("the answer could not be written as JSON: ") + e.what());
      }
  }
  // Reached only by a kind value outside the three cases above.
  return shell::Response::json("null");
}

bool invoke_handler(const CommandRegistry& registry, shell::Application& app, shell::Call& call,
                    shell::Responder responder) {
  const CommandDeclaration* entry = registry.find(call.name);
  // The call is moved only after a match, so on false the shell still holds it intact for its own
  // refusal.
  if (!entry) return false;

  if (entry->run != RunOn::MainThread) {
    auto workers = app.state().get<Workers>();
    if (!workers) {
      responder.respond(shell::Response::failure("no worker threads for command `" + call.name + "`"));
      return true;
    }
    // Shared because the job copies it to another thread and a deferred body receives the pointer
    // and may keep it after it returns.
    auto invocation = std::make_shared<Invocation>(app, std::move(call));
    std::function<void()> job;
    if (entry->run == RunOn::Deferred) {
      job = [invocation, body = entry->deferred, responder] {
        try {
          // The responder is copied into the reply, so the body can answer later from any thread.
          body(invocation, [responder](CommandResult result) { responder.respond(to_response(std::move(result))); });
        } catch (const std::exception& e) {
          responder.respond(shell::Response::failure(e.what()));
        }
      };
    } else {
      job = [invocation, body = entry->sync, responder] {
        CommandResult result = [&]() -> CommandResult {
          try {
            return body(*invocation);
          } catch (const std::exception& e) {
            return std::unexpected(std::string(e.what()));
          }
        }();
        responder.respond(to_response(std::move(result)));
      };
    }
    // A thread that cannot be had is an answer too, never a silent drop.
    if (auto started = workers->start(std::move(job)); !started) {
      responder.respond(shell::Response::failure(started.error()));
    }
    return true;
  }

  // On the main thread the Invocation lives on this frame, because the body has finished before
  // the answer is sent.
  Invocation invocation(app, std::move(call));
  CommandResult result = [&]() -> CommandResult {
    try {
      return entry->sync(invocation);
    } catch (const std::exception& e) {
      // Bodies answer errors as values; an escaped exception still gets one answer.
      return std::unexpected(std::string(e.what()));
    }
  }();
  responder.respond(to_response(std::move(result)));
  return true;
}

shell::Dispatcher make_invoke_handler(std::shared_ptr<const CommandRegistry> registry) {
  // The lambda holds the shared registry, so the registry lives as long as the dispatcher.
  return [registry = std::move(registry)](shell::Application& app, shell::Call& call, shell::Responder responder) {
    return invoke_handler(*registry, app, call, std::move(responder));
  };
}

}  // namespace vemora
