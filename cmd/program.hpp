// The service object: Init, Start and Stop, called in this order by the
// platform's service wrapper. Start returns once the long-lived tasks run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calvorex/config.hpp"
#include "platform/service.hpp"

namespace Calvorex {

// A one-shot broadcast without payload: Fire wakes every waiter, now and later.
class QuitSignal {
 public:
  void Fire();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool fired_ = false;
};

// Counts tasks that Stop waits for.
class WaitGroup {
 public:
  void Add(int n);
  void Done();
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
};

class Program : public Platform::ServiceObject {
 public:
  Program(std::vector<std::string> args, std::string program_name)
      : args_(std::move(args)), program_name_(std::move(program_name)) {}
  ~Program() override;

  Error Init(const Platform::ServiceEnvironment& env) override;
  Error Start() override;
  Error Stop() override;
  // Reopens the log files (moved away by a rotation).
  void Hangup() override;

 private:
  void ShutdownTask();

  std::vector<std::string> args_;
  std::string program_name_;
  ConfigStruct config_;  // written once in Start, read-only afterwards
  WaitGroup wg_;
  QuitSignal quit_;
  std::thread shutdown_thread_;
  // Asks the API server to stop within the limit; set when the server is built.
  std::function<Error(std::chrono::seconds)> api_shutdown_;
};

}  // namespace Calvorex
