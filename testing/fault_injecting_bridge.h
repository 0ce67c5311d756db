// A host bridge wrapper for tests: it records every call in a log (which may be shared by the
// bridges of several pages), fails chosen calls before the host sees them or after the host ran
// them (a lost answer), lets a hook run at both points (to block, to observe, or to kill the
// process), and can be revoked: a revoked bridge (a page that was reloaded away) reaches the host
// no more. Thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::testing {

// A failure of the channel itself (not a rejection by the host).
class BridgeFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BridgeCall {
  std::string page;     // the label of the bridge that made the call
  std::string command;  // the command name
  Json args;            // the argument object as sent
  std::string outcome;  // "ok", "rejected: <text>", "failed before host", "answer lost", "revoked"
};

class CallLog {
 public:
  void add(BridgeCall call);
  std::vector<BridgeCall> calls() const;
  // The command names in order (optionally only those of one page).
  std::vector<std::string> commands(const std::string& page = {}) const;
  // The statements ("request.statement") of the SQL commands in order.
  std::vector<std::string> statements() const;
  // Index of the first call at or after from whose command is command, or -1.
  int indexOf(const std::string& command, int from = 0) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<BridgeCall> calls_;
};

class FaultInjectingBridge final : public app::HostBridge {
 public:
  enum class Phase { BeforeHost, AfterHost };
  using Match = std::function<bool(const std::string& command, const Json& args)>;
  using Hook = std::function<void(Phase phase, const std::string& command, const Json& args)>;

  explicit FaultInjectingBridge(app::HostBridgePtr inner, std::shared_ptr<CallLog> log = nullptr,
                                std::string page = "page");

  Json invoke(const std::string& command, const Json& args) override;

  // The next `times` calls that match fail at phase (with BridgeFault).
  void failNext(Phase phase, Match match, int times = 1);
  // Matches a command by name (and, when given, a statement text it must contain).
  static Match command(std::string name, std::string statementPart = {});
  // Runs around every call (before the host, and after it answered successfully).
  void setHook(Hook hook);
  void revoke();
  bool revoked() const;

  const std::shared_ptr<CallLog>& log() const { return log_; }

 private:
  struct Rule {
    Phase phase;
    Match match;
    int remaining;
  };
  bool takeRule(Phase phase, const std::string& command, const Json& args);

  app::HostBridgePtr inner_;
  std::shared_ptr<CallLog> log_;
  std::string page_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  Hook hook_;
  bool revoked_ = false;
};

}  // namespace kestrova::testing
