/*
 * Keeps the command table and runs a command's body either on the calling thread or, for Worker
 * commands called from the window thread, on the pool. Both routes go through the same error
 * translation, so callers see the same rejection texts whichever thread ran the body. A
 * thread-local flag, set by a scope object, tells the routes apart.
 */
#include "host/core/dispatcher.h"

#include <future>
#include <stdexcept>

namespace kestrova::host {
namespace {

// Runs a body and turns every failure into the rejection text.
Json runBody(const Command& command, const Json& args) {
  try {
    return command.handler(args);
  } catch (const CommandError&) {
    // This handler must come first: CommandError is itself a std::exception and would otherwise
    // gain the prefix.
    throw;
  } catch (const std::exception& error) {
    throw CommandError(std::string(kBackgroundTaskFailedPrefix) + error.what());
  } catch (...) {
    throw CommandError(std::string(kBackgroundTaskFailedPrefix) + "unknown failure");
  }
}

thread_local bool onWindowThread = false;

}  // namespace

// The earlier value is kept so that leaving a nested scope does not unmark the thread.
WindowThreadScope::WindowThreadScope() : previous_(onWindowThread) {
  onWindowThread = true;
}
WindowThreadScope::~WindowThreadScope() {
  onWindowThread = previous_;
}
bool WindowThreadScope::active() {
  return onWindowThread;
}

Dispatcher::Dispatcher() : pool_(std::make_unique<WorkerPool>()) {}
Dispatcher::Dispatcher(std::unique_ptr<WorkerPool> pool) : pool_(std::move(pool)) {}
Dispatcher::~Dispatcher() = default;

void Dispatcher::add(Command command) {
  // Copied before the command is moved from, as both the key and the error text need it.
  const std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::logic_error("command registered twice: " + name);
  }
}

// A duplicate part-way through throws and leaves the commands before it registered.
void Dispatcher::add(std::vector<Command> commands) {
  for (auto& command : commands)
    add(std::move(command));
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> result;
  for (const auto& [name, command] : commands_)
    result.push_back(name);
  return result;
}

Json Dispatcher::dispatch(const std::string& name, const Json& args) {
  const auto found = commands_.find(name);
  if (found == commands_.end())
    throw CommandError("Command " + name + " not found");
  const Command& command = found->second;
  if (command.execution == Execution::Inline || !WindowThreadScope::active()) {
    return runBody(command, args);
  }

  std::promise<Json> promise;
  auto future = promise.get_future();
  try {
    // The task borrows command, args and promise by reference, so this frame must not be left
    // before the result is set.
    pool_->submit([&command, &args, &promise] {
      try {
        promise.set_value(runBody(command, args));
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
  } catch (const WorkerStartError& error) {
    // The pool did not keep the task: nothing refers to this frame once it is left.
    throw CommandError(std::string(kBackgroundTaskFailedPrefix) + error.what());
  }
  // Blocks until the body is done, and rethrows here the exception stored by the worker.
  return future.get();
}

}  // namespace kestrova::host
