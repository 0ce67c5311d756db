// book-locks.*: the books locked up to a date (list, get, create = lock, delete = lift the newest;
// lift = lift a record's lock, which must be the newest).
#include <algorithm>

#include "app/console/console_error.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/ledger/book_locks.h"

namespace kestrova::app {

ModuleTable bookLocksTable() {
  const std::string key = "book-locks";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(fromRow(field("endsOn", FieldKind::Date), "ends_on")),
      required(field("reason", FieldKind::Text)), readOnly(field("active", FieldKind::Boolean)),
      readOnly(fromRow(instant(field("createdAt", FieldKind::Text)), "created_at"))};
  table.resource.listColumns = {"endsOn", "active", "createdAt"};
  table.resource.nameField = "endsOn";
  table.resource.actions = {"lift"};
  table.resource.actionPresentation = {{"lift", true, true}};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listBookLocks(call.transaction);
                          }},
      OperationDefinition{
          key + ".create",
          manifestPermission(key, "create"),
          OperationKind::Write,
          {required(field("endsOn", FieldKind::Date)), required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return lockBooksThrough(call.transaction, call.services, args.text("endsOn"),
                                    args.text("reason"));
          }},
      OperationDefinition{key + ".get",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(reference("id", key))},
                          [](const Arguments& args, const OperationCall& call) {
                            for (const Json& row : listBookLocks(call.transaction))
                              if (row.at("id") == args.integer("id"))
                                return row;
                            throw ConsoleError(kInvalidArgumentCode, "No such book lock");
                          }},
      // Only the newest active lock can be lifted: a record screen names the one it shows.
      OperationDefinition{
          key + ".lift",
          manifestPermission(key, "delete"),
          OperationKind::Write,
          {required(reference("id", key)), required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            const Json locks = listBookLocks(call.transaction);
            const auto newest = std::find_if(locks.begin(), locks.end(), [](const Json& row) {
              return row.at("active") == 1 || row.at("active") == true;
            });
            if (newest == locks.end() || newest->at("id") != args.integer("id"))
              throw ConsoleError(kInvalidArgumentCode,
                                 "Only the newest active book lock can be lifted");
            return liftNewestBookLock(call.transaction, call.services, args.text("reason"));
          }},
      OperationDefinition{key + ".delete",
                          manifestPermission(key, "delete"),
                          OperationKind::Write,
                          {required(field("reason", FieldKind::Text))},
                          [](const Arguments& args, const OperationCall& call) {
                            return liftNewestBookLock(call.transaction, call.services,
                                                      args.text("reason"));
                          }},
  };
  return table;
}

}  // namespace kestrova::app
