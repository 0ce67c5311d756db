// The command table and dispatch by exact name.
//
// Commands are registered once (a duplicate name is a programming error: std::logic_error).
// dispatch() selects the command by its exact name, runs its body where its Execution says, waits
// for it and returns its value or throws CommandError with the rejection text:
//   - an unknown name: "Command " + name + " not found";
//   - a body that threw CommandError: its text unchanged;
//   - a body that threw anything else: "Desktop background task failed: " + its text.
// dispatch() is thread-safe once registration is over; commands run concurrently.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/app/command.h"
#include "host/app/worker_pool.h"

namespace kestrova::host {

class Dispatcher {
 public:
  Dispatcher();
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
