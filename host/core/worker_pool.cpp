#include "host/core/worker_pool.h"

#include <system_error>

namespace kestrova::host {

WorkerPool::WorkerPool(size_t maxWorkers, ThreadStarter startThread)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      startThread_(startThread ? std::move(startThread) : [](std::function<void()> body) {
        return std::thread(std::move(body));
      }) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_)
    worker.join();
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool needsWorker = idle_ < tasks_.size() + 1 && workers_.size() < maxWorkers_;
  if (needsWorker) {
    // The worker first: a task is never queued for a thread that does not exist, where it would
    // outlive its caller's rejection and could run later after all. The new thread waits for
    // this lock before it looks at the queue.
    workers_.reserve(workers_.size() + 1);
    try {
      workers_.push_back(startThread_([this] { workerLoop(); }));
    } catch (const std::system_error& error) {
      throw WorkerStartError(std::string("cannot start a worker thread: ") + error.what());
    }
  }
  tasks_.push_back(std::move(task));
  if (!needsWorker)
    wake_.notify_one();
}

void WorkerPool::workerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_)
        return;
      ++idle_;
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

}  // namespace kestrova::host
