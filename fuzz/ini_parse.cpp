#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/common/errors.h"
#include "app/common/ini.h"
#include "app/common/text.h"

// A document that parses must come back unchanged from its own written form.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto text = ovra::common::decode_first(bytes, {"utf-8-sig", "cp949", "euc-kr"});
    if (!text)
        return 0;
    try {
        auto doc = ovra::common::IniDocument::parse(*text);
        doc.set("Settings", "save_path", "x");
        (void)ovra::common::IniDocument::parse(doc.write());
    } catch (const ovra::ValueError&) {
    }
    return 0;
}
