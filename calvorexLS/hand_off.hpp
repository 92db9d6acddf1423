// Hands items to a consumer running on a thread of its own, in the order
// they were put, so that the consumer's work (writing a list's JSON) overlaps
// the producer's (reading and merging the next records). Items travel in
// small batches, and at most kQueued batches wait: a slow consumer holds the
// producer back instead of letting records pile up in memory.
//
//   HandOff<Rec> out([&](Rec&& r) { ... });   // runs on the hand-off thread
//   out.Put(std::move(rec)); ...
//   out.Finish();   // every item consumed, thread joined (also by the destructor)
//
// The consumer must not throw. Whatever it touches is the hand-off thread's
// until Finish returns.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Calvorex {

template <class T>
class HandOff {
 public:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kQueued = 4;

  explicit HandOff(std::function<void(T&&)> consume) : consume_(std::move(consume)), thread_([this] { Loop(); }) {}
  ~HandOff() { Finish(); }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  void Put(T&& item) {
    filling_.push_back(std::move(item));
    if (filling_.size() >= kBatch) Send();
  }

  void Finish() {
    if (!thread_.joinable()) return;
    if (!filling_.empty()) Send();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  void Send() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(filling_));
    lock.unlock();
    changed_.notify_all();
    filling_ = {};
    filling_.reserve(kBatch);
  }

  void Loop() {
    for (;;) {
      std::vector<T> batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;  // closed and drained
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();
      for (T& item : batch) consume_(std::move(item));
    }
  }

  std::function<void(T&&)> consume_;
  std::vector<T> filling_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<T>> queue_;
  bool closed_ = false;
  std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace Calvorex
