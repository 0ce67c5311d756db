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

// Tables are added as things then apples, and list comes before archive, yet the listing is
// expected in alphabetical order. The order of registration must not show.
TEST(OperationRegistry, FindsListsAndDescribes) {
  OperationRegistry registry;
  ModuleTable things = table("things", {noop("things.list"), noop("things.archive")});
  things.resource.actions = {"archive"};
  things.resource.listColumns = {"name"};
  registry.add(things);
  registry.add(table("apples", {noop("apples.get")}));

  // Stops the test on a null pointer, which the next line would dereference. An unknown name gives
  // nullptr rather than an exception, for operations and resources alike.
  ASSERT_NE(registry.find("things.archive"), nullptr);
  EXPECT_EQ(registry.find("things.archive")->permission, "p.view");
  EXPECT_EQ(registry.find("things.nope"), nullptr);
  std::vector<std::string> names;
  for (const OperationDefinition* operation : registry.operations())
    names.push_back(operation->name);
  EXPECT_EQ(names, (std::vector<std::string>{"apples.get", "things.archive", "things.list"}));
  const Json described = describeResource(*registry.resource("things"));
  EXPECT_EQ(described["fields"][0], Json::parse(R"({"name":"name","kind":"text",)"
                                                R"("required":true,"readOnly":false})"));
  EXPECT_EQ(described["actions"], Json::array({"archive"}));
  EXPECT_EQ(registry.resource("pears"), nullptr);
}

TEST(OperationRegistry, RefusesMistakesInTables) {
  // Each call starts with an empty registry, so one case cannot cause a refusal in another. Only
  // std::logic_error and types derived from it count as a refusal; any other exception escapes and
  // fails the test.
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
  // The next three tables each take one that is accepted as it stands and break a single thing, so
  // the refusal can be traced to that change.
  ModuleTable listsUnknownColumn = table("things", {noop("things.list")});
  listsUnknownColumn.resource.listColumns = {"colour"};
  ModuleTable actionWithoutOperation = table("things", {noop("things.list")});
  actionWithoutOperation.resource.actions = {"archive"};
  ModuleTable nothingToRun = table("things", {noop("things.list")});
  nothingToRun.operations[0].run = nullptr;

  // The operation's prefix has to match the key of its table. The lines below refuse an empty
  // permission, the same operation twice in a table, and a second table with a key already taken.
  EXPECT_TRUE(refused({table("things", {noop("apples.list")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list", "")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list"), noop("things.list")})}));
  EXPECT_TRUE(refused({table("things", {noop("things.list")}), table("things", {})}));
  EXPECT_TRUE(refused({listsUnknownColumn}));
  EXPECT_TRUE(refused({actionWithoutOperation}));
  EXPECT_TRUE(refused({nothingToRun}));
  // The accepted counterpart: two tables with different keys pass although the second has no
  // operations. So the empty second table in the duplicate-key case is refused for its key alone.
  EXPECT_FALSE(refused({table("things", {noop("things.list")}), table("apples", {})}));
}

}  // namespace
}  // namespace kestrova::app
