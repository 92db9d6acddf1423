// POSIX process runner: posix_spawn of an argument list (no shell) into a
// process group of its own, standard input fed and both output streams read
// up to their cap through one poll loop, the group killed at the deadline or
// past the cap and whatever it left behind killed once the program has ended,
// the child always reaped.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "calvorex/metrics.hpp"
#include "platform/programs.hpp"

extern char** environ;

namespace Calvorex::Platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long the output pipes may stay open after the program itself has
// ended (held by something it left running) before the rest is killed.
constexpr std::chrono::milliseconds kDrainGrace{500};
// Poll tick used to notice the program's end while a descendant keeps the
// pipes open.
constexpr int kTickMs = 50;

// Errno text in the lower-case form the rest of the log uses.
std::string ErrnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

bool MakePipe(Pipe& p, int* err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *err = errno;
    return false;
  }
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return true;
}

// A name without a slash is looked up on PATH, as FindProgram does; a name
// with one is used as given.
std::optional<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  return FindProgram(name);
}

// SIGPIPE from writing to a child that closed its input must not end the
// service: it is blocked on this thread while writing and a pending one is
// consumed afterwards.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SigpipeGuard() {
    if (!was_pending_) {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGPIPE);
      struct timespec zero = {0, 0};
      while (sigtimedwait(&set, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

enum class ReadState { kOpen, kEnded, kOverflow };

// Reads what is available into out, which keeps at most max bytes: kEnded at
// end of file or on a hard error, kOverflow once more than max came.
ReadState ReadSome(int fd, std::string& out, size_t max) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t got = static_cast<size_t>(n);
      size_t room = max - std::min(max, out.size());
      if (got > room) {
        AppendKept(out, buf, room, max);
        return ReadState::kOverflow;
      }
      AppendKept(out, buf, got, max);
      if (got < sizeof buf) return ReadState::kOpen;
      continue;
    }
    if (n == 0) return ReadState::kEnded;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadState::kOpen : ReadState::kEnded;
  }
}

void SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// True once the child has ended; it stays a zombie (not reaped), so its id
// and its process group id cannot be reused while the group is killed.
bool HasEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return true;  // nothing to wait for: treat as ended
  }
  return info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace

ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult res;
  std::optional<std::string> path = LookPath(spec.program);
  if (!path) {
    res.start_error = ProgramNotFound(spec.program);
    return res;
  }

  Pipe in, out, err;
  int perr = 0;
  if (!MakePipe(in, &perr) || !MakePipe(out, &perr) || !MakePipe(err, &perr)) {
    res.start_error = Error("cannot make the pipes to a child process: " + ErrnoText(perr));
    return res;
  }

  pid_t pid = -1;
  {
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions_, in.read.get(), 0);
    posix_spawn_file_actions_adddup2(&setup.actions_, out.write.get(), 1);
    posix_spawn_file_actions_adddup2(&setup.actions_, err.write.get(), 2);
    // Nothing else of this process reaches the child, whatever flags other
    // parts of the service gave their descriptors.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attr_, &empty);
    posix_spawnattr_setsigdefault(&setup.attr_, &defaults);
    posix_spawnattr_setpgroup(&setup.attr_, 0);
    posix_spawnattr_setflags(&setup.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_store;
    argv_store.reserve(spec.args.size() + 1);
    argv_store.push_back(spec.program);
    for (const auto& a : spec.args) argv_store.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    int rc = ::posix_spawn(&pid, path->c_str(), &setup.actions_, &setup.attr_, argv.data(), environ);
    if (rc != 0) {
      res.start_error = StartFailed(*path, ErrnoText(rc));
      return res;
    }
  }
  in.read.Close();
  out.write.Close();
  err.write.Close();

  SetNonBlocking(in.write.get());
  SetNonBlocking(out.read.get());
  SetNonBlocking(err.read.get());
  if (spec.stdin_data.empty()) in.write.Close();

  const bool has_deadline = spec.deadline.count() > 0;
  const Clock::time_point deadline = Clock::now() + spec.deadline;
  std::optional<Clock::time_point> drain_until;  // set once the program has ended
  size_t written = 0;
  // Reads one stream; which: 1 standard output, 2 standard error.
  auto drain = [&](Fd& fd, std::string& into, int which) {
    ReadState state = ReadSome(fd.get(), into, spec.max_output);
    if (state == ReadState::kEnded) fd.Close();
    if (state == ReadState::kOverflow && !res.output_overflow) res.output_overflow = which;
  };
  {
    SigpipeGuard sigpipe;
    for (;;) {
      Clock::time_point now = Clock::now();
      if (has_deadline && now >= deadline) {
        res.timed_out = true;
        Metrics::ChildKilledAtDeadline();
        break;
      }
      if (spec.stop && spec.stop->load()) {
        res.stopped = true;
        break;
      }
      bool ended = HasEnded(pid);
      bool reading = out.read.open() || err.read.open();
      if (ended && !reading) break;
      if (ended && !drain_until) drain_until = now + kDrainGrace;
      if (drain_until && now >= *drain_until) break;

      pollfd fds[3];
      int n = 0;
      int in_idx = -1, out_idx = -1, err_idx = -1;
      if (in.write.open()) {
        in_idx = n;
        fds[n++] = {in.write.get(), POLLOUT, 0};
      }
      if (out.read.open()) {
        out_idx = n;
        fds[n++] = {out.read.get(), POLLIN, 0};
      }
      if (err.read.open()) {
        err_idx = n;
        fds[n++] = {err.read.get(), POLLIN, 0};
      }

      // The tick notices the program's end while the pipes stay open, or
      // while it runs on after closing them.
      int timeout = kTickMs;
      if (has_deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (left < timeout) timeout = static_cast<int>(left);
      }
      int ready = ::poll(n ? fds : nullptr, static_cast<nfds_t>(n), timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready == 0) continue;

      if (in_idx >= 0 && fds[in_idx].revents) {
        if (fds[in_idx].revents & (POLLERR | POLLHUP)) {
          res.input_error = InputNotTaken(written, spec.stdin_data.size());
          in.write.Close();
        } else {
          ssize_t w = ::write(in.write.get(), spec.stdin_data.data() + written, spec.stdin_data.size() - written);
          if (w > 0) {
            written += static_cast<size_t>(w);
            if (written == spec.stdin_data.size()) in.write.Close();
          } else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            res.input_error = Error("cannot write the program's standard input: " + ErrnoText(errno));
            in.write.Close();
          }
        }
      }
      if (out_idx >= 0 && fds[out_idx].revents) drain(out.read, res.out, 1);
      if (err_idx >= 0 && fds[err_idx].revents && !res.output_overflow) drain(err.read, res.err, 2);
      if (res.output_overflow) break;
    }
  }

  // A program that ended before taking all of its input left it unread,
  // whether or not the closed pipe was noticed inside the loop.
  if (!res.timed_out && !res.stopped && !res.output_overflow && !res.input_error && in.write.open() &&
      written < spec.stdin_data.size()) {
    res.input_error = InputNotTaken(written, spec.stdin_data.size());
  }

  // The group goes whole: at the deadline or past the output cap the program
  // with everything it started, otherwise whatever it left running. The
  // program itself is still unreaped here, so the group id is still its own.
  ::kill(-pid, SIGKILL);
  int code = Reap(pid);
  if (!res.output_overflow && out.read.open()) drain(out.read, res.out, 1);
  if (!res.output_overflow && err.read.open()) drain(err.read, res.err, 2);
  if (!res.timed_out && !res.stopped && !res.output_overflow) res.exit_code = code;
  return res;
}

}  // namespace Calvorex::Platform
