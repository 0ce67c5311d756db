// The business console over a real page and host: answers, permission checks before any work,
// one transaction per request, and nothing left behind by a refused or failing request.
#include <gtest/gtest.h>

#include "app/console/business_console.h"
#include "app/console/console_error.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "testing/app_host_fixture.h"

namespace kestrova::app {
namespace {

constexpr const char* kDenied = "business_permission_denied";

// A table over the fixture's items table: add inserts a row (then fails when asked to), count
// reads the rows.
struct NewItem {
  std::string name;
  bool failAfterInsert = false;
};

// Each operation pairs a function that turns the arguments into a typed value with one that does
// the work on that value inside the request's transaction. The three permissions differ, so a test
// can grant one operation and withhold another.
ModuleTable itemsTable() {
  ModuleTable table;
  table.resource.key = "items";
  table.resource.fields = {required(field("name", FieldKind::Text))};
  table.operations = {
      operation<NewItem>(
          "items.add", "stock.products.create", OperationKind::Write,
          {required(field("name", FieldKind::Text)), field("failAfterInsert", FieldKind::Boolean)},
          [](const Arguments& args) {
            return NewItem{args.text("name"), args.boolean("failAfterInsert", false)};
          },
          [](const OperationCall& call, const NewItem& item) {
            TransactionContext& sql = call.transaction;
            // The audit record is made before the insert. When the insert then fails on a
            // duplicate name, the record already exists and has to disappear with the transaction.
            call.services.audit->record(sql, {"items", "create", item.name});
            call.transaction.runAsync("INSERT INTO items (name) VALUES (?)", {item.name});
            // Throws after both the audit record and the row were written, so a clean state
            // afterwards can only come from undoing them.
            if (item.failAfterInsert)
              throw std::runtime_error("The item could not be finished");
            return Json{{"name", item.name}};
          }),
      // Turns the workspace into a staff membership without grants, as a policy refresh would.
      operation<int>(
          "items.demote", "stock.products.update", OperationKind::Write, {},
          [](const Arguments&) { return 0; },
          [](const OperationCall& call, const int&) {
            // The permission for this request was checked before the row changes, so demote itself
            // still succeeds. The empty permissions_json takes effect for the request after it.
            call.transaction.runAsync(
                "UPDATE business_context_state SET mode = 'business', business_id = 7, "
                "business_name = 'Shop', role = 'staff', membership_status = 'active', "
                "policy_version = 29, permissions_json = '{}' WHERE id = 1");
            return Json(true);
          }),
      operation<int>(
          "items.count", "stock.products.view", OperationKind::Read, {},
          [](const Arguments&) { return 0; },
          [](const OperationCall& call, const int&) {
            return call.transaction.getFirstAsync("SELECT count(*) AS n FROM items")->at("n");
          }),
  };
  return table;
}

class BusinessConsoleTest : public ::testing::Test {
 protected:
  // The table goes in before any test body runs, so every console a test builds can find the three
  // operations.
  BusinessConsoleTest() { registry.add(itemsTable()); }

  // One request line in, one reply out. A reply that is not valid JSON makes the parse throw,
  // which fails the test.
  Json answer(BusinessConsole& console, const std::string& line) {
    return Json::parse(console.runLine(line));
  }
  // Every call builds a new console over the same database, registry and audit, so consoles within
  // one test see each other's rows and records. Without actingAs the permissions come from the
  // stored workspace; with it they come from the given member.
  BusinessConsole console(std::optional<ActingMember> actingAs = std::nullopt) {
    return BusinessConsole(page.database(), registry, audit, sync, SystemClock::instance(),
                           std::move(actingAs));
  }
  // Counts straight from the database, past the console and its permission checks, so the result
  // does not depend on who is acting.
  int64_t items() {
    return page.database().getFirstAsync("SELECT count(*) AS n FROM items")->at("n").get<int64_t>();
  }
  // A null code becomes a JSON null, which is what the console answers for an exception that
  // carries no code of its own, such as the runtime_error in items.add.
  static Json error(const char* code, const std::string& message) {
    return {{"error", {{"code", code ? Json(code) : Json()}, {"message", message}}}};
  }

  // The order of these members matters. The fixture needs the folder and the page needs the
  // fixture, and destruction runs in reverse, so page and fixture are gone before the folder is
  // removed.
  kestrova::testing::TempDir root;
  kestrova::testing::AppHostFixture fixture{root.path()};
  kestrova::testing::AppPage page = fixture.openPage("console");
  OperationRegistry registry;
  RecordingMutationAudit audit;
  RecordingSyncQueue sync;
};

TEST_F(BusinessConsoleTest, LinesThatAreNotRequestsAreAnsweredWithoutTouchingTheWorkspace) {
  BusinessConsole console = this->console();
  struct Case {
    std::string line;
    const char* code;
    const char* message;  // the start of the message
  };
  const Case cases[] = {
      {"not json", kMalformedLineCode, "Malformed console line: "},
      {R"({"op":"items.add","args":{"name":1e400}})", kMalformedLineCode,
       "Malformed console line: [json.exception.out_of_range.406] number overflow"},
      {R"({"op":"items.add","args":{"name":)" + std::string(150000, '[') +
           std::string(150000, ']') + "}}",
       kMalformedLineCode,
       "Malformed console line: arrays and objects nest deeper than 512 levels"},
      {"[1]", kMalformedLineCode, "Malformed console line: expected a JSON object"},
      {R"({"args":{}})", kMalformedLineCode, "Malformed console line: \"op\" must be a string"},
      {R"({"op":"items.add","args":[1]})", kMalformedLineCode,
       "Malformed console line: \"args\" must be an object"},
      {R"({"op":"items.sell"})", kUnknownOperationCode, "Unknown operation: items.sell"},
      {R"({"op":"items.add","args":{}})", kInvalidArgumentCode, "Missing argument: name"},
      {R"({"op":"items.add","args":{"name":3}})", kInvalidArgumentCode,
       "Argument name must be text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 80));
    const Json reply = answer(console, c.line);
    EXPECT_EQ(reply["error"]["code"], c.code);
    EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(c.message, 0), 0u) << reply.dump();
  }
  // None of them reached the host.
  EXPECT_TRUE(fixture.log()->commands().empty());
  EXPECT_EQ(items(), 0);
}

// Three consoles share one database, so the single row added by the first is what the others
// count. The replies show that a refusal names the permission that was lacking.
TEST_F(BusinessConsoleTest, ChecksThePermissionBeforeRunning) {
  // A personal workspace holds every catalogued permission.
  BusinessConsole personal = this->console();
  EXPECT_EQ(answer(personal, R"({"op":"items.add","args":{"name":"tea"}})"),
            Json::parse(R"({"ok":{"name":"tea"}})"));
  EXPECT_EQ(answer(personal, R"({"op":"items.count"})"), Json::parse(R"({"ok":1})"));

  // A member holding only the view grant may count but not add; the refused add wrote nothing.
  BusinessConsole staff = this->console(ActingMember{"staff", {"stock.products.view"}});
  EXPECT_EQ(answer(staff, R"({"op":"items.add","args":{"name":"coffee"}})"),
            error(kDenied, "Missing business permission: stock.products.create"));
  EXPECT_EQ(answer(staff, R"({"op":"items.count"})"), Json::parse(R"({"ok":1})"));
  // The role is owner but the grants are empty, and even counting is refused: the list of grants
  // decides, not the role's name.
  BusinessConsole nobody = this->console(ActingMember{"owner", {}});
  EXPECT_EQ(answer(nobody, R"({"op":"items.count"})"),
            error(kDenied, "Missing business permission: stock.products.view"));
  // One row and one audit record, both from the accepted add. Neither the refused add nor the
  // counts left a record.
  EXPECT_EQ(items(), 1);
  EXPECT_EQ(audit.records().size(), 1u);
}

// The same console is used throughout. Two counts come first, so a context kept from one request
// to the next would already be in use when demote changes it, and the last count must still be
// refused.
TEST_F(BusinessConsoleTest, TheNextRequestSeesABusinessContextThatAWriteChanged) {
  BusinessConsole console = this->console();
  EXPECT_EQ(answer(console, R"({"op":"items.count"})"), Json::parse(R"({"ok":0})"));
  EXPECT_EQ(answer(console, R"({"op":"items.count"})"), Json::parse(R"({"ok":0})"));
  EXPECT_EQ(answer(console, R"({"op":"items.demote"})"), Json::parse(R"({"ok":true})"));
  EXPECT_EQ(answer(console, R"({"op":"items.count"})"),
            error(kDenied, "Missing business permission: stock.products.view"));
}

// Covers two ways to fail: the handler throws after its insert, and the insert itself breaks the
// unique name. Both must undo the audit record made earlier in the same request.
TEST_F(BusinessConsoleTest, AFailingWriteLeavesNoRowAndNoAuditRecord) {
  BusinessConsole console = this->console();
  EXPECT_EQ(answer(console, R"({"op":"items.add","args":{"name":"tea"}})")["ok"]["name"], "tea");
  EXPECT_EQ(answer(console, R"({"op":"items.add","args":{"name":"mint","failAfterInsert":true}})"),
            error(nullptr, "The item could not be finished"));
  // A database failure (the name is unique) is answered with the database's text.
  const Json duplicate = answer(console, R"({"op":"items.add","args":{"name":"tea"}})");
  EXPECT_TRUE(duplicate["error"]["message"].get<std::string>().find("UNIQUE") != std::string::npos)
      << duplicate.dump();
  EXPECT_EQ(items(), 1);
  // ASSERT rather than EXPECT, because the next line reads element 0.
  ASSERT_EQ(audit.records().size(), 1u);
  // The handler passes the item's name as the third value of the record, so tea shows that the
  // surviving record belongs to the first add.
  EXPECT_EQ(audit.records()[0].recordSyncId, "tea");
  // The console goes on after failures.
  EXPECT_EQ(answer(console, R"({"op":"items.add","args":{"name":"mint"}})")["ok"]["name"], "mint");
}

// The definitions are plain data: answered for anyone, without opening the workspace.
TEST_F(BusinessConsoleTest, DescribesResourcesWithoutTouchingTheWorkspace) {
  BusinessConsole nobody = this->console(ActingMember{"staff", {}});
  const Json all = answer(nobody, R"({"op":"console.describe"})");
  ASSERT_EQ(all["ok"].size(), 1u);
  EXPECT_EQ(all["ok"][0], *registry.describe("items"));
  EXPECT_EQ(answer(nobody, R"({"op":"console.describe","args":{"resource":"items"}})")["ok"],
            *registry.describe("items"));
  EXPECT_EQ(answer(nobody, R"({"op":"console.describe","args":{"resource":"bills"}})"),
            error(kUnknownOperationCode, "Unknown resource: bills"));
  EXPECT_EQ(answer(nobody, R"({"op":"console.describe","args":{"resource":3}})"),
            error(kInvalidArgumentCode, "Invalid argument: resource"));
  EXPECT_TRUE(fixture.log()->commands().empty());
}

// The stored context holds sales.invoices.view and the member only stock.products.view. The result
// has just the latter, so grants are replaced, not merged. Business id and name are kept from the
// stored context, while the role comes from the member.
TEST(ActingContext, IsAnActiveMembershipHoldingExactlyTheGrants) {
  BusinessContext stored;
  stored.businessId = 42;
  stored.businessName = "Corner Shop";
  stored.permissions = std::map<std::string, bool>{{"sales.invoices.view", true}};
  const BusinessContext context =
      actingContext(stored, ActingMember{"staff", {"stock.products.view"}});
  EXPECT_TRUE(context.isBusiness());
  EXPECT_TRUE(context.isActive());
  EXPECT_EQ(context.role, "staff");
  EXPECT_EQ(context.businessId, 42);
  EXPECT_EQ(context.businessName, "Corner Shop");
  EXPECT_EQ(context.permissions, (std::map<std::string, bool>{{"stock.products.view", true}}));
}

}  // namespace
}  // namespace kestrova::app
