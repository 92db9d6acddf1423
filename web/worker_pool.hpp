// The pool that runs request handlers off the I/O threads. Handlers may block
// for minutes (child processes, queries, probes), so the pool grows a thread
// whenever a task arrives and no thread is idle, up to max_threads (beyond
// that tasks wait in order); threads idle for longer than idle_time end.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace Calvorex::Web {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads, size_t keep_threads = 4,
                      std::chrono::seconds idle_time = std::chrono::seconds(60));
  ~WorkerPool();  // Stop()
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task on a pool thread. After Stop the task is dropped.
  void Submit(std::function<void()> task);
  // Lets queued and running tasks finish, then ends every thread.
  void Stop();

 private:
  void Loop();

  std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> tasks_;
  size_t max_threads_;
  size_t keep_threads_;
  std::chrono::seconds idle_time_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace Calvorex::Web
