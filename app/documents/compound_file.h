#pragma once
// OLE compound files (the container of legacy Office documents) through libgsf: reading a
// stream by name, and writing a file of one stream.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovra::documents {

class CompoundFile {
public:
    // The bytes must outlive the object. A file libgsf does not accept is not valid().
    explicit CompoundFile(std::string_view bytes);
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    bool valid() const;
    // The whole stream at the top level, or nullopt when there is none. Throws ValueError
    // for a stream that cannot be read.
    std::optional<std::string> stream(const char* name);

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// A compound file holding the one stream. Throws RuntimeError when libgsf fails.
std::string compound_file_with(const char* name, std::string_view data);

}  // namespace ovra::documents
