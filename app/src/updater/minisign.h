#pragma once

// Verification of minisign signatures (Ed25519; the prehashed form signs the BLAKE2b-512 digest of
// the file). A signature file holds an untrusted comment, the signature, a trusted comment and a
// global signature over the signature and the trusted comment; both must verify.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace brindlemar_lib::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// A public key: the key file's text (comment line, key line) or the key line alone.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);

// Checks `signature` (a signature file's text) over `data` with `key`. Answers the trusted
// comment.
std::expected<std::string, std::string> verify_minisign(const MinisignKey& key,
                                                        std::string_view signature,
                                                        std::string_view data);

}  // namespace brindlemar_lib::updater
