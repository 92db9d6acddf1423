// Hands items to a consumer running on a thread of its own, in the order
// they were put, so that the consumer's work (writing a list's JSON) overlaps
// the producer's (reading and merging the next records). Items travel in
// batches, and at most kQueued batches wait: a slow consumer holds the
// producer back instead of letting records pile up in memory.
//
// The items themselves come back: once the consumer is through a batch, the
// batch returns to the producer, and Next hands its items out again as the
// consumer left them. A record that is cleared by copy assignment from a
// blank one (ClearKeepingCapacity) then keeps the memory of its texts, and
// the next row's values land there without allocating.
//
//   HandOff<Rec> out([&](Rec&& r) { ... });   // runs on the hand-off thread
//   Rec& rec = out.Next();                     // a spent item, or a new one
//   ClearKeepingCapacity(rec); ... fill rec ...
//   out.Put();                                 // rec goes to the consumer
//   out.Put(std::move(other));                 // the same in one step
//   out.Finish();   // every item consumed, thread joined (also by the destructor)
//
// The consumer may move from the item it gets (it is cleared before reuse)
// and must not throw. Whatever it touches is the hand-off thread's until
// Finish returns. At most (kQueued + 2) * kBatch items exist at a time.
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

// Sets rec to a default-constructed T through copy assignment, which leaves
// texts and lists their memory (std::string and std::vector reuse their
// buffers when the source fits).
template <class T>
void ClearKeepingCapacity(T& rec) {
  static const T blank{};
  rec = blank;
}

template <class T>
class HandOff {
 public:
  static constexpr size_t kBatch = 32;
  static constexpr size_t kQueued = 4;
  // A consumer with nothing to do sleeps until this many batches wait (or
  // the end): it wakes half as often as for each batch, and works through
  // the queue in one go.
  static constexpr size_t kWake = 2;

  explicit HandOff(std::function<void(T&&)> consume) : consume_(std::move(consume)), thread_([this] { Loop(); }) {}
  ~HandOff() { Finish(); }
  HandOff(const HandOff&) = delete;
  HandOff& operator=(const HandOff&) = delete;

  // The item the next Put hands over: the same one until then.
  T& Next() {
    if (filled_ == filling_.size()) {
      if (filling_.capacity() < kBatch) filling_.reserve(kBatch);
      filling_.emplace_back();
    }
    return filling_[filled_];
  }

  // Hands over the item Next gave.
  void Put() {
    Next();  // there is one even where Next was not called
    if (++filled_ >= kBatch) Send();
  }

  void Put(T&& item) {
    Next() = std::move(item);
    Put();
  }

  void Finish() {
    if (!thread_.joinable()) return;
    if (filled_ > 0) Send();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  // Queues the batch being filled and goes on with one the consumer is
  // through with (or a new one).
  void Send() {
    filling_.resize(filled_);  // an item taken by Next but not put stays behind
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(filling_));
    const bool wake = queue_.size() >= kWake;
    filling_ = {};
    if (!spent_.empty()) {
      filling_ = std::move(spent_.back());
      spent_.pop_back();
    }
    lock.unlock();
    if (wake) changed_.notify_all();
    filled_ = 0;
  }

  void Loop() {
    std::vector<T> batch;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!batch.empty()) spent_.push_back(std::move(batch));
        if (queue_.empty()) changed_.wait(lock, [&] { return closed_ || queue_.size() >= kWake; });
        if (queue_.empty()) return;  // closed and drained
        batch = std::move(queue_.front());
        queue_.pop_front();
      }
      changed_.notify_all();  // the producer may wait for room
      for (T& item : batch) consume_(std::move(item));
    }
  }

  std::function<void(T&&)> consume_;
  std::vector<T> filling_;
  size_t filled_ = 0;  // items of filling_ put
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<T>> queue_;
  std::vector<std::vector<T>> spent_;  // consumed, for Next to hand out again
  bool closed_ = false;
  std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace Calvorex
