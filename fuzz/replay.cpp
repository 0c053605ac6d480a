// Runs a fuzz target without libFuzzer, so that the normal build compiles every target and the
// tests feed it its seeds:   fuzz_<name> [file or folder...]
// A few edge inputs come first, then each file given and every file under each folder given, in
// name order. A crash ends the run; a path that is missing or unreadable fails it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Defined by the targets that set something up once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

namespace {

void replay(const std::string& name, const std::string& bytes) {
    std::printf("%s (%zu bytes)\n", name.c_str(), bytes.size());
    std::fflush(stdout);
    // A buffer of exactly the input's size and nothing after it, as libFuzzer passes it.
    const auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const auto started = std::chrono::steady_clock::now();
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    // The line libFuzzer prints for an input run alone, so that scripts read both alike.
    std::printf(
        "Executed %s in %lld ms\n", name.c_str(),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count()));
    std::fflush(stdout);
}

bool replay_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    replay(path.string(), bytes);
    return true;
}

// Whatever a target writes goes to a folder of this run, removed at exit: never to the home
// folder or beside other runs in the machine's temporary folder.
void use_own_folders() {
    std::string root = (fs::temp_directory_path() / "ovra-fuzz-replay-XXXXXX").string();
    if (::mkdtemp(root.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    static const std::string made = root;
    // Registered before any target's own clean-up, so it runs after them.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(made, ignored);
    });
    fs::create_directories(fs::path(made) / "home");
    ::setenv("TMPDIR", made.c_str(), 1);
    ::setenv("HOME", (fs::path(made) / "home").c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
    use_own_folders();
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize(&argc, &argv);

    replay("empty", "");
    for (const char byte : {'\0', '\x01', '\n', '0', '\xff'})
        replay("one byte " + std::to_string(static_cast<unsigned char>(byte)), std::string(1, byte));
    replay("4096 zero bytes", std::string(4096, '\0'));

    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        std::error_code ec;
        if (!fs::is_directory(given, ec)) {
            ok = replay_file(given) && ok;
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(given, ec))
            if (entry.is_regular_file())
                files.push_back(entry.path());
        if (ec) {
            std::fprintf(stderr, "cannot list %s: %s\n", given.c_str(), ec.message().c_str());
            ok = false;
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            ok = replay_file(file) && ok;
    }
    return ok ? 0 : 1;
}
