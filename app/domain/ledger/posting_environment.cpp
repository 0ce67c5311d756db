/*
 * Keeps a per-thread pointer to the environment in force; a scope saves the previous pointer and
 * restores it, so nested scopes must end in reverse order of creation.
 */
#include "app/domain/ledger/posting_environment.h"

#include "app/domain/payments/cash_documents.h"

namespace kestrova::app {
namespace {

thread_local const PostingEnvironment* tCurrent = nullptr;

}  // namespace

const PostingEnvironment& standardPostingEnvironment() {
  static const PostingEnvironment kStandard{&standardCashDocumentSettlements(), {}};
  return kStandard;
}

const PostingEnvironment& currentPostingEnvironment() {
  return tCurrent != nullptr ? *tCurrent : standardPostingEnvironment();
}

ScopedPostingEnvironment::ScopedPostingEnvironment(PostingEnvironment environment)
    : environment_(std::move(environment)), previous_(tCurrent) {
  // Points at the member because the argument dies when the constructor returns.
  tCurrent = &environment_;
}

ScopedPostingEnvironment::~ScopedPostingEnvironment() {
  tCurrent = previous_;
}

}  // namespace kestrova::app
