#include "tests/support/child_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

extern char** environ;

namespace ovra::testing {

pid_t start_owned_child(std::vector<std::string> arguments, ChildOptions options) {
    if (arguments.empty())
        return -1;
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (options.environment != nullptr) {
        for (const std::string& entry : *options.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }
    char** const env = options.environment != nullptr ? envp.data() : environ;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls from here on: the parent has other threads.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    if (options.own_group && setpgid(0, 0) != 0)
        _exit(127);
    if (options.stdout_fd >= 0 && dup2(options.stdout_fd, STDOUT_FILENO) < 0)
        _exit(127);
    execve(argv[0], argv.data(), env);
    _exit(127);
}

}  // namespace ovra::testing
