// printers.* and prints.*: a register's printer set-up in the host's printing store (with the
// installed and network printers to choose from, and a network printer's check and test page),
// and printing receipts, invoices on a receipt roll and test pages through the attempt journal.
//
// The printing store is the host's, not the workspace's: reads and writes of it run after the
// operation's transaction (which only checks the permission and reads what is printed), so a
// printer that takes its time never holds the workspace. Each print answers the attempt as the
// host recorded it (status "accepted", "failed" or "unknown"), without its document.
#include "app/console/tables/printing_console.h"

#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/documents/document_kind.h"
#include "app/domain/documents/documents.h"
#include "app/platform/bridge/calling_convention.h"
#include "app/printing/invoice_rows.h"
#include "app/printing/printing_access.h"
#include "app/printing/printing_error.h"
#include "app/printing/receipt_printing.h"
#include "app/printing/receipt_row.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

constexpr const char* kPrinters = "printers";
constexpr const char* kPrints = "prints";
constexpr const char* kDefaultRegister = "default";

ResourceDefinition printersDefinition() {
  ResourceDefinition resource;
  resource.key = kPrinters;
  resource.module = "settings";
  resource.fields = {
      field("register", FieldKind::Text),
      required(field("configuration", FieldKind::Object)),
  };
  resource.actions = {"configure"};
  return resource;
}

ResourceDefinition printsDefinition() {
  ResourceDefinition resource;
  resource.key = kPrints;
  resource.module = "settings";
  resource.fields = {
      field("register", FieldKind::Text),
      field("document", FieldKind::Object),
      readOnly(field("status", FieldKind::Text)),
      readOnly(field("purpose", FieldKind::Text)),
      readOnly(field("reference", FieldKind::Text)),
      readOnly(field("createdAt", FieldKind::Text)),
  };
  resource.listColumns = {"reference", "purpose", "status", "createdAt"};
  resource.actions = {"receipt", "invoice", "labels", "test-page", "render"};
  return resource;
}

// Adds a step after the commit whose host rejections ("printing.<code>") are answered with that
// key as their code, as the business side's own printing failures are.
void afterCommit(const OperationCall& call, std::function<Json()> step) {
  call.afterCommit->add([step = std::move(step)](Json) {
    try {
      return step();
    } catch (const HostRejection& rejection) {
      const std::string text = rejection.what();
      if (text.rfind("printing.", 0) == 0)
        throw AppError(text, text);
      throw;
    }
  });
}

PrintingAccess& printingOf(const OperationCall& call) {
  if (call.printing == nullptr)
    throw PrintingError("printing.unavailable");
  return *call.printing;
}

Json withoutDocument(Json attempt) {
  if (attempt.is_object())
    attempt.erase("document");
  return attempt;
}

Json attemptsWithoutDocuments(const std::vector<Json>& attempts) {
  Json answer = Json::array();
  for (const Json& attempt : attempts)
    answer.push_back(withoutDocument(attempt));
  return answer;
}

// The stored set-up of the scope; printing.invalid_configuration when the register has none.
Json storedConfiguration(PrintingAccess& printing, const std::string& scope) {
  const Json read = invokeHostCommand(printing.bridge(), "printing_read", Json{{"scope", scope}});
  const Json& configuration = memberOrNull(read, "configuration");
  if (!configuration.is_object())
    throw PrintingError("printing.invalid_configuration");
  return configuration;
}

struct PrinterSetup {
  std::string registerId;
  Json configuration;
};

struct PrintArguments {
  std::string registerId;
  Json document;
  std::string kind;
  int64_t id = 0;
  int64_t copies = 1;
  std::string locale;
};

std::string registerOf(const Arguments& args) {
  return args.optionalText("register").value_or(kDefaultRegister);
}

Json configure(const OperationCall& call, const PrinterSetup& setup) {
  const std::string scope = printingScope(call, setup.registerId);
  PrintingAccess& printing = printingOf(call);
  afterCommit(call, [&printing, scope, configuration = setup.configuration] {
    const Json current =
        invokeHostCommand(printing.bridge(), "printing_read", Json{{"scope", scope}});
    const Json& stored = memberOrNull(current, "configuration");
    invokeHostCommand(
        printing.bridge(), "printing_configure",
        Json{{"scope", scope},
             {"configuration", configuration},
             {"expectedRevision",
              stored.is_object() ? memberOrNull(stored, "revision") : Json(nullptr)}});
    return Json{{"scope", scope}, {"configuration", configuration}};
  });
  return Json();
}

Json printReceipt(const OperationCall& call, const PrintArguments& args) {
  const std::string scope = printingScope(call, args.registerId);
  PrintingAccess& printing = printingOf(call);
  afterCommit(call, [&printing, scope, document = args.document] {
    const Json configuration = storedConfiguration(printing, scope);
    const Json& reference = memberOrNull(document, "reference");
    return withoutDocument(printing.printing().printManually(
        PrintRequest{scope, configuration, document,
                     reference.is_string() ? reference.get<std::string>() : "", std::nullopt}));
  });
  return Json();
}

// The invoice as a rows document, read inside the transaction (the numbers printed are the ones
// committed).
Json invoiceDocument(const OperationCall& call, const PrintArguments& args) {
  const DocumentDescriptor* descriptor = findDocumentByResource(args.kind);
  if (!descriptor)
    throw PrintingError("printing.invalid_document");
  const Json data = documentPrintData(call.transaction, descriptor->kind, args.id);
  InvoiceBranding branding;
  branding.businessName = call.business.businessName.value_or("");
  const std::string locale = args.locale.empty() ? "en" : args.locale;
  return Json{{"schemaVersion", 1},
              {"receiptId", std::string(descriptor->resource) + ":" + std::to_string(args.id)},
              {"locale", locale},
              {"reference", memberOrNull(data, "number")},
              {"rows", receiptRowsToJson(invoiceRows(data, branding, locale))}};
}

Json printInvoice(const OperationCall& call, const PrintArguments& args) {
  const std::string scope = printingScope(call, args.registerId);
  PrintingAccess& printing = printingOf(call);
  Json document = invoiceDocument(call, args);
  // Each print of an invoice is its own submission of the document.
  document["receiptId"] = "invoice:" + document["receiptId"].get<std::string>() + ":" +
                          std::to_string(call.services.clock->nowMillis());
  const int copies = static_cast<int>(std::clamp<int64_t>(args.copies, 1, 10));
  afterCommit(call, [&printing, scope, document, copies] {
    const Json configuration = storedConfiguration(printing, scope);
    const Json& reference = memberOrNull(document, "reference");
    return attemptsWithoutDocuments(printing.printing().printInvoice(
        PrintRequest{scope, configuration, document,
                     reference.is_string() ? reference.get<std::string>() : "", std::nullopt},
        copies));
  });
  return Json();
}

// A sheet of labels: each print is its own document, so a second sheet of the same products is a
// new print, never a reprint of the first.
Json printLabels(const OperationCall& call, const PrintArguments& args) {
  const std::string scope = printingScope(call, args.registerId);
  PrintingAccess& printing = printingOf(call);
  const Json document = {
      {"schemaVersion", 1},
      {"receiptId", "labels:" + std::to_string(call.services.clock->nowMillis()) + ":" +
                        std::to_string(memberOrNull(args.document, "labels").size())},
      {"labels", memberOrNull(args.document, "labels")}};
  afterCommit(call, [&printing, scope, document] {
    const Json configuration = storedConfiguration(printing, scope);
    return withoutDocument(printing.printing().printLabels(
        PrintRequest{scope, configuration, document, "LABELS", std::nullopt}));
  });
  return Json();
}

Json printTestPage(const OperationCall& call, const PrintArguments& args) {
  const std::string scope = printingScope(call, args.registerId);
  PrintingAccess& printing = printingOf(call);
  const std::string locale = args.locale.empty() ? "en" : args.locale;
  afterCommit(call, [&printing, scope, locale] {
    const Json configuration = storedConfiguration(printing, scope);
    return withoutDocument(printing.printing().printConnectionTest(scope, configuration, locale));
  });
  return Json();
}

// The artifact of a document on the register's printer (or on the given set-up), rendered
// without printing: for previews and for scripts that keep the PNG and PDF.
Json renderDocument(const OperationCall& call, const PrintArguments& args,
                    const Json& configuration) {
  PrintingAccess& printing = printingOf(call);
  const std::string scope = printingScope(call, args.registerId);
  Json document = args.kind.empty() ? args.document : invoiceDocument(call, args);
  afterCommit(call, [&printing, scope, document, configuration] {
    const Json setup =
        configuration.is_object() ? configuration : storedConfiguration(printing, scope);
    return renderPrintDocument(printing.renderer(), printing.labelRenderer(), document, setup,
                               false)
        .toJson();
  });
  return Json();
}

PrintArguments readPrint(const Arguments& args) {
  PrintArguments print;
  print.registerId = registerOf(args);
  if (args.has("document"))
    print.document = args.value("document");
  print.kind = args.optionalText("kind").value_or("");
  print.id = args.optionalInteger("id").value_or(0);
  print.copies = args.optionalInteger("copies").value_or(1);
  print.locale = args.optionalText("locale").value_or("");
  return print;
}

}  // namespace

std::string printingScope(const OperationCall& call, const std::string& registerId) {
  const Json scope = Json::array(
      {call.business.businessId ? std::to_string(*call.business.businessId) : "personal",
       call.transaction.identity().databaseName, "local", registerId, "printing-v1"});
  return scope.dump();
}

void printSaleAfterCommit(const OperationCall& call, const std::string& registerId, Json document) {
  if (call.printing == nullptr || call.afterCommit == nullptr)
    return;
  PrintingAccess& printing = *call.printing;
  const std::string scope = printingScope(call, registerId);
  const Json& reference = memberOrNull(document, "reference");
  PrintRequest request{scope, Json(), std::move(document),
                       reference.is_string() ? reference.get<std::string>() : "", std::nullopt};
  call.afterCommit->add([&printing, request = std::move(request)](Json answer) mutable {
    try {
      const Json read =
          invokeHostCommand(printing.bridge(), "printing_read", Json{{"scope", request.scope}});
      request.configuration = memberOrNull(read, "configuration");
      if (!request.configuration.is_object())
        return answer;  // no printer set up for the register
      const std::optional<AutomaticPrint> print = printing.printing().reserveAfterSale(request, 1);
      if (!print)
        return answer;  // not automatic, or printed before
      Json statuses = Json::array();
      for (const Json& attempt : printing.printing().submitAfterSale(*print))
        statuses.push_back({{"id", memberOrNull(attempt, "id")},
                            {"purpose", memberOrNull(attempt, "purpose")},
                            {"status", memberOrNull(attempt, "status")},
                            {"errorCode", memberOrNull(attempt, "errorCode")}});
      answer["printing"] = {{"attempts", statuses}};
    } catch (const std::exception& error) {
      // The sale is complete whatever became of its receipt: say why it did not print.
      const auto* appError = dynamic_cast<const AppError*>(&error);
      answer["printing"] = {
          {"errorCode", appError && !appError->code().empty() ? appError->code() : error.what()}};
    }
    return answer;
  });
}

void printReceiptAfterCommit(const OperationCall& call, const std::string& registerId,
                             Json document) {
  const std::string scope = printingScope(call, registerId);
  PrintingAccess& printing = printingOf(call);
  afterCommit(call, [&printing, scope, document = std::move(document)] {
    const Json configuration = storedConfiguration(printing, scope);
    const Json& reference = memberOrNull(document, "reference");
    return withoutDocument(printing.printing().printManually(
        PrintRequest{scope, configuration, document,
                     reference.is_string() ? reference.get<std::string>() : "", std::nullopt}));
  });
}

// A read of the host's printers (the spooler's queues, the network printers found around this
// machine) answered after the commit, its rejections with their printing.* codes.
Json hostPrinters(const OperationCall& call, const std::string& command) {
  PrintingAccess& printing = printingOf(call);
  afterCommit(call, [&printing, command] { return invokeHostCommand(printing.bridge(), command); });
  return Json();
}

struct NetworkPrinter {
  std::string endpoint;
  std::string modelId;
};

// A network printer checked (and made ready) or sent its test page before it is saved; either
// leaves the host's marker that lets it print automatically.
Json networkPrinterCommand(const OperationCall& call, const std::string& command,
                           const NetworkPrinter& printer) {
  PrintingAccess& printing = printingOf(call);
  afterCommit(call, [&printing, command, printer] {
    const Json answer =
        invokeHostCommand(printing.bridge(), command,
                          Json{{"endpoint", printer.endpoint}, {"modelId", printer.modelId}});
    return Json{{"endpoint", printer.endpoint},
                {"modelId", printer.modelId},
                {"status", answer.is_object() ? memberOrNull(answer, "status") : Json("ready")}};
  });
  return Json();
}

ModuleTable printersTable() {
  const std::vector<ArgumentDefinition> networkPrinterArguments = {
      required(field("endpoint", FieldKind::Text)), required(field("modelId", FieldKind::Text))};
  const auto readNetworkPrinter = [](const Arguments& args) {
    return NetworkPrinter{args.text("endpoint"), args.text("modelId")};
  };
  ModuleTable table;
  table.resource = printersDefinition();
  table.operations = {
      operation<std::string>(
          "printers.get", manifestPermission(kPrinters, "view"), OperationKind::Read,
          {field("register", FieldKind::Text)}, registerOf,
          [](const OperationCall& call, const std::string& registerId) {
            const std::string scope = printingScope(call, registerId);
            PrintingAccess& printing = printingOf(call);
            afterCommit(call, [&printing, scope] {
              const Json read =
                  invokeHostCommand(printing.bridge(), "printing_read", Json{{"scope", scope}});
              return Json{{"scope", scope}, {"configuration", memberOrNull(read, "configuration")}};
            });
            return Json();
          }),
      operation<PrinterSetup>(
          "printers.configure", manifestPermission(kPrinters, "update"), OperationKind::Write,
          {field("register", FieldKind::Text), required(field("configuration", FieldKind::Object))},
          [](const Arguments& args) {
            return PrinterSetup{registerOf(args), args.value("configuration")};
          },
          configure),
      OperationDefinition{"printers.installed",
                          manifestPermission(kPrinters, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return hostPrinters(call, "printing_discover");
                          }},
      OperationDefinition{"printers.network-discover",
                          manifestPermission(kPrinters, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return hostPrinters(call, "printing_network_discover");
                          }},
      operation<NetworkPrinter>("printers.network-check", manifestPermission(kPrinters, "update"),
                                OperationKind::Read, networkPrinterArguments, readNetworkPrinter,
                                [](const OperationCall& call, const NetworkPrinter& printer) {
                                  return networkPrinterCommand(call, "printing_network_check",
                                                               printer);
                                }),
      operation<NetworkPrinter>("printers.network-test", manifestPermission(kPrinters, "update"),
                                OperationKind::Read, networkPrinterArguments, readNetworkPrinter,
                                [](const OperationCall& call, const NetworkPrinter& printer) {
                                  return networkPrinterCommand(call, "printing_network_test",
                                                               printer);
                                }),
  };
  return table;
}

ModuleTable printsTable() {
  const std::vector<ArgumentDefinition> target = {
      field("register", FieldKind::Text),
      field("locale", FieldKind::Text),
  };
  auto with = [&target](std::vector<ArgumentDefinition> more) {
    more.insert(more.begin(), target.begin(), target.end());
    return more;
  };
  ModuleTable table;
  table.resource = printsDefinition();
  table.operations = {
      operation<PrintArguments>(
          "prints.list", manifestPermission(kPrints, "list"), OperationKind::Read,
          with({field("receiptId", FieldKind::Text)}),
          [](const Arguments& args) {
            PrintArguments print = readPrint(args);
            print.kind = args.optionalText("receiptId").value_or("");
            return print;
          },
          [](const OperationCall& call, const PrintArguments& args) {
            const std::string scope = printingScope(call, args.registerId);
            PrintingAccess& printing = printingOf(call);
            afterCommit(call, [&printing, scope, receiptId = args.kind] {
              const Json read = invokeHostCommand(
                  printing.bridge(), "printing_read",
                  Json{{"scope", scope},
                       {"receiptId", receiptId.empty() ? Json(nullptr) : Json(receiptId)}});
              return memberOrNull(read, "attempts");
            });
            return Json();
          }),
      operation<PrintArguments>(
          "prints.receipt", manifestPermission(kPrints, "create"), OperationKind::Write,
          with({required(field("document", FieldKind::Object))}), readPrint, printReceipt),
      operation<PrintArguments>(
          "prints.invoice", manifestPermission(kPrints, "create"), OperationKind::Write,
          with({required(choice("kind", {"invoices", "bills", "credit-notes", "debit-notes",
                                         "delivery-notes"})),
                required(field("id", FieldKind::Integer)), field("copies", FieldKind::Integer)}),
          readPrint, printInvoice),
      operation<PrintArguments>(
          "prints.labels", manifestPermission(kPrints, "create"), OperationKind::Write,
          with({required(field("labels", FieldKind::Records))}),
          [](const Arguments& args) {
            PrintArguments print = readPrint(args);
            print.document = Json{{"labels", args.value("labels")}};
            return print;
          },
          printLabels),
      operation<PrintArguments>("prints.test-page", manifestPermission(kPrints, "create"),
                                OperationKind::Write, target, readPrint, printTestPage),
      OperationDefinition{
          "prints.render", manifestPermission(kPrints, "view"), OperationKind::Read,
          with({field("document", FieldKind::Object),
                choice("kind",
                       {"invoices", "bills", "credit-notes", "debit-notes", "delivery-notes"}),
                field("id", FieldKind::Integer), field("configuration", FieldKind::Object)}),
          [](const Arguments& args, const OperationCall& call) {
            const PrintArguments print = readPrint(args);
            if (print.kind.empty() && !print.document.is_object())
              throw PrintingError("printing.invalid_document");
            return renderDocument(call, print,
                                  args.has("configuration") ? args.value("configuration") : Json());
          }},
  };
  return table;
}

}  // namespace kestrova::app
