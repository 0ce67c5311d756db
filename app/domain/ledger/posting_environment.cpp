#include "app/domain/ledger/posting_environment.h"

#include "app/domain/payments/cash_documents.h"

namespace kestrova::app {

const PostingEnvironment& standardPostingEnvironment() {
  static const PostingEnvironment kStandard{&standardCashDocumentSettlements(), {}};
  return kStandard;
}

const PostingEnvironment& postingEnvironmentOf(const DomainServices* services) {
  return services != nullptr && services->posting != nullptr ? *services->posting
                                                             : standardPostingEnvironment();
}

}  // namespace kestrova::app
