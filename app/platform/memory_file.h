#pragma once
// Bytes held as an unnamed in-memory file, for libraries that only open files by path.
// Nothing reaches the disk; the file vanishes with the object.

#include <filesystem>
#include <string_view>

namespace ovra::platform {

class MemoryFile {
public:
    // Throws OSError when the system cannot make one.
    explicit MemoryFile(std::string_view bytes);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // A path other code can open for reading while this object lives.
    const std::filesystem::path& path() const { return m_path; }

private:
    int m_fd = -1;
    std::filesystem::path m_path;
};

}  // namespace ovra::platform
