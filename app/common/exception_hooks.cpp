#include "app/common/exception_hooks.h"

#include <cxxabi.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace ovra::common {

namespace {

std::mutex g_lock;
ExceptionHook g_global_hook;
ExceptionHook g_thread_hook;

void report(std::exception_ptr error, const ExceptionHook& chosen, const char* what) {
    if (chosen) {
        chosen(error);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", what, exception_summary(error).c_str());
    std::fflush(stderr);
}

ExceptionHook hook_copy(const ExceptionHook& hook) {
    std::lock_guard guard(g_lock);
    return hook;
}

}  // namespace

void set_global_exception_hook(ExceptionHook hook) {
    std::lock_guard guard(g_lock);
    g_global_hook = std::move(hook);
}

void set_thread_exception_hook(ExceptionHook hook) {
    std::lock_guard guard(g_lock);
    g_thread_hook = std::move(hook);
}

void report_global_exception(std::exception_ptr error) {
    report(error, hook_copy(g_global_hook), "Unhandled exception");
}

void report_thread_exception(std::exception_ptr error) {
    report(error, hook_copy(g_thread_hook), "Unhandled thread exception");
}

std::string exception_type_name(std::exception_ptr error) {
    if (!error)
        return "Exception";
    const std::type_info* type = nullptr;
    try {
        std::rethrow_exception(error);
    } catch (...) {
        type = abi::__cxa_current_exception_type();
    }
    if (!type)
        return "Exception";
    int status = 0;
    char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type->name();
    std::free(demangled);
    // Unqualified: "ovra::ValueError" shows as "ValueError", "std::runtime_error" as "runtime_error".
    if (auto template_start = name.find('<'); template_start != std::string::npos)
        name.erase(template_start);
    if (auto colon = name.rfind("::"); colon != std::string::npos)
        name.erase(0, colon + 2);
    return name.empty() ? "Exception" : name;
}

std::string exception_message(std::exception_ptr error) {
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return {};
    }
}

std::string exception_summary(std::exception_ptr error) {
    return exception_type_name(error) + ": " + exception_message(error);
}

void start_daemon_thread(const std::string& name, std::function<void()> body) {
    std::thread thread([name, body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        try {
            body();
        } catch (...) {
            report_thread_exception(std::current_exception());
        }
    });
    thread.detach();
}

}  // namespace ovra::common
