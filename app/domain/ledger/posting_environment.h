// What the posting engine consults besides its arguments: the settlement reader of cash documents
// (filled by the payments module) and a test-only seam that alters the lines about to be written
// after every check has passed (used to prove that the ledger audit catches a faulty engine).
//
// The environment is passed explicitly: replacePosting takes one (the standard one unless told
// otherwise), and the mutations that post pass the one their DomainServices carry
// (DomainServices::posting, null for the standard one). Nothing is kept per process or thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/ledger/cash_document_settlement.h"
#include "app/domain/store/domain_services.h"

namespace kestrova::app {

// A line exactly as the engine writes it (amounts in storage units).
struct WrittenLine {
  int64_t accountId = 0;
  std::optional<int64_t> moneyAccountId;
  std::optional<int64_t> partyId;
  std::string direction;
  int64_t amountUnits = 0;
  std::string currency;
  int64_t baseUnits = 0;
  std::string baseCurrency;
  double exchangeRate = 1;
  std::optional<std::string> description;
};

struct PostingEnvironment {
  CashDocumentSettlements* cashDocuments = nullptr;  // null: no cash-document settlement
  // Test seam: receives the checked lines just before they are written.
  std::function<void(std::vector<WrittenLine>& lines)> beforeWrite;
};

// The standard environment: the payments module's cash-document settlement reader, which keeps
// no state of its own.
const PostingEnvironment& standardPostingEnvironment();
// The environment the services carry, else the standard one (services may be null).
const PostingEnvironment& postingEnvironmentOf(const DomainServices* services);

}  // namespace kestrova::app
