#pragma once
// Where errors that nobody caught end up. The application installs the two hooks once at
// start-up; event handlers (through the application object) and background threads hand
// their escaped errors here. Without an installed hook the error goes to standard error.

#include <exception>
#include <functional>
#include <string>
#include <thread>

namespace ovra::common {

using ExceptionHook = std::function<void(std::exception_ptr)>;

// Replaces the handler of errors that escape event and signal handlers.
void set_global_exception_hook(ExceptionHook hook);
// Replaces the handler of errors that end a background thread.
void set_thread_exception_hook(ExceptionHook hook);

void report_global_exception(std::exception_ptr error);
void report_thread_exception(std::exception_ptr error);

// "TypeName: message" of an error: the unqualified class name ("Exception" when it has no
// name of its own) and its text, untrimmed.
std::string exception_summary(std::exception_ptr error);
// The class name alone (unqualified, "Exception" when unknown).
std::string exception_type_name(std::exception_ptr error);
std::string exception_message(std::exception_ptr error);

// Starts a detached thread named `name` (at most 15 characters show) that runs `body`;
// an error escaping `body` goes to the thread hook. The thread never keeps the process alive.
void start_daemon_thread(const std::string& name, std::function<void()> body);

}  // namespace ovra::common
