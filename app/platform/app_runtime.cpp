/*
 * Wires one page's services together from the options it is given.
 */
#include "app/platform/app_runtime.h"

namespace kestrova::app {

// Members initialise in the header's declaration order, so bridge_, sessionStorage_ and clock_ are
// ready before client_ and database_ use them. The fallback clock's empty deleter keeps shared_ptr
// from deleting the singleton.
AppRuntime::AppRuntime(AppRuntimeOptions options)
    : bridge_(std::move(options.bridge)),
      sessionStorage_(std::move(options.sessionStorage)),
      localStorage_(std::move(options.localStorage)),
      clock_(options.clock
                 ? std::move(options.clock)
                 : std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {})),
      client_(std::make_shared<DesktopDatabaseClient>(bridge_, sessionStorage_,
                                                      std::move(options.documentId))),
      database_(
          std::make_unique<DatabaseRuntime>(client_, std::move(options.databaseHooks), clock_)),
      secureStorage_(bridge_) {}

}  // namespace kestrova::app
