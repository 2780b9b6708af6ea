#pragma once
// Byte-string text forms and the wall clock.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// RFC 4648 base64, standard alphabet, "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The length of that text, and the text written to `out`, which must have
// room for it; returns the count written. For writers that put a long
// encoding straight into a larger buffer.
constexpr std::size_t base64_encoded_size(std::size_t n) noexcept { return (n + 2) / 3 * 4; }
std::size_t base64_encode_to(std::span<const std::uint8_t> bytes, char* out);
// Accepts only canonical text: length a multiple of 4, padding present and
// only at the end, unused bits zero, no characters outside the alphabet
// (white space included). The error text says what was wrong.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);
// The same result and error texts as `base64_decode`, for texts of many
// kilobytes: where the processor has AVX2, runs of groups are decoded 32
// characters at a time.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_long(std::string_view text);

// Lower-case hexadecimal, two characters per byte, high nibble first.
std::string hex_encode(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; an odd length or another character fails.
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// Whether the bytes are well-formed UTF-8: shortest forms only, no
// surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;
// How many leading bytes of `text` are ASCII, counted in whole steps of the
// fast pass: every byte before the answer is ASCII, and the answer stops
// short of the first other byte (or of the end) by less than 32 bytes. For
// callers that check text as it arrives and resume the full check there.
std::size_t ascii_run(std::string_view text) noexcept;

namespace detail {
// The two passes ascii_run chooses between when the program starts, for
// tests that run each: AVX2, 256 bytes a step, where the processor has it
// (elsewhere it answers as the plain one), and a plain one, 64 bytes a step.
std::size_t ascii_run_avx2(std::string_view text) noexcept;
std::size_t ascii_run_plain(std::string_view text) noexcept;
bool has_avx2() noexcept;
}  // namespace detail

// The text as well-formed UTF-8: each maximal ill-formed subsequence (a lead
// byte with the continuation bytes it could still take, or any other stray
// byte) becomes U+FFFD, as a browser's decoder replaces it.
std::string lossy_utf8(std::string_view text);

// Appends the UTF-8 form of the code point `cp` (at most U+10FFFF; callers
// pass surrogates only where they have already replaced them).
void append_utf8(std::string& out, char32_t cp);

// Wall-clock milliseconds since the Unix epoch, 0 before it.
std::uint64_t now_ms();

// Overwrites memory in a way the compiler may not remove.
void secure_wipe(void* data, std::size_t size);
// Zeros every byte the vector owns, spare capacity included, and empties it;
// the capacity stays. Growing to the capacity never reallocates.
inline void secure_wipe(std::vector<std::uint8_t>& bytes) noexcept {
  bytes.resize(bytes.capacity());
  secure_wipe(bytes.data(), bytes.size());
  bytes.clear();
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::vector<std::uint8_t> to_bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
inline std::string to_string(std::span<const std::uint8_t> b) {
  return {b.begin(), b.end()};
}

}  // namespace support
