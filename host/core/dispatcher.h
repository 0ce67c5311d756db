// The command table and dispatch by exact name.
//
// Commands are registered once (a duplicate name is a programming error: std::logic_error).
// dispatch() selects the command by its exact name, runs its body where its Execution says, waits
// for it and returns its value or throws CommandError with the rejection text:
//   - an unknown name: "Command " + name + " not found";
//   - a body that threw CommandError: its text unchanged;
//   - a body that threw anything else: "Desktop background task failed: " + its text;
//   - a Worker body whose worker thread could not be started: "Desktop background task failed: "
//     + the reason, and the body never runs.
// dispatch() is thread-safe once registration is over; commands run concurrently.
//
// Where a Worker body runs: the point of the pool is that no file, database, credential-store or
// network wait ever runs on the window thread (the thread of the event loop). A caller marked as
// the window thread (WindowThreadScope) hands Worker bodies to the pool and waits there; any other
// caller is already a background thread that would only block waiting for the pool, so the body
// runs on the caller's own thread and saves two thread hand-overs per command.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/command.h"
#include "host/core/worker_pool.h"

namespace kestrova::host {

// Marks the current thread as the window thread for the object's lifetime (the desktop shell's
// event-loop thread; tests that want the pool path).
class WindowThreadScope {
 public:
  WindowThreadScope();
  ~WindowThreadScope();
  WindowThreadScope(const WindowThreadScope&) = delete;
  WindowThreadScope& operator=(const WindowThreadScope&) = delete;
  static bool active();

 private:
  bool previous_;
};

class Dispatcher {
 public:
  Dispatcher();
  // With a pool of the caller's (tests: a pool whose threads cannot start).
  explicit Dispatcher(std::unique_ptr<WorkerPool> pool);
  ~Dispatcher();

  void add(Command command);
  void add(std::vector<Command> commands);

  Json dispatch(const std::string& name, const Json& args);

  bool has(const std::string& name) const { return commands_.count(name) > 0; }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Command> commands_;
  std::unique_ptr<WorkerPool> pool_;
};

}  // namespace kestrova::host
