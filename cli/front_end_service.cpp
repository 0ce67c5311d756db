#include "cli/front_end_service.h"

#include <algorithm>

#include "app/console/business_console.h"
#include "app/console/console_error.h"
#include "app/console/tables/tables.h"
#include "app/platform/app_error.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "app/platform/services/language.h"
#include "app/printing/printing_access.h"
#include "base/json_input.h"
#include "base/json_members.h"
#include "cli/command_line_workspaces.h"
#include "host/app/host.h"
#include "host/core/command.h"

namespace kestrova::cli {
namespace {

// An empty code becomes JSON null, so callers can tell a failure without a code from a coded one.
Json errorAnswer(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code.empty() ? Json() : Json(code)}, {"message", message}}}};
}

// With no active workspace the optional is empty and equals no id, so "active" is false.
Json profileJson(const app::AccountProfile& profile, const std::optional<std::string>& active) {
  return {{"id", profile.id},
          {"label", profile.label},
          {"color", profile.color},
          {"databaseName", profile.databaseName},
          {"activationState", profile.activationState},
          {"active", active == profile.id}};
}

// A missing argument and one of another type give the same error; an empty string is accepted.
std::string textArgument(const Json& args, const char* name) {
  const auto found = args.find(name);
  if (found == args.end() || !found->is_string())
    throw app::AppError(std::string("Missing argument: ") + name, app::kInvalidArgumentCode);
  return found->get<std::string>();
}

// Splits {"<key>": <name>, "args": {...}}; throws AppError(code) when it is not that shape.
std::pair<std::string, Json> readBody(const std::string& body, const char* key, const char* code) {
  Json request;
  try {
    request = parseJsonInput(body);
  } catch (const JsonInputError& error) {
    throw app::AppError(std::string("Malformed request: ") + error.what(), code);
  }
  if (!request.is_object())
    throw app::AppError("Malformed request: expected a JSON object", code);
  const auto name = request.find(key);
  if (name == request.end() || !name->is_string())
    throw app::AppError(std::string("Malformed request: \"") + key + "\" must be a string", code);
  Json args = Json::object();
  if (const auto found = request.find("args"); found != request.end() && !found->is_null()) {
    if (!found->is_object())
      throw app::AppError("Malformed request: \"args\" must be an object", code);
    args = *found;
  }
  return {name->get<std::string>(), std::move(args)};
}

}  // namespace

// One console for the process, so that reads in a row reuse the business context it keeps.
struct FrontEndService::Page {
  explicit Page(app::WorkspacePage& page)
      : console(page.database(), registry, audit, sync, page.runtime().clock()),
        printing(page.runtime().bridge(), page.runtime().clock()) {
    console.setPrinting(&printing);
  }

  app::OperationRegistry registry = app::standardOperations();
  app::RecordingMutationAudit audit;
  app::RecordingSyncQueue sync;
  app::BusinessConsole console;
  app::PrintingAccess printing;
};

FrontEndService::FrontEndService(const AppPaths& paths, std::shared_ptr<host::WindowSystem> windows)
    : workspaces_(std::make_unique<CommandLineWorkspaces>(paths, std::move(windows))),
      page_(std::make_unique<Page>(workspaces_->page())) {
  page_->console.setStockAlertSink(&services_.stockAlertSink());
  // Asked under the service's lock, before each operation: the active workspace may change, and
  // so may the language the screens were switched to (receipts and refusals follow it).
  page_->console.setDeviceProvider([workspaces = workspaces_.get()] {
    app::ConsoleDevice device = workspaces->deviceFor(std::nullopt);
    device.secureStorage = &workspaces->page().runtime().secureStorage();
    // What the device prints and answers (receipts, point-of-sale texts) is in the language the
    // person chose for the screens.
    device.locale = app::chooseLanguage(&workspaces->page().registry().localStorage(),
                                        app::systemLocaleFromEnvironment());
    return device;
  });
}

FrontEndService::~FrontEndService() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The services are stopped before the database of the page is closed, and the lock makes both
  // wait for a call still running.
  services_.stop();
  try {
    workspaces_->page().database().closeDatabase();
  } catch (const std::exception&) {
    // Closing at exit is best effort: the host releases the files when the process ends.
  }
}

Json FrontEndService::call(const std::string& op, const Json& args) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A registry call that changes the active workspace stops the services of the one it leaves;
  // the page reports the next one ready once it has it.
  const bool registryCall = op.rfind("workspaces.", 0) == 0;
  const auto activeId = [this] { return workspaces_->store().registry().activeAccountId(); };
  const std::optional<std::string> activeBefore =
      registryCall ? activeId() : std::optional<std::string>();
  const auto stopWhenLeft = [&] {
    if (registryCall && activeId() != activeBefore)
      services_.stop();
  };
  try {
    Json answer = callLocked(op, args);
    stopWhenLeft();
    return answer;
  } catch (...) {
    // Answered as the console answers its own refusals: same code, the screens' language.
    return page_->console.failure(std::current_exception());
  }
}

void FrontEndService::setNoticeListener(std::function<void()> listener) {
  services_.setNoticeListener(std::move(listener));
}

Json FrontEndService::callLocked(const std::string& op, const Json& args) {
  app::WorkspaceStore& store = workspaces_->store();
  if (op.rfind("workspaces.", 0) == 0) {
    // The workspaces may change under the console (a database name can come back with another
    // workspace): it reads the business context afresh after any of these.
    page_->console.forgetBusinessContext();
  }
  if (op == "app.workspace-ready") {
    const app::WorkspaceStore::View view = store.view();
    const auto active = std::find_if(
        view.profiles.begin(), view.profiles.end(),
        [&view](const app::AccountProfile& profile) { return view.activeAccountId == profile.id; });
    if (active == view.profiles.end() || active->activationState != "activated")
      throw app::AppError("The active workspace is not set up yet.", app::kInvalidArgumentCode);
    return {{"ok", services_.start(active->id)}};
  }
  if (op == "app.notices")
    return {{"ok", services_.takeNotices()}};
  // The profile with its "active" mark read after the change.
  const auto changed = [&store](const app::AccountProfile& profile) {
    return Json{{"ok", profileJson(profile, store.view().activeAccountId)}};
  };
  if (op == "workspaces.list") {
    const app::WorkspaceStore::View view = store.view();
    Json profiles = Json::array();
    for (const app::AccountProfile& profile : view.profiles)
      profiles.push_back(profileJson(profile, view.activeAccountId));
    return {{"ok",
             {{"activeAccountId", view.activeAccountId ? Json(*view.activeAccountId) : Json()},
              {"profiles", std::move(profiles)}}}};
  }
  if (op == "workspaces.create") {
    app::DraftAccountOptions options;
    if (const auto label = args.find("label"); label != args.end() && label->is_string())
      options.label = label->get<std::string>();
    const Json& makeActive = memberOrNull(args, "makeActive");
    if (!makeActive.is_null() && !makeActive.is_boolean())
      throw app::AppError("Argument makeActive must be true or false", app::kInvalidArgumentCode);
    return changed(
        store.createDraftAccount(options, makeActive.is_boolean() && makeActive.get<bool>()));
  }
  if (op == "workspaces.switch")
    return changed(store.switchAccount(textArgument(args, "id")));
  if (op == "workspaces.rename") {
    const std::string id = textArgument(args, "id");
    return changed(store.renameAccount(id, textArgument(args, "label")));
  }
  if (op == "workspaces.delete") {
    const std::string id = textArgument(args, "id");
    store.deleteDraftAccount(id);
    return {{"ok", {{"deleted", id}}}};
  }
  if (op == "workspaces.activate")
    return changed(store.markActiveAccountActivated());
  app::LocalStorage& local = store.registry().localStorage();
  if (op == "app.language") {
    const std::string language = app::chooseLanguage(&local, app::systemLocaleFromEnvironment());
    return {{"ok", {{"language", language}, {"direction", app::textDirection(language)}}}};
  }
  if (op == "app.set-language") {
    const std::string language = textArgument(args, "language");
    app::storeLanguage(local, language);
    return {{"ok", {{"language", language}, {"direction", app::textDirection(language)}}}};
  }
  return page_->console.handle({{"op", op}, {"args", args}});
}

// The error here is plain text, not the code and message object that call() gives.
Json FrontEndService::invoke(const std::string& command, const Json& args) {
  try {
    return {{"ok", workspaces_->host().invoke(command, args)}};
  } catch (const std::exception& error) {
    return {{"error", error.what()}};
  }
}

Json FrontEndService::callBody(const std::string& body) {
  std::pair<std::string, Json> request;
  try {
    // Parsing happens before call() takes the mutex, so a malformed body is answered without
    // waiting for a running operation.
    request = readBody(body, "op", app::kMalformedLineCode);
  } catch (const app::AppError& error) {
    return errorAnswer(error.code(), error.what());
  }
  return call(request.first, request.second);
}

Json FrontEndService::invokeBody(const std::string& body) {
  std::pair<std::string, Json> request;
  try {
    // The code is empty because only the text of the error is used below.
    request = readBody(body, "command", "");
  } catch (const app::AppError& error) {
    return {{"error", error.what()}};
  }
  return invoke(request.first, request.second);
}

}  // namespace kestrova::cli
