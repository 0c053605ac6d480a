#pragma once

#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace ovra::common {

// Standard alphabet, "=" padding, one line.
std::string base64_encode(std::string_view bytes);
// The same text appended to `out`.
void base64_encode_append(std::string& out, std::string_view bytes);

// The text of bytes that arrive in pieces, handed to `sink` in pieces as it is made: a large
// input is never held whole, nor its text. The text is base64_encode's of all pieces together.
class Base64Stream {
public:
    using Sink = std::function<void(std::string_view)>;
    // The sink is called one piece at a time, in order, though not always on the feeding thread.
    explicit Base64Stream(Sink sink);
    ~Base64Stream();
    void feed(std::string_view bytes);
    // Encodes what is left with its padding; nothing may be fed after it. The sink's error, if
    // any, is raised here or by a later feed.
    void finish();

private:
    // Encodes `groups` and hands their text to the sink, on a thread of its own when `behind`.
    void flush(size_t groups, bool behind);

    Sink m_sink;
    std::string m_bytes;          // bytes fed and not yet encoded
    std::string m_text;           // the text of the last parts encoded together
    std::string m_handed;         // the text being handed to the sink behind the feeding
    std::future<void> m_handing;  // that hand-over
};

// Lenient decoding: characters outside the alphabet are skipped, decoding stops at the
// padding that completes a group (anything after it is ignored), and a final group of
// one to three characters without its padding raises Base64Error.
std::string base64_decode(std::string_view text);

// Validating decoding: only the standard alphabet, then at most two "=" at the very end, and
// padding that fits; anything else (blanks, line breaks, URL-safe letters) raises Base64Error.
std::string base64_decode_strict(std::string_view text);

// The URL-safe alphabet ("-" and "_" for "+" and "/"), "=" padding; decoding as above.
std::string base64_urlsafe_encode(std::string_view bytes);
std::string base64_urlsafe_decode(std::string_view text);

}  // namespace ovra::common
