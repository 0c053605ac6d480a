#pragma once
// A fresh per-user root for one test: the OVRA_* folder variables point into a temporary
// folder, the storage layout is recomputed and the protection key lives there too.

#include <filesystem>
#include <string>

#include "app/common/json.h"

namespace ovra::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path local_data() const;
    // Writes "app_settings.json" with local protection on or off.
    void set_local_encryption(bool on) const;

private:
    std::filesystem::path m_path;
};

// Points the system temporary folder (TMPDIR) at `folder`, made when missing, until the scope
// ends: a test that sweeps or counts the program's temporary folders then sees its own alone,
// never those of other test programs running beside it.
class SystemTempScope {
public:
    explicit SystemTempScope(const std::filesystem::path& folder);
    ~SystemTempScope();
    SystemTempScope(const SystemTempScope&) = delete;
    SystemTempScope& operator=(const SystemTempScope&) = delete;

private:
    std::string m_saved;
};

// Removes every root this process made once more: the web engine writes its profiles into them
// as the application object goes, after each test's own clean-up.
void sweep_temp_roots();

// Sets an environment variable from a test. Replacing a value is safe while the web engine's
// threads read the environment (Mesa does so hundreds of times in the GPU thread as it starts),
// adding a name is not: glibc then moves the variable array and frees the old one under the
// reader, which crashes it now and then, more often on a loaded machine. So an addition while
// those threads run throws here, on every run, whatever the timing: set a test's variables
// before its first web view or profile, and empty them (where empty means unset) rather than
// removing them.
void set_env(const std::string& name, const std::string& value);
// Whether the web engine's threads run in this process.
bool web_engine_threads_running();

std::string read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace ovra::testing
