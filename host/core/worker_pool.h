// The host's pool of blocking workers.
//
// Every submitted task runs on a worker thread; an idle worker is reused, otherwise a new one is
// started (up to maxWorkers; beyond that tasks wait in FIFO order). Bodies may block for long
// (file, database, network waits) without holding up other commands. A task is queued only once
// a worker to run it exists: when a new worker is needed and its thread cannot be started,
// submit() throws WorkerStartError and the task is dropped, never run later. Thread-safe. The
// destructor finishes queued tasks and joins every worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrova::host {

class WorkerStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WorkerPool {
 public:
  // Starts a thread running the body (std::thread by default; tests make it fail). Throws
  // std::system_error when the thread cannot be started.
  using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

  explicit WorkerPool(size_t maxWorkers = 64, ThreadStarter startThread = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. The task must not throw (wrap it; see Dispatcher). Throws
  // WorkerStartError (with the system's text) when the worker it needs cannot be started.
  void submit(std::function<void()> task);

 private:
  void workerLoop();

  const size_t maxWorkers_;
  const ThreadStarter startThread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrova::host
