#pragma once
// The machine's load beside a benchmark's medians: on a shared machine wall times move with it.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace ovra::bench {

// The one-minute load average (-1 when unknown), for a benchmark's counters.
inline double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = -1;
    in >> one;
    return one;
}

// "load 12.4 / 32 cores": the one-minute load average and the cores it shares.
inline std::string machine_load() {
    const double one = load_average();
    char text[64];
    std::snprintf(text, sizeof text, "load %.1f / %u cores", one, std::thread::hardware_concurrency());
    return text;
}

// The median of `values` (the mean of the middle two for an even count), -1 when there are none.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? -1 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace ovra::bench
