// Windows process runner: CreateProcessW with an explicit list of inherited
// handles (the three pipe ends, nothing else), the process put into a job
// object before it runs, standard input and both output streams served by
// overlapped named pipes from one wait loop (each output kept up to its cap),
// the job killed at the deadline or past the cap and closed (killing what is
// left) when the run ends.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "calvorex/metrics.hpp"
#include "platform/process.hpp"

namespace Calvorex::Platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still read once the program itself has exited. A process it started may hold
// the pipes open, and the run must not wait for that one to end.
constexpr std::chrono::milliseconds kDrainGrace{500};
// How often a caller's stop flag is looked at while the program runs.
constexpr std::chrono::milliseconds kStopTick{50};
// Size of the pipe buffers and the most that one transfer moves. Every Stream buffer must be at
// least this large, since StartRead asks for this many bytes.
constexpr DWORD kBufferSize = 65536;

// The first call measures, the second converts. Empty text returns early because the conversion
// functions treat a length of zero as an error.
std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system allocates the message, so it goes back through LocalFree. Trailing line breaks and
// blanks are cut because callers put the text inside their own messages; a code without a message
// yields "Winapi error #" and the number.
std::string ErrorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) text = Narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "Winapi error #" + std::to_string(code);
  return text;
}

// Owns one kernel handle. CreateFileW and CreateNamedPipeW report failure as INVALID_HANDLE_VALUE,
// other calls as null; both are stored as null, so valid() is the one test needed. A move empties
// its source, which keeps each handle with a single owner.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      Close();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  // May be called repeatedly: the handle is cleared, so the destructor does not close it a second
  // time.
  void Close() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

bool FileExists(const std::wstring& path) {
  DWORD attr = GetFileAttributesW(path.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// The measuring call counts the terminator and the reading call does not, hence the resize: for a
// value of 5 characters they return 6 and 5. An unset variable gives empty text.
std::wstring EnvVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return v;
}

// Splits at semicolons, takes off quotes around an item and drops empty items: a;;"b c" gives a
// and b c. LookPath relies on no item being empty.
std::vector<std::wstring> SplitList(const std::wstring& s) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t end = s.find(L';', start);
    if (end == std::wstring::npos) end = s.size();
    std::wstring item = s.substr(start, end - start);
    if (item.size() >= 2 && item.front() == L'"' && item.back() == L'"') item = item.substr(1, item.size() - 2);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// The file for name: tried as given and with each PATHEXT extension; a bare
// name is searched on PATH only (never in the current directory first).
std::optional<std::wstring> LookPath(const std::string& name) {
  std::wstring wname = Widen(name);
  std::vector<std::wstring> exts = SplitList(EnvVar(L"PATHEXT"));
  if (exts.empty()) exts = {L".COM", L".EXE", L".BAT", L".CMD"};
  auto find_in = [&](const std::wstring& base) -> std::optional<std::wstring> {
    if (FileExists(base)) return base;
    for (const auto& e : exts)
      if (FileExists(base + e)) return base + e;
    return std::nullopt;
  };
  // A name with a separator or a colon is already a path, so PATH is not consulted for it.
  if (wname.find_first_of(L"\\/:") != std::wstring::npos) return find_in(wname);
  for (const auto& dir : SplitList(EnvVar(L"PATH"))) {
    std::wstring base = dir;
    // back() needs a non-empty string, which SplitList guarantees.
    if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    if (auto hit = find_in(base + wname)) return hit;
  }
  return std::nullopt;
}

// One direction of a child's standard stream: our end is an overlapped named
// pipe, the child's end an ordinary inheritable handle.
struct PipePair {
  Handle ours;
  Handle theirs;
};

// Makes a connected pair in which only the child's end can be inherited. child_reads is true for
// standard input, where we write. p is filled only when both ends are open; otherwise err receives
// the system's error code.
bool MakePipe(bool child_reads, PipePair& p, DWORD* err) {
  // Shared by all runs in the process, so that pipes made at the same moment on different threads
  // get different names.
  static std::atomic<unsigned long> counter{0};
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::wstring name = L"\\\\.\\pipe\\calvorex-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when the name already exists, instead of
    // joining somebody else's pipe. The loop then tries again with the next counter value.
    DWORD open_mode = (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                      FILE_FLAG_FIRST_PIPE_INSTANCE;
    Handle server(CreateNamedPipeW(name.c_str(), open_mode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                   kBufferSize, kBufferSize, 0, nullptr));
    if (!server.valid()) {
      *err = GetLastError();
      if (*err == ERROR_ACCESS_DENIED || *err == ERROR_PIPE_BUSY) continue;  // name taken
      return false;
    }
    DWORD access = child_reads ? (GENERIC_READ | FILE_WRITE_ATTRIBUTES) : (GENERIC_WRITE | FILE_READ_ATTRIBUTES);
    // Opened without FILE_FLAG_OVERLAPPED, because ordinary programs read and write their standard
    // handles with blocking calls.
    Handle client(CreateFileW(name.c_str(), access, 0, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!client.valid()) {
      *err = GetLastError();
      return false;
    }
    p.ours = std::move(server);
    p.theirs = std::move(client);
    return true;
  }
  return false;
}

// One overlapped transfer in flight at a time per stream.
struct Stream {
  Handle pipe;
  Handle event;
  // While pending is true the system may still use ov and the transfer's buffer, so neither may be
  // moved, reused or freed before the transfer has completed.
  OVERLAPPED ov{};
  bool pending = false;
  std::vector<char> buf;
};

// A read that finishes at once signals the event too, so quick and slow reads alike are collected
// by the wait loop. False means that nothing is in flight, and the caller closes the pipe.
bool StartRead(Stream& s) {
  s.ov = OVERLAPPED{};
  s.ov.hEvent = s.event.get();
  if (ReadFile(s.pipe.get(), s.buf.data(), kBufferSize, nullptr, &s.ov) || GetLastError() == ERROR_IO_PENDING) {
    s.pending = true;
    return true;
  }
  return false;  // broken pipe: the writer is gone
}

// Sends at most kBufferSize bytes from offset: an input of 100,000 bytes goes out as 65,536 and
// then 34,464 if each write completes in full. The bytes are not copied into s.buf, so data must
// stay unchanged until the transfer ends.
bool StartWrite(Stream& s, const std::string& data, size_t offset) {
  s.ov = OVERLAPPED{};
  s.ov.hEvent = s.event.get();
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - offset, kBufferSize));
  if (WriteFile(s.pipe.get(), data.data() + offset, chunk, nullptr, &s.ov) || GetLastError() == ERROR_IO_PENDING) {
    s.pending = true;
    return true;
  }
  return false;
}

// Cancels a transfer still in flight and waits until the system no longer
// uses its buffer.
void CancelPending(Stream& s) {
  if (!s.pending) return;
  // The transfer may still complete before the cancel reaches it; the wait below covers both
  // outcomes.
  CancelIoEx(s.pipe.get(), &s.ov);
  DWORD n = 0;
  GetOverlappedResult(s.pipe.get(), &s.ov, &n, TRUE);
  s.pending = false;
}

// Holds the variable-sized attribute block for CreateProcessW. The first initializing call is
// expected to fail and only reports the size needed; if the second fails, get() returns null and
// the destructor has nothing to delete.
class AttributeList {
 public:
  explicit AttributeList(DWORD count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) list_ = nullptr;
  }
  ~AttributeList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Blocks the caller until the run is over. Failures before the program runs come back in
// start_error. After that timed_out, stopped and output_overflow tell why a run was cut short, and
// in those cases exit_code is left as it was initialized.
ProcessResult RunProcess(const ProcessSpec& spec) {
  ProcessResult res;
  std::optional<std::wstring> path = LookPath(spec.program);
  if (!path) {
    res.start_error = ProgramNotFound(spec.program);
    return res;
  }

  PipePair in, out, err;
  DWORD perr = 0;
  if (!MakePipe(true, in, &perr) || !MakePipe(false, out, &perr) || !MakePipe(false, err, &perr)) {
    res.start_error = Error("cannot make the pipes to a child process: " + ErrorText(perr));
    return res;
  }

  std::string cmdline = QuoteWindowsArg(spec.program);
  for (const auto& a : spec.args) cmdline += " " + QuoteWindowsArg(a);
  // The program sees the name as the caller gave it, while CreateProcessW gets the path already
  // found and does no search of its own. The call may write into the command line, so it needs a
  // mutable buffer.
  std::wstring wcmd = Widen(cmdline);
  wcmd.push_back(L'\0');

  Handle process;
  Handle thread;
  {
    AttributeList attrs(1);
    // The attribute list keeps a pointer to this array, not a copy, so the array has to live until
    // the process has been created.
    HANDLE inherited[3] = {in.theirs.get(), out.theirs.get(), err.theirs.get()};
    if (!attrs.get() || !UpdateProcThreadAttribute(attrs.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                   sizeof inherited, nullptr, nullptr)) {
      res.start_error = StartFailed(Narrow(*path), ErrorText(GetLastError()));
      return res;
    }
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in.theirs.get();
    si.StartupInfo.hStdOutput = out.theirs.get();
    si.StartupInfo.hStdError = err.theirs.get();
    si.lpAttributeList = attrs.get();
    PROCESS_INFORMATION pi{};
    // Suspended until it is in its job, so nothing it starts escapes.
    if (!CreateProcessW(path->c_str(), wcmd.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si.StartupInfo, &pi)) {
      res.start_error = StartFailed(Narrow(*path), ErrorText(GetLastError()));
      return res;
    }
    process = Handle(pi.hProcess);
    thread = Handle(pi.hThread);
  }
  // The child has its own copies now. If ours stayed open, the output pipes would keep a writer
  // and never report their end.
  in.theirs.Close();
  out.theirs.Close();
  err.theirs.Close();

  // Closing the job kills whatever is still in it. Without a job (the
  // service itself in a job that forbids nesting) only the process is killed.
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info) ||
        !AssignProcessToJobObject(job.get(), process.get())) {
      // From here on a valid job means that the process is in it, which the choice between the two
      // ways of killing below depends on.
      job.Close();
    }
  }
  ResumeThread(thread.get());
  thread.Close();

  Stream sin, sout, serr;
  sin.pipe = std::move(in.ours);
  sout.pipe = std::move(out.ours);
  serr.pipe = std::move(err.ours);
  for (Stream* s : {&sin, &sout, &serr}) {
    // Manual reset: the event stays signalled after the wait until the loop has collected the
    // result and resets it.
    s->event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    s->buf.resize(kBufferSize);
  }
  size_t written = 0;
  // With no input the pipe is closed at once, so a program that reads standard input sees its end
  // instead of waiting forever.
  if (spec.stdin_data.empty() || !StartWrite(sin, spec.stdin_data, 0)) {
    if (!spec.stdin_data.empty()) res.input_error = InputNotTaken(0, spec.stdin_data.size());
    sin.pipe.Close();
  }
  // A closed pipe is how the loop knows that a stream is finished.
  if (!StartRead(sout)) sout.pipe.Close();
  if (!StartRead(serr)) serr.pipe.Close();

  // A deadline of zero means no time limit.
  const bool has_deadline = spec.deadline.count() > 0;
  const Clock::time_point deadline = Clock::now() + spec.deadline;
  std::optional<Clock::time_point> drain_until;
  bool ended = false;
  // The limits are checked at the top of every turn, before any transfer is collected, so a
  // program that writes without a pause cannot put off its deadline or a stop.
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
    bool reading = sout.pipe.valid() || serr.pipe.valid();
    if (ended && !reading) break;
    // Set once, when the exit is first seen with output still open: a program that ends at 2.0 s
    // with a pipe still held is read until 2.5 s.
    if (ended && !drain_until) drain_until = now + kDrainGrace;
    if (drain_until && now >= *drain_until) break;

    HANDLE waits[4];
    Stream* owners[4] = {};
    DWORD n = 0;
    for (Stream* s : {&sin, &sout, &serr}) {
      if (s->pipe.valid() && s->pending) {
        owners[n] = s;
        waits[n++] = s->event.get();
      }
    }
    // Placed last because the wait reports the lowest signalled index, so finished transfers are
    // collected before the exit. Its owner stays null, which tells it apart from a stream. After
    // the exit it is left out, as its handle stays signalled and would end every wait at once.
    if (!ended) waits[n++] = process.get();

    DWORD timeout = INFINITE;
    auto limit = [&](Clock::time_point until) {
      // The added millisecond makes up for rounding down: with 0.4 ms left the wait is 1 ms, not a
      // string of zero waits. The nearest limit wins, so a deadline 3 s away together with a stop
      // flag gives 51 ms.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
      timeout = std::min<DWORD>(timeout, static_cast<DWORD>(std::max<long long>(left, 0)));
    };
    if (has_deadline) limit(deadline);
    if (drain_until) limit(*drain_until);
    if (spec.stop) limit(now + kStopTick);
    if (n == 0) break;
    DWORD w = WaitForMultipleObjects(n, waits, FALSE, timeout);
    // The checks at the top of the loop find out which limit, if any, was reached.
    if (w == WAIT_TIMEOUT) continue;
    if (w >= WAIT_OBJECT_0 + n) break;  // wait failed
    DWORD i = w - WAIT_OBJECT_0;
    if (waits[i] == process.get() && !owners[i]) {
      ended = true;
      continue;
    }
    Stream* s = owners[i];
    DWORD got = 0;
    BOOL ok = GetOverlappedResult(s->pipe.get(), &s->ov, &got, FALSE);
    s->pending = false;
    ResetEvent(s->event.get());
    if (s == &sin) {
      // The program no longer takes input. That is recorded, but the run goes on, since it may
      // still write output and exit normally.
      if (!ok) {
        res.input_error = InputNotTaken(written, spec.stdin_data.size());
        sin.pipe.Close();
        continue;
      }
      written += got;
      if (written == spec.stdin_data.size() || !StartWrite(sin, spec.stdin_data, written)) {
        if (written != spec.stdin_data.size()) res.input_error = InputNotTaken(written, spec.stdin_data.size());
        // Closing our end is what tells the program that its input is complete.
        sin.pipe.Close();
      }
      continue;
    }
    if (!ok) {  // ERROR_BROKEN_PIPE: end of file
      s->pipe.Close();
      continue;
    }
    std::string& into = s == &sout ? res.out : res.err;
    // With a cap of 100,000 and 65,536 bytes kept, room is 34,464; another 65,536 bytes would fill
    // it and end the run as an overflow. Output of exactly the cap is no overflow. The min keeps
    // the unsigned subtraction from wrapping.
    size_t room = spec.max_output - std::min(spec.max_output, into.size());
    if (got > room) {
      AppendKept(into, s->buf.data(), room, spec.max_output);
      // 1 stands for standard output, 2 for standard error.
      res.output_overflow = s == &sout ? 1 : 2;
      break;
    }
    AppendKept(into, s->buf.data(), got, spec.max_output);
    if (!StartRead(*s)) s->pipe.Close();
  }

  // A program that ended before taking all of its input left it unread,
  // whether or not the closed pipe was noticed inside the loop.
  if (!res.timed_out && !res.stopped && !res.output_overflow && !res.input_error && sin.pipe.valid() &&
      written < spec.stdin_data.size()) {
    res.input_error = InputNotTaken(written, spec.stdin_data.size());
  }

  // The tree goes whole: at the deadline or past the output cap the program
  // with everything it started, otherwise whatever it left running.
  const bool killed = res.timed_out || res.stopped || res.output_overflow;
  // A program that has already exited keeps its own exit code; the 1 goes to processes that are
  // still running.
  if (job.valid())
    TerminateJobObject(job.get(), 1);
  else if (killed)
    TerminateProcess(process.get(), 1);
  // Termination is only requested above and finishes later. The exit code is final once this wait
  // returns.
  WaitForSingleObject(process.get(), INFINITE);
  // Needed before the streams go out of scope: a transfer still in flight would go on using their
  // buffers or the caller's input.
  for (Stream* s : {&sin, &sout, &serr}) CancelPending(*s);
  if (!killed) {
    DWORD code = 0;
    // Codes above the int range turn negative: 0xC0000005, an access violation, is reported as
    // -1073741819.
    if (GetExitCodeProcess(process.get(), &code)) res.exit_code = static_cast<int>(code);
  }
  return res;
}

}  // namespace Calvorex::Platform
