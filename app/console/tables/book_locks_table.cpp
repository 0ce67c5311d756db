// book-locks.*: the books locked up to a date (list, create = lock, delete = lift the newest).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/ledger/book_locks.h"

namespace kestrova::app {

ModuleTable bookLocksTable() {
  const std::string key = "book-locks";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {internal(readOnly(field("id", FieldKind::Integer))),
                           required(field("endsOn", FieldKind::Date)),
                           required(field("reason", FieldKind::Text)),
                           readOnly(field("active", FieldKind::Boolean))};
  table.resource.listColumns = {"endsOn", "active"};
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
