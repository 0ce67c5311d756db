// The resource manifest: every record type the user lists, creates, opens and edits, with its
// module, routes, screens and access (the permission names guarding view, create, update, delete
// and each named operation). Permission checks, the audit trail, module navigation, the console
// and synchronisation grants read their permission names from here, and from the other permission
// tables of this header: module, platform, capability and report permissions, and the catalogue
// that unites them.
//
// Everything here is immutable data built once on first use; every function is thread-safe and
// never fails at run time (the tables are checked by the tests).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// A named operation beyond view / create / update / delete ("submit", "cancel", "allocate").
struct ResourceOperation {
  std::string name;
  std::string permission;
  bool operator==(const ResourceOperation&) const = default;
};

struct ResourceAccess {
  std::string namespaceName;  // "sales.invoices"
  std::string view;
  std::string create;
  std::string update;
  std::string remove;  // the delete permission
  std::vector<ResourceOperation> operations;
  // The subset of "view", "create", "update" offered in the interface; nullopt: all of them.
  std::optional<std::vector<std::string>> actions;
  // The permission needed to list the records, when it differs from view.
  std::optional<std::string> listPermission;
  // Further permissions needed to use the resource: every group must be satisfied, a group by any
  // one of its permissions (a plain requirement is a group of one).
  std::vector<std::vector<std::string>> requirements;
  // "identity": the resource belongs to the signed-in person, not to the business.
  std::optional<std::string> policy;

  bool isIdentity() const { return policy == "identity"; }
  // The permission of "view", "create", "update", "delete" or a named operation; nullopt when the
  // resource has no such action.
  std::optional<std::string> permissionFor(std::string_view action) const;
  // The four permissions followed by the operations' permissions (with repeats).
  std::vector<std::string> allPermissions() const;
};

struct ResourceEntry {
  std::string key;                   // "invoices"
  std::string module;                // accounting, purchase, sales, stock, treasury, pos, settings
  std::string list;                  // "/modules/sales/invoices"
  std::string create;                // list + "/create"
  std::string detailTemplate;        // list + "/{id}"
  std::string detailParam;           // "invoice-id"
  std::string titleTx;               // "resources.invoices.title"
  std::string createTitleTx;         // "resources.invoices.create.title"
  bool quickCreate = false;          // can be created inline from a picker
  std::vector<std::string> screens;  // "list", "create", "detail" that exist
  bool single = false;               // a settings page with exactly one record
  ResourceAccess access;
};

// Key -> entry, for all 52 resources.
const std::map<std::string, ResourceEntry, std::less<>>& resourceManifest();
// The entry of a key, or nullptr.
const ResourceEntry* findResource(std::string_view key);
// The first entry (in key order) whose access namespace is the given one, or nullptr.
const ResourceEntry* findResourceByNamespace(std::string_view namespaceName);

// The modules of the application, in menu order, and "reports".
const std::vector<std::string>& applicationModules();

// The permission guarding a module ("sales.view", "settings.view", "reports.view"); nullopt for a
// module without one (accounting).
std::optional<std::string_view> modulePermission(std::string_view module);

// business.pairing.manage, business.sync.manage, business.members.* and business.devices.*.
const std::vector<std::string_view>& platformPermissions();

struct ReportPermission {
  std::string_view key;     // "trial-balance"
  std::string_view module;  // "accounting"
  std::string_view permission;
};
const std::vector<ReportPermission>& reportPermissions();
const ReportPermission* findReport(std::string_view key);

// Permissions that belong to no single resource, the report permissions included.
const std::vector<std::string_view>& productCapabilities();

// Every permission a business grant can name: the four permissions and operation permissions of
// every resource without the identity policy, the platform permissions and the product
// capabilities.
const std::set<std::string, std::less<>>& permissionCatalogue();
bool isCataloguedPermission(std::string_view permission);

// The permissions of resources with the identity policy.
const std::set<std::string, std::less<>>& identityPermissions();

}  // namespace kestrova::app
