// The process log and the one writer of the log file. The log file has one
// handle, held here: the application log (ApplLog), the process log once
// redirected to the file, and the HTTP servers' log all write through it,
// so a reopen after the file was moved (log rotation) takes every kind of
// line to the new file at once. Lines are "2021/05/10 14:03:07 text\n",
// each written whole. Thread-safe.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace Calvorex {

inline constexpr const char* kLogFilePath = "../log/calvorex.log";

// The process log: its output is standard error until redirected.
namespace ProcessLog {
// text as the body of one log-file line: a single line feed at its end is
// the line's end and dropped; every other control character (C0, DEL, and
// the line breaks U+0085, U+2028, U+2029) is written escaped as \n, \r,
// \t, \x1b or \u2028, so that one event stays one line whatever a caller or
// a child program put into it. Text without them comes back unchanged.
std::string LineText(std::string_view text);
// The whole line for text: local date and time, a blank, LineText(text), a
// line feed.
std::string StampedLine(std::string_view text);
// printf's formatting of fmt with the arguments in ap (ap is used up).
std::string FormatV(const char* fmt, va_list ap);
void Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Print(std::string_view text);
// Makes the log file at path the output, opening it (append, create, 0666)
// unless the handle already names that file: a file moved or removed since
// is opened anew, a handle on another path closed. On failure lines are
// lost until the next successful redirect, and false is returned.
bool RedirectToFile(const std::string& path, std::string* error = nullptr);
// Makes an already open descriptor-backed stream the output (not owned).
// The log file's handle stays open for LogFile::Print.
void RedirectToStream(std::FILE* stream);

// Closes the log file; the next line to it opens it again. Lets a test
// remove its folder where an open file cannot be removed (Windows).
void Release();
}  // namespace ProcessLog

// The log file itself, whatever the process log's output is.
namespace LogFile {
// Opens the log file at path unless the handle already names it; the
// process log's output does not change.
bool Open(const std::string& path, std::string* error);
// Writes StampedLine(text) to the log file; lost while it is not open.
void Print(std::string_view text);
}  // namespace LogFile

// Runs hook after each ReopenLogFiles, on the thread that calls it: for
// other files the service appends to, so the same signal reopens them.
// Hooks live as long as the process; register them before the signal can
// come (at start).
void RegisterReopenOnHangup(std::function<void()> hook);

// Closes the log file and opens its path again (a failure is reported on
// standard error and the lines are lost until a later open works), then runs
// the registered hooks. The program calls it on SIGHUP, after a rotation
// moved the files away.
void ReopenLogFiles();

}  // namespace Calvorex
