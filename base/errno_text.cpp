/*
 * Turns errno values into message text, prefixed with what failed and a colon when the caller
 * names it.
 */
#include "base/errno_text.h"

#include <system_error>

namespace kestrova {

std::string errnoText(int error) {
  return std::generic_category().message(error);
}

std::string errnoMessage(std::string_view what, int error) {
  if (what.empty())
    return errnoText(error);
  std::string message(what);
  message += ": ";
  message += errnoText(error);
  return message;
}

}  // namespace kestrova
