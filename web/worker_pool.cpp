/*
 * Runs queued tasks on detached threads that share one queue and its counters under mutex_; Submit
 * starts or wakes a thread, and Stop waits until the last has left Loop.
 */
#include "web/worker_pool.hpp"

#include <thread>

namespace Calvorex::Web {

WorkerPool::WorkerPool(size_t max_threads, size_t keep_threads, std::chrono::seconds idle_time)
    : max_threads_(max_threads == 0 ? 1 : max_threads), keep_threads_(keep_threads), idle_time_(idle_time) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Submit(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  tasks_.push_back(std::move(task));
  // The new task is already counted: with one idle thread and one task still waiting for it, a
  // second gives 2 > 1 and starts a thread.
  if (tasks_.size() > idle_ && threads_ < max_threads_) {
    ++threads_;
    std::thread(&WorkerPool::Loop, this).detach();  // Stop waits for every thread
  } else {
    work_cv_.notify_one();
  }
}

void WorkerPool::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woke = work_cv_.wait_for(lock, idle_time_, [&] { return !tasks_.empty() || stopping_; });
    --idle_;
    if (!woke && threads_ > keep_threads_) break;
  }
  --threads_;
  // Notified with mutex_ held, so Stop cannot return, and the pool be destroyed, while done_cv_ is
  // in use here.
  done_cv_.notify_all();
}

void WorkerPool::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  work_cv_.notify_all();
  done_cv_.wait(lock, [&] { return threads_ == 0; });
}

}  // namespace Calvorex::Web
