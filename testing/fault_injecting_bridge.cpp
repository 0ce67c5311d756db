/*
 * Wraps a host bridge so that tests can break calls on either side of the host and then look at
 * what happened. A call passes the revoked check, the hook, the BeforeHost rules, the inner
 * bridge, the AfterHost rules and the hook again. Outcomes are logged when they are known, so
 * concurrent calls appear in the order they ended, not started. The bridge's mutex guards its
 * rules, hook and revoked flag, and is free while the hook or the host runs.
 */
#include "testing/fault_injecting_bridge.h"

namespace kestrova::testing {

void CallLog::add(BridgeCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<BridgeCall> CallLog::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> CallLog::commands(const std::string& page) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& call : calls_) {
    if (page.empty() || call.page == page)
      result.push_back(call.command);
  }
  return result;
}

std::vector<std::string> CallLog::statements() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> result;
  for (const auto& call : calls_) {
    // Calls without a text in request.statement are skipped, so positions here do not match those
    // in calls().
    const Json* request = call.args.contains("request") ? &call.args["request"] : nullptr;
    if (request && request->is_object() && request->contains("statement") &&
        (*request)["statement"].is_string()) {
      result.push_back((*request)["statement"].get<std::string>());
    }
  }
  return result;
}

int CallLog::indexOf(const std::string& command, int from) const {
  std::lock_guard lock(mutex_);
  // A negative from counts as 0. Passing the last result plus one finds the next occurrence.
  for (size_t i = static_cast<size_t>(std::max(from, 0)); i < calls_.size(); ++i) {
    if (calls_[i].command == command)
      return static_cast<int>(i);
  }
  return -1;
}

void CallLog::clear() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

FaultInjectingBridge::FaultInjectingBridge(app::HostBridgePtr inner, std::shared_ptr<CallLog> log,
                                           std::string page)
    : inner_(std::move(inner)),
      log_(log ? std::move(log) : std::make_shared<CallLog>()),
      page_(std::move(page)) {}

FaultInjectingBridge::Match FaultInjectingBridge::command(std::string name,
                                                          std::string statementPart) {
  return [name = std::move(name), part = std::move(statementPart)](const std::string& command,
                                                                   const Json& args) {
    if (command != name)
      return false;
    if (part.empty())
      return true;
    // With a statement part given, a call that has no text in request.statement does not match.
    // The search is a case-sensitive substring test.
    const auto request = args.find("request");
    if (request == args.end() || !request->is_object())
      return false;
    const auto statement = request->find("statement");
    return statement != request->end() && statement->is_string() &&
           statement->get<std::string>().find(part) != std::string::npos;
  };
}

void FaultInjectingBridge::failNext(Phase phase, Match match, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{phase, std::move(match), times});
}

void FaultInjectingBridge::setHook(Hook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void FaultInjectingBridge::revoke() {
  std::lock_guard lock(mutex_);
  revoked_ = true;
}

bool FaultInjectingBridge::revoked() const {
  std::lock_guard lock(mutex_);
  return revoked_;
}

// Uses up the first matching rule in the order they were added, at most one per call and phase.
// The matcher runs under mutex_, so it must not call back into this bridge.
bool FaultInjectingBridge::takeRule(Phase phase, const std::string& command, const Json& args) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (it->phase == phase && it->match(command, args)) {
      // With times 2, the first match leaves 1 and the second removes the rule. The iterator is
      // invalid after erase, hence the immediate return.
      if (--it->remaining <= 0)
        rules_.erase(it);
      return true;
    }
  }
  return false;
}

Json FaultInjectingBridge::invoke(const std::string& command, const Json& args) {
  Hook hook;
  {
    // The hook is copied and the lock released before anything runs, so a hook may block, or call
    // failNext or revoke, without deadlock. A revoke stops calls that start later, not one already
    // past this check.
    std::lock_guard lock(mutex_);
    if (revoked_) {
      log_->add({page_, command, args, "revoked"});
      throw BridgeFault("Host bridge revoked: " + command);
    }
    hook = hook_;
  }
  // Runs ahead of the rules, so the hook can still add one that hits this very call.
  if (hook)
    hook(Phase::BeforeHost, command, args);
  if (takeRule(Phase::BeforeHost, command, args)) {
    log_->add({page_, command, args, "failed before host"});
    throw BridgeFault("Injected failure before the host ran " + command);
  }
  Json answer;
  try {
    answer = inner_->invoke(command, args);
  } catch (const app::HostRejection& rejection) {
    // A rejection skips the AfterHost rules, so it does not use up one meant for a lost answer.
    log_->add({page_, command, args, std::string("rejected: ") + rejection.what()});
    throw;
  }
  // The host has already done the work here, yet the caller gets the same exception type as when
  // it never ran.
  if (takeRule(Phase::AfterHost, command, args)) {
    log_->add({page_, command, args, "answer lost"});
    throw BridgeFault("Injected loss of the answer of " + command);
  }
  // Logged before the second hook, which can therefore find this call in the log.
  log_->add({page_, command, args, "ok"});
  if (hook)
    hook(Phase::AfterHost, command, args);
  return answer;
}

}  // namespace kestrova::testing
