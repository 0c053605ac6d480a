#include "app/documents/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <mutex>

#include "app/common/errors.h"

namespace ovra::documents {

namespace {

// A stream larger than this is refused rather than read into memory.
constexpr uint64_t kMaxStreamBytes = 512u << 20;

void gsf_ready() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

template <typename T>
struct GObjectPtr {
    T* p = nullptr;
    GObjectPtr() = default;
    explicit GObjectPtr(T* value) : p(value) {}
    ~GObjectPtr() {
        if (p)
            g_object_unref(p);
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
};

}  // namespace

struct CompoundFile::Handles {
    GObjectPtr<GsfInput> input;
    GObjectPtr<GsfInfile> file;
};

CompoundFile::CompoundFile(std::string_view bytes) : m_handles(std::make_unique<Handles>()) {
    gsf_ready();
    m_handles->input.p = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE);
    GError* error = nullptr;
    m_handles->file.p = m_handles->input.p ? gsf_infile_msole_new(m_handles->input.p, &error) : nullptr;
    if (error)
        g_error_free(error);
}

CompoundFile::~CompoundFile() = default;

bool CompoundFile::valid() const {
    return m_handles->file.p != nullptr;
}

std::optional<std::string> CompoundFile::stream(const char* name) {
    if (!valid())
        return std::nullopt;
    GObjectPtr<GsfInput> child(gsf_infile_child_by_name(m_handles->file.p, name));
    if (!child.p)
        return std::nullopt;
    const gsf_off_t size = gsf_input_size(child.p);
    if (size < 0 || static_cast<uint64_t>(size) > kMaxStreamBytes)
        throw ValueError("stream too large");
    std::string out(static_cast<size_t>(size), '\0');
    if (size > 0 && !gsf_input_read(child.p, out.size(), reinterpret_cast<guint8*>(out.data())))
        throw ValueError("unreadable stream");
    return out;
}

std::string compound_file_with(const char* name, std::string_view data) {
    gsf_ready();
    GObjectPtr<GsfOutput> sink(gsf_output_memory_new());
    GObjectPtr<GsfOutfile> file(sink.p ? gsf_outfile_msole_new(sink.p) : nullptr);
    GObjectPtr<GsfOutput> child(file.p ? gsf_outfile_new_child(file.p, name, FALSE) : nullptr);
    if (!child.p || !gsf_output_write(child.p, data.size(), reinterpret_cast<const guint8*>(data.data())) ||
        !gsf_output_close(child.p) || !gsf_output_close(GSF_OUTPUT(file.p)))
        throw RuntimeError("writing the compound file failed");
    const guint8* bytes = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink.p));
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(gsf_output_size(sink.p)));
}

}  // namespace ovra::documents
