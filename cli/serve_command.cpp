#include "cli/serve_command.h"

#include <signal.h>

#include <thread>

#include "cli/front_end_server.h"
#include "cli/front_end_service.h"
#include "host/app/app_config.h"

namespace kestrova::cli {
namespace {

constexpr const char* kUsage = "Usage: kestrova serve [--port <1-65535>]\n";

struct UsageError {
  std::string message;
};

int readPort(const std::vector<std::string>& arguments) {
  if (arguments.empty())
    return 0;
  if (arguments.size() != 2 || arguments[0] != "--port")
    throw UsageError{"expected --port <number>"};
  const std::string& text = arguments[1];
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    throw UsageError{"--port takes a number from 1 to 65535"};
  const int port = std::stoi(text);
  if (port < 1 || port > 65535)
    throw UsageError{"--port takes a number from 1 to 65535"};
  return port;
}

}  // namespace

int runServeCommand(const std::vector<std::string>& arguments, const AppPaths& paths,
                    std::ostream& out, std::ostream& err) {
  int port = 0;
  try {
    port = readPort(arguments);
  } catch (const UsageError& error) {
    err << "kestrova serve: " << error.message << "\n" << kUsage;
    return 2;
  }
  // SIGINT and SIGTERM are taken by a thread of ours, which stops the server cleanly so that the
  // databases are closed and the data folder is released.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  try {
    FrontEndService service(paths);
    FrontEndServer server(service, newServeToken(),
                          host::contentSecurityPolicy(host::embeddedAppConfig()));
    server.bind(port);
    out << "Kestrova Business is served at " << server.url() << "\n"
        << "Open it in a browser on this machine; press Ctrl+C to stop." << std::endl;
    std::thread stopper([&server, signals] {
      int received = 0;
      sigwait(&signals, &received);
      server.stop();
    });
    server.listen();
    // listen() also ends when the server fails; wake the stopper in that case.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return 0;
  } catch (const std::exception& error) {
    err << "kestrova serve: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace kestrova::cli
