// The operation registry: lookups, listing order, and the mistakes in a table it refuses.
#include <gtest/gtest.h>

#include "app/console/operation_registry.h"

namespace kestrova::app {
namespace {

// The smallest operation these tests need: a read without arguments that returns a null Json. The
// permission can be passed in so that a test can leave it empty.
OperationDefinition noop(const std::string& name, const std::string& permission = "p.view") {
  return {name, permission, OperationKind::Read, {}, [](const Arguments&, const OperationCall&) {
            return Json();
          }};
}

// The resource has the single field name, so that is the only column a test can list without being
// refused.
ModuleTable table(const std::string& key, std::vector<OperationDefinition> operations) {
  ModuleTable module;
  module.resource.key = key;
  module.resource.fields = {required(field("name", FieldKind::Text))};
  module.operations = std::move(operations);
  return module;
}

TEST(OperationRegistry, FindsListsAndDescribes) {
  OperationRegistry registry;
  ModuleTable things = table("things", {noop("things.list"), noop("things.archive")});
  things.resource.actions = {"archive"};
  things.resource.listColumns = {"name"};
  registry.add(things);
  registry.add(table("apples", {noop("apples.get")}));

  ASSERT_NE(registry.find("things.archive"), nullptr);
  EXPECT_EQ(registry.find("things.archive")->permission, "p.view");
  EXPECT_EQ(registry.find("things.nope"), nullptr);
  std::vector<std::string> names;
  for (const OperationDefinition* operation : registry.operations())
    names.push_back(operation->name);
  EXPECT_EQ(names, (std::vector<std::string>{"apples.get", "things.archive", "things.list"}));
  const Json described = describeResource(*registry.resource("things"));
  EXPECT_EQ(
      described["fields"][0],
      Json::parse(R"({"name":"name","kind":"text","required":true,"readOnly":false,)"
                  R"("display":"text","labelKey":"field.name","inForm":true,"inRecord":true})"));
  EXPECT_EQ(described["actions"], Json::array({"archive"}));
  EXPECT_EQ(registry.resource("pears"), nullptr);
}

TEST(OperationRegistry, RefusesMistakesInTables) {
  const auto refused = [](const std::vector<ModuleTable>& tables) {
    OperationRegistry registry;
    try {
      for (const ModuleTable& module : tables)
        registry.add(module);
    } catch (const std::logic_error&) {
      return true;
    }
    return false;
  };
  ModuleTable listsUnknownColumn = table("things", {noop("things.list")});
  listsUnknownColumn.resource.listColumns = {"colour"};
  ModuleTable actionWithoutOperation = table("things", {noop("things.list")});
  actionWithoutOperation.resource.actions = {"archive"};
  ModuleTable nothingToRun = table("things", {noop("things.list")});
  nothingToRun.operations[0].run = nullptr;
  // Presentation that names what the table lacks.
  ModuleTable moneyWithoutCurrency = table("things", {noop("things.list")});
  moneyWithoutCurrency.resource.fields.push_back(money(field("total", FieldKind::Text), "cur"));
  ModuleTable lineMoneyWithoutCurrency = table("things", {noop("things.list")});
  lineMoneyWithoutCurrency.resource.fields.push_back(
      lines(field("rows", FieldKind::Records), {money(field("price", FieldKind::Text), "cur")}));
  ModuleTable lineMoneyWithRowCurrency = lineMoneyWithoutCurrency;
  lineMoneyWithRowCurrency.resource.fields.back().lineFields.push_back(
      field("cur", FieldKind::Currency));
  ModuleTable statusWithoutStates = table("things", {noop("things.list")});
  statusWithoutStates.resource.fields.push_back(status(field("state", FieldKind::Integer), {}));
  ModuleTable unknownNameField = table("things", {noop("things.list")});
  unknownNameField.resource.nameField = "title";
  ModuleTable presentsUnknownAction = table("things", {noop("things.list")});
  presentsUnknownAction.resource.actionPresentation = {{"submit", true, true}};

  EXPECT_TRUE(refused({table("things", {noop("apples.list")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list", "")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list"), noop("things.list")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list")}), table("things", {})}));
  EXPECT_TRUE(refused({listsUnknownColumn}));
  EXPECT_TRUE(refused({actionWithoutOperation}));
  EXPECT_TRUE(refused({nothingToRun}));
  EXPECT_TRUE(refused({moneyWithoutCurrency}));
  EXPECT_TRUE(refused({lineMoneyWithoutCurrency}));
  EXPECT_FALSE(refused({lineMoneyWithRowCurrency}));
  EXPECT_TRUE(refused({statusWithoutStates}));
  EXPECT_TRUE(refused({unknownNameField}));
  EXPECT_TRUE(refused({presentsUnknownAction}));
  EXPECT_FALSE(refused({table("things", {noop("things.list")}), table("apples", {})}));
}

}  // namespace
}  // namespace kestrova::app
