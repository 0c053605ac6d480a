#pragma once
// Starts a program that a test owns: the kernel ends it when the test process ends, however
// that happens, so a crashed test never leaves a server or a program running behind it (one
// would hold the test's output open and keep the test runner waiting).

#include <sys/types.h>

#include <string>
#include <vector>

namespace ovra::testing {

struct ChildOptions {
    int stdout_fd = -1;      // becomes the child's standard output when set
    bool own_group = false;  // the child leads a process group of its own (to end it with its children)
    // The child's whole environment, as "NAME=value" entries, when set; else this process's.
    // Given this way rather than by setenv, which races with other threads reading theirs.
    const std::vector<std::string>* environment = nullptr;
};

// Runs arguments[0] with the rest as its arguments and the environment of `options`; the pid,
// or -1 when no child could be made. Must be called from a thread that outlives the child: the
// kernel ties the child's end to the thread that started it.
pid_t start_owned_child(std::vector<std::string> arguments, ChildOptions options = {});

}  // namespace ovra::testing
