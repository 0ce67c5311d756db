/*
 * Turns a document's lines and header totals into the net amounts to post per line, in document
 * and base currency. planDocumentClassification first decides whether the document is classified
 * at all, then validates the kind, tax treatment and each line's purpose before it divides any
 * amount. Discount, tax and base total are then spread in that order, each step using the nets
 * left by the one before. Grosses, shares, nets and plan lines are matched by index, so they must
 * keep the order of the input lines.
 */
#include "app/domain/documents/document_classification.h"

#include "app/domain/documents/document_errors.h"

namespace kestrova::app {
namespace {

// An explicit purpose is returned unchecked; assertPurpose judges it afterwards. Only lines
// without one get a default from their product.
std::string linePurpose(const ClassificationLine& line) {
  if (line.purpose)
    return *line.purpose;
  if (!line.hasProduct) {
    // A free-text line with a name counts as a service.
    if (line.hasName)
      return "service";
    throw DocumentAccountingError("lineItemRequired",
                                  "Select an item or add a service or freight line");
  }
  return line.stockProduct ? "merchandise" : "service";
}

void assertPurpose(const ClassificationInput& input, const ClassificationLine& line,
                   const std::string& purpose) {
  const bool known = purpose == "merchandise" || purpose == "service" ||
                     purpose == "inward_freight" || purpose == "price_allowance";
  const bool allowance = input.kind == DocumentKind::CreditNote;
  // The last test works both ways: a credit note accepts nothing but price_allowance, and other
  // kinds refuse it. As linePurpose never defaults to price_allowance, credit note lines have to
  // state it themselves.
  if (!known || (purpose == "inward_freight" && input.kind != DocumentKind::Bill) ||
      (purpose == "price_allowance") != allowance)
    throw DocumentAccountingError("linePurpose");
  if (purpose == "merchandise" && !line.stockProduct)
    throw DocumentAccountingError("linePurpose");
  if ((purpose == "inward_freight" || purpose == "price_allowance") && line.stockProduct)
    throw DocumentAccountingError("linePurpose");
  if (purpose == "inward_freight" && input.currency != input.baseCurrency)
    throw DocumentAccountingError("freightCurrency");
}

void assertTaxTreatment(const ClassificationInput& input) {
  // Only zero tax without a treatment skips the checks. A treatment given with zero tax must still
  // be one the kind accepts.
  if (input.totals.tax == 0 && !input.taxTreatment)
    return;
  if (!input.taxTreatment)
    throw DocumentAccountingError("taxTreatment");
  const std::string& treatment = *input.taxTreatment;
  const bool accepted = input.kind == DocumentKind::Bill
                            ? treatment == "recoverable" || treatment == "nonrecoverable"
                            : treatment == "authority_collected";
  if (!accepted)
    throw DocumentAccountingError("taxTreatment");
}

}  // namespace

bool isClassifiedDocument(const ClassificationInput& input) {
  if (input.classified || input.taxTreatment || input.creditNotePurpose)
    return true;
  for (const ClassificationLine& line : input.lines)
    if (line.purpose)
      return true;
  return false;
}

std::optional<ClassifiedPlan> planDocumentClassification(const ClassificationInput& input,
                                                         bool submitting) {
  const DocumentTotals& t = input.totals;
  if (!isClassifiedDocument(input)) {
    // Drafts and delivery notes pass without a plan even when they carry tax.
    if (submitting && t.tax > 0 && input.kind != DocumentKind::DeliveryNote)
      throw DocumentAccountingError("taxTreatment",
                                    "Document tax requires a treatment and classified lines");
    return std::nullopt;
  }
  if (input.kind == DocumentKind::DebitNote || input.kind == DocumentKind::DeliveryNote)
    throw DocumentAccountingError("linePurpose");
  if (input.kind == DocumentKind::CreditNote &&
      input.creditNotePurpose.value_or("") != "price_allowance")
    throw DocumentAccountingError("sourceAllowance");
  assertTaxTreatment(input);

  ClassifiedPlan plan;
  std::vector<int64_t> grosses;
  int64_t gross = 0;
  for (const ClassificationLine& line : input.lines) {
    const std::string purpose = linePurpose(line);
    assertPurpose(input, line, purpose);
    plan.lines.push_back({purpose, 0, 0});
    grosses.push_back(line.gross);
    gross += line.gross;
  }
  // Testing the discount first keeps the sum of the nets from going negative. The second test ties
  // the lines to the header: lines of 600 and 400 with discount 100 and tax 90 need a total of
  // exactly 990.
  if (gross < t.discount || t.total != gross - t.discount + t.tax)
    throw DocumentAccountingError("controlTotal",
                                  "Document control amount must match classified lines");
  const std::vector<int64_t> discounts =
      allocateDocumentAmount(t.discount, grosses, input.currency);
  std::vector<int64_t> nets;
  for (std::size_t i = 0; i < grosses.size(); ++i)
    nets.push_back(grosses[i] - discounts[i]);
  const bool nonrecoverable = input.taxTreatment.value_or("") == "nonrecoverable";
  // Non-recoverable tax becomes part of the line cost, other tax stays apart. One line of 1000
  // with discount 100 and tax 90 gives a net of 990 in the first case, and a net of 900 with 90
  // apart in the second.
  if (nonrecoverable) {
    const std::vector<int64_t> taxes = allocateDocumentAmount(t.tax, nets, input.currency);
    for (std::size_t i = 0; i < nets.size(); ++i)
      nets[i] += taxes[i];
  } else {
    plan.taxApart = t.tax;
    plan.taxApartBase = t.taxBase;
    // Without this the amount spread over the base nets below could be negative.
    if (t.taxBase > t.totalBase)
      throw DocumentAccountingError("controlTotal",
                                    "Functional tax cannot exceed the posted control total");
  }
  // taxApartBase is still 0 for non-recoverable tax, so the whole base total is spread and the tax
  // stays inside the lines.
  const std::vector<int64_t> baseNets =
      allocateDocumentAmount(t.totalBase - plan.taxApartBase, nets, input.baseCurrency);
  for (std::size_t i = 0; i < nets.size(); ++i) {
    plan.lines[i].net = nets[i];
    plan.lines[i].netBase = baseNets[i];
  }
  return plan;
}

}  // namespace kestrova::app
