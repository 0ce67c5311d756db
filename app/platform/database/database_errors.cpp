/*
 * Sorts a stored exception by rethrowing it, since an exception_ptr shows its type only to a catch
 * clause.
 */
#include "app/platform/database/database_errors.h"

namespace kestrova::app {

bool isOutcomeUnknown(const std::exception_ptr& error) {
  if (!error)
    return false;
  try {
    std::rethrow_exception(error);
  } catch (const TransactionOutcomeUnknownError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace kestrova::app
