// The host's pool of blocking workers.
//
// Every submitted task runs on a worker thread; an idle worker is reused, otherwise a new one is
// started (up to maxWorkers; beyond that tasks wait in FIFO order). Bodies may block for long
// (file, database, network waits) without holding up other commands. Thread-safe. The destructor
// finishes queued tasks and joins every worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::host {

class WorkerPool {
 public:
  explicit WorkerPool(size_t maxWorkers = 64);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the task. The task must not throw (wrap it; see Dispatcher).
  void submit(std::function<void()> task);

 private:
  void workerLoop();

  const size_t maxWorkers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kestrova::host
