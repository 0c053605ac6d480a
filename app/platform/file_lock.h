#pragma once
// An exclusive lock on the first byte of a lock file, shared by threads and processes that
// use the same file. Each LockFile is its own lock owner: two LockFile objects on one file
// exclude each other, also inside one process.

#include <chrono>
#include <filesystem>

namespace ovra::platform {

// Creates `path` holding the single byte "0" (synced to disk) unless an entry of that name
// exists already, which is then left as it is. Raises OSError for any other failure.
void create_lock_file(const std::filesystem::path& path);

class LockFile {
public:
    // Opens an existing lock file for reading and writing (never creates or truncates it).
    // Raises OSError (FileNotFoundError when it is missing).
    explicit LockFile(const std::filesystem::path& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Locks byte 0, trying again until `max_wait` has passed; then raises TimeoutError.
    // Other failures raise OSError.
    void lock_first_byte(std::chrono::milliseconds max_wait);
    // Releases byte 0; raises OSError on failure.
    void unlock_first_byte();
    // Closes the handle (releasing any lock); raises OSError on failure. Idempotent.
    void close();

private:
    std::filesystem::path m_path;
    int m_fd = -1;
};

}  // namespace ovra::platform
