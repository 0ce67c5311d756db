// Failures of system calls as texts and exceptions. Thread-safe (the texts come from
// std::generic_category, not from the non-reentrant strerror).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kestrova {

// The system's text of an errno value ("No such file or directory").
std::string errnoText(int error);

// what + ": " + the system's text, or the text alone when what is empty.
std::string errnoMessage(std::string_view what, int error);

// Throws Error(leading..., errnoMessage(what, error)): the caller's exception type with its own
// leading constructor arguments (a kind, a code), the message last.
template <typename Error, typename... Leading>
[[noreturn]] void failWithErrno(int error, std::string_view what, Leading&&... leading) {
  throw Error(std::forward<Leading>(leading)..., errnoMessage(what, error));
}

}  // namespace kestrova
