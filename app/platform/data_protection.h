#pragma once
// Per-user data protection: blobs that only the same user (key) and the same entropy
// open. Stand-in for the operating system's per-user protection: AES-256-GCM with a random
// per-user key kept in a 0600 file, the entropy bound as associated data.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace ovra::platform {

// Protects `raw`; the description travels inside the blob and plays no part in opening it.
std::string protect_data(std::string_view raw, std::string_view entropy, std::string_view description);
// The same blob handed to `sink` in pieces, in order, as it is made: a large one is never
// held whole. An error may come after some pieces.
using BlobSink = std::function<void(std::string_view)>;
void protect_data_to(std::string_view raw, std::string_view entropy, std::string_view description,
                     const BlobSink& sink);
// Opens a blob made with the same key and entropy; anything else raises OSError.
std::string unprotect_data(std::string_view blob, std::string_view entropy);
// The same, opened in the blob's own room: a large one is not held twice.
std::string unprotect_data_in_place(std::string blob, std::string_view entropy);
// The same, written to `out`, room for as many bytes as the blob holds and apart from it; the
// plain text's size. What `out` holds after an error is undefined.
size_t unprotect_data_into(std::string_view blob, std::string_view entropy, char* out);
// The first bytes of the plain text of a blob of which only its first part is at hand: the
// cipher text opened with the key, without the tag, which only the whole blob carries. Never
// authenticated, so bytes of another key come out as other bytes and not as an error: only
// for a look that decides whether the whole blob is worth opening, never for data kept,
// written or shown. OSError when the part does not start as a blob does.
std::string peek_unprotected_prefix(std::string_view blob_prefix);

// The key file in use: `OVRA_PROTECTION_KEY_FILE` when set, else the per-user root's
// "protection.key". Created with a fresh random key on first use.
std::filesystem::path protection_key_file();
// Points the protection at another key file (another user's key, in tests); empty resets.
void set_protection_key_file(const std::filesystem::path& path);

}  // namespace ovra::platform
