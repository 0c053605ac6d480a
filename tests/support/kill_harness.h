#pragma once
// Kills a program in the middle of its work: this test binary is run again with one child test
// selected, and SIGKILL comes a given time after the child says it has started.

#include <chrono>
#include <filesystem>
#include <string>

namespace ovra::testing {

// The file a child creates once its work is under way (`mark_child_started`).
std::filesystem::path child_started_file();
void mark_child_started();

// Runs `child_test` (a gtest filter) in a child with this process's environment plus
// `env_name` = "1", waits for its start mark, lets it run `after` and kills it. True when the
// child had ended by itself before.
bool run_child_killed_after(const std::string& child_test, const char* env_name, std::chrono::microseconds after);

}  // namespace ovra::testing
