#pragma once
// Runs code with little memory to spare, to see how it copes; for a death test's child only.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace ovra::testing {

// Limits this process's address space to what it uses now and `more` bytes beyond.
inline void limit_address_space_to(rlim_t more) {
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t in_use = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0)
            in_use = std::stoull(line.substr(7)) * 1024;
    const rlimit limit{in_use + more, in_use + more};
    setrlimit(RLIMIT_AS, &limit);
}

}  // namespace ovra::testing
