// Classified document accounting (accounting_basis 2): which documents are classified, the purpose
// of each line and the plan of line nets that the classified journal posts. Pure and thread-safe;
// failures are DocumentAccountingError with their codes.
//
// The plan: every amount a non-negative multiple of the posting step (amountPrecision); supported
// purposes (inward_freight only on bills, price_allowance exactly on credit notes: linePurpose);
// inward freight in the functional currency (freightCurrency); tax > 0 needs a treatment that the
// kind accepts (taxTreatment); gross ≥ discount (controlTotal); the discount spread over the line
// grosses (allocateDocumentAmount), non-recoverable tax spread over the nets and added to them,
// and the base nets = (base control − base tax kept apart) spread over the native nets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/documents/document_kind.h"
#include "app/domain/documents/document_totals.h"

namespace kestrova::app {

inline constexpr int kDocumentAccountingBasis = 2;  // DOCUMENT_ACCOUNTING_BASIS

struct ClassificationLine {
  bool hasProduct = false;
  bool stockProduct = false;  // the product tracks inventory
  bool hasName = false;
  std::optional<std::string> purpose;
  int64_t gross = 0;  // the line total
};

struct ClassificationInput {
  DocumentKind kind = DocumentKind::Invoice;
  bool classified = false;
  std::optional<std::string> taxTreatment;
  std::optional<std::string> creditNotePurpose;
  std::string currency;
  std::string baseCurrency;
  DocumentTotals totals;
  std::vector<ClassificationLine> lines;
};

struct ClassifiedLine {
  std::string purpose;
  int64_t net = 0;
  int64_t netBase = 0;
};

struct ClassifiedPlan {
  std::vector<ClassifiedLine> lines;
  int64_t taxApart = 0;  // tax posted on its own account (0 when non-recoverable)
  int64_t taxApartBase = 0;
};

// True when the document says it is classified, carries a tax treatment, a credit-note purpose
// or any line purpose.
bool isClassifiedDocument(const ClassificationInput& input);

// The plan of a classified document, or nullopt for an unclassified one. An unclassified document
// submitted with tax > 0 fails taxTreatment ("Document tax requires a treatment and classified
// lines"); drafts are only checked when classified.
std::optional<ClassifiedPlan> planDocumentClassification(const ClassificationInput& input,
                                                         bool submitting);

}  // namespace kestrova::app
