#include "app/printing/receipt_printing.h"

#include <cmath>

#include "app/platform/bridge/calling_convention.h"
#include "app/printing/print_document.h"
#include "app/printing/printing_error.h"
#include "app/printing/receipt_labels.h"
#include "app/printing/receipt_rows.h"
#include "base/canonical_json.h"
#include "base/json_members.h"
#include "base/random.h"

namespace kestrova::app {
namespace {

double paperNumber(const Json& paper, std::string_view name) {
  const Json* value = presentMember(paper, name);
  if (!value || !value->is_number() || !std::isfinite(value->get<double>())) {
    throw PrintingError("printing.invalid_configuration");
  }
  return value->get<double>();
}

std::string status(const Json& attempt) {
  const Json* value = presentMember(attempt, "status");
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool isUnsent(const Json& attempt) {
  const std::string current = status(attempt);
  return current == "waiting" || current == "prepared";
}

const Json& revisionOf(const Json& configuration) {
  return memberOrNull(configuration, "revision");
}

std::string documentLocale(const Json& document) {
  const Json* locale = presentMember(document, "locale");
  return locale && locale->is_string() ? locale->get<std::string>() : std::string("en");
}

// The copy mark goes right under the document's title, so a reprint cannot pass for the original.
void markAsCopy(std::vector<ReceiptRow>& rows, std::string_view locale) {
  ReceiptRow mark;
  mark.text = std::string(receiptLabels(locale).copy);
  mark.style = RowStyle::title;
  mark.centered = true;
  auto title = std::find_if(rows.begin(), rows.end(),
                            [](const ReceiptRow& row) { return row.style == RowStyle::title; });
  rows.insert(title == rows.end() ? rows.begin() : title + 1, std::move(mark));
}

}  // namespace

ReceiptPaper receiptPaperOf(const Json& configuration) {
  const Json& paper = memberOrNull(configuration, "paper");
  if (!paper.is_object())
    throw PrintingError("printing.invalid_configuration");
  ReceiptPaper result;
  result.widthMm = paperNumber(paper, "widthMm");
  result.printableWidthMm = paperNumber(paper, "printableWidthMm");
  result.leftMm = paperNumber(paper, "leftMm");
  result.topMm = paperNumber(paper, "topMm");
  result.bottomMm = paperNumber(paper, "bottomMm");
  const double dpi = paperNumber(paper, "dpi");
  if (dpi != 203 && dpi != 300)
    throw PrintingError("printing.invalid_configuration");
  result.dpi = static_cast<int>(dpi);
  return result;
}

ReceiptPrinting::ReceiptPrinting(HostBridge& bridge, const ReceiptFonts& fonts, const Clock& clock,
                                 AuthorityCheck checkAuthority, IdSource newId)
    : bridge_(bridge),
      renderer_(fonts),
      labels_(fonts),
      clock_(clock),
      checkAuthority_(std::move(checkAuthority)),
      newId_(newId ? std::move(newId) : IdSource(randomUuidV4)) {}

void ReceiptPrinting::checkAuthority() const {
  if (checkAuthority_)
    checkAuthority_();
}

Json ReceiptPrinting::newAttempt(const PrintRequest& request, const std::string& purpose,
                                 bool automatic, const std::string& initialStatus) const {
  const Json& receiptId = memberOrNull(request.document, "receiptId");
  if (!receiptId.is_string())
    throw PrintingError("printing.invalid_document");
  Json attempt = {{"id", newId_()},
                  {"scope", request.scope},
                  {"receiptId", receiptId},
                  {"reference", request.reference},
                  {"purpose", purpose},
                  {"automatic", automatic},
                  {"status", initialStatus},
                  {"createdAt", isoInstant(clock_.nowMillis())},
                  {"configuration", request.configuration},
                  {"document", request.document},
                  {"outputHash", nullptr},
                  {"rendererVersion", nullptr},
                  {"jobId", nullptr},
                  {"errorCode", nullptr}};
  if (request.presetTemplate)
    attempt["template"] = *request.presetTemplate;
  return attempt;
}

Json ReceiptPrinting::reserve(const Json& attempt) {
  return invokeHostCommand(bridge_, "printing_reserve", Json{{"attempt", attempt}});
}

std::vector<ReceiptRow> ReceiptPrinting::documentRows(const Json& document, bool copy) {
  std::vector<ReceiptRow> rows;
  if (const Json* rowsMember = presentMember(document, "rows")) {
    rows = readReceiptRows(*rowsMember);
  } else {
    rows = printDocumentRows(readPosPrintDocument(document));
  }
  if (copy)
    markAsCopy(rows, documentLocale(document));
  return rows;
}

PrintArtifact renderPrintDocument(ReceiptRenderer& receipts, LabelRenderer& labels,
                                  const Json& document, const Json& configuration, bool copy) {
  if (presentMember(configuration, "labelStock")) {
    return labels.render(readProductLabels(memberOrNull(document, "labels")),
                         readLabelPrintSetup(configuration));
  }
  return receipts.render(ReceiptPrinting::documentRows(document, copy),
                         receiptPaperOf(configuration), documentLocale(document));
}

PrintArtifact ReceiptPrinting::render(const Json& document, const Json& configuration, bool copy) {
  return renderPrintDocument(renderer_, labels_, document, configuration, copy);
}

Json ReceiptPrinting::submitAttempt(const Json& attempt) {
  checkAuthority();
  if (!isUnsent(attempt))
    return attempt;
  const Json& document = memberOrNull(attempt, "document");
  if (!document.is_object())
    throw PrintingError("printing.invalid_document");
  const Json& configuration = memberOrNull(attempt, "configuration");
  const std::string id = memberOrNull(attempt, "id").get<std::string>();
  const std::string key = canonicalJson(Json::array({document, configuration}));
  auto cached = rendered_.find(id);
  if (cached == rendered_.end() || cached->second.first != key) {
    const bool copy = memberOrNull(attempt, "purpose") == "reprint";
    cached =
        rendered_.insert_or_assign(id, std::make_pair(key, render(document, configuration, copy)))
            .first;
  }
  checkAuthority();
  return invokeHostCommand(bridge_, "printing_submit",
                           Json{{"scope", memberOrNull(attempt, "scope")},
                                {"attemptId", id},
                                {"artifact", cached->second.second.toJson()}});
}

Json ReceiptPrinting::printManually(const PrintRequest& request) {
  checkAuthority();
  const Json original = reserve(newAttempt(request, "original", false, "prepared"));
  if (status(original) == "submitting")
    throw PrintingError("printing.printer_busy");
  if (isUnsent(original) &&
      revisionOf(memberOrNull(original, "configuration")) == revisionOf(request.configuration)) {
    return submitAttempt(original);
  }
  return submitAttempt(reserve(newAttempt(request, "reprint", false, "prepared")));
}

std::optional<AutomaticPrint> ReceiptPrinting::reserveAfterSale(const PrintRequest& request,
                                                                int copies) {
  if (memberOrNull(request.configuration, "autoPrint") != true)
    return std::nullopt;
  Json attempt = newAttempt(request, "original", true, "waiting");
  std::vector<std::string> copyIds;
  for (int i = 1; i < copies; ++i)
    copyIds.push_back(newId_());
  if (!copyIds.empty())
    attempt["copyIds"] = copyIds;
  Json reserved = reserve(attempt);
  if (status(reserved) != "waiting")
    return std::nullopt;
  return AutomaticPrint{std::move(reserved), std::move(copyIds), request};
}

std::vector<Json> ReceiptPrinting::submitAfterSale(const AutomaticPrint& print) {
  std::vector<Json> outcomes{submitAttempt(print.original)};
  for (const std::string& copyId : print.copyIds) {
    if (status(outcomes.back()) != "accepted")
      break;
    Json copy = newAttempt(print.request, "reprint", false, "prepared");
    copy["id"] = copyId;
    outcomes.push_back(submitAttempt(reserve(copy)));
  }
  return outcomes;
}

std::vector<Json> ReceiptPrinting::printInvoice(const PrintRequest& request, int copies) {
  try {
    const bool networkReceipt = memberOrNull(request.configuration, "adapter") == "network-tcp" &&
                                memberOrNull(request.configuration, "modelId") == "receipt";
    if (networkReceipt && copies > 1) {
      PrintRequest withCopies = request;
      withCopies.document["copies"] = copies;
      return {printManually(withCopies)};
    }
    std::vector<Json> outcomes{printManually(request)};
    for (int i = 1; i < copies && status(outcomes.back()) == "accepted"; ++i) {
      outcomes.push_back(submitAttempt(reserve(newAttempt(request, "reprint", false, "prepared"))));
    }
    return outcomes;
  } catch (const PrintingError& error) {
    if (error.code() == "printing.receipt_too_long")
      throw PrintingError("printing.invoice_too_long");
    throw;
  }
}

Json ReceiptPrinting::printLabels(const PrintRequest& request) {
  checkAuthority();
  return submitAttempt(reserve(newAttempt(request, "reprint", false, "prepared")));
}

Json ReceiptPrinting::printConnectionTest(const std::string& scope, const Json& configuration,
                                          const std::string& locale) {
  const std::string time = isoInstant(clock_.nowMillis());
  PrintRequest request{scope, configuration,
                       Json{{"schemaVersion", 1},
                            {"receiptId", "test:" + newId_()},
                            {"locale", locale},
                            {"rows", receiptRowsToJson(connectionTestRows(time, locale))}},
                       "TEST", std::nullopt};
  checkAuthority();
  return submitAttempt(reserve(newAttempt(request, "test", false, "prepared")));
}

}  // namespace kestrova::app
