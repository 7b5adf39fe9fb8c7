/*
 * Parses minisign public keys and checks signature files against them, keeping no state between
 * calls. parse_minisign_key yields the MinisignKey that verify_minisign needs. Verification goes
 * from layout and decoded sizes to algorithm and key id, then to the signature over the data and
 * last to the one over the trusted comment. The comment is returned only once both signatures
 * hold; each failure ends the call with its own error text.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "brindlemar/base64.h"

namespace brindlemar_lib::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Ed25519 does its own hashing, so the init call names no digest and the whole message goes
// through one call. A failed allocation or key setup counts as a failed check.
bool ed25519_verify(const MinisignKey& key, std::string_view signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()),
      EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1) {
    return std::unexpected("BLAKE2b is not available");
  }
  return std::string(reinterpret_cast<char*>(out), len);
}

}  // namespace

std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text) {
  std::string_view key_line;
  for (std::string_view line : lines_of(text)) {
    if (line.empty() || line.starts_with(kUntrusted)) continue;
    key_line = line;
    break;
  }
  auto bytes = brindlemar::base64_decode(key_line);
  // 42 bytes are the 2-byte algorithm mark, the 8-byte key id and the 32-byte key; the fixed
  // offsets below rely on this size.
  if (!bytes || bytes->size() != 42 || bytes->compare(0, 2, "Ed") != 0) {
    return std::unexpected("the update public key is not a minisign public key");
  }
  MinisignKey key;
  std::memcpy(key.id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignKey& key,
                                                        std::string_view signature,
                                                        std::string_view data) {
  const auto lines = lines_of(signature);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  auto sig = brindlemar::base64_decode(lines[1]);
  auto global = brindlemar::base64_decode(lines[3]);
  // 74 bytes are the 2-byte mark, the 8-byte key id and the 64-byte signature; the global
  // signature is 64 bare bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return std::unexpected("the update signature is not a minisign signature");
  }
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return std::unexpected("the update signature uses an unknown algorithm");
  }
  if (std::memcmp(sig->data() + 2, key.id.data(), 8) != 0) {
    return std::unexpected("the update was signed with a different key");
  }
  const std::string_view sig_bytes = std::string_view(*sig).substr(10, 64);
  std::string digest;
  // "ED" signs the digest, "Ed" the data itself. `digest` is declared outside this block because
  // the view passed to the check points into it.
  if (algorithm == "ED") {
    auto hashed = blake2b512(data);
    if (!hashed) return std::unexpected(hashed.error());
    digest = std::move(*hashed);
  }
  if (!ed25519_verify(key, sig_bytes, algorithm == "ED" ? std::string_view(digest) : data)) {
    return std::unexpected("the update signature does not verify");
  }
  const std::string_view trusted = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment without its prefix
  // or line end, which ties the comment to this signature.
  std::string signed_comment(sig_bytes);
  signed_comment += trusted;
  if (!ed25519_verify(key, *global, signed_comment)) {
    return std::unexpected("the update signature's trusted comment does not verify");
  }
  return std::string(trusted);
}

}  // namespace brindlemar_lib::updater
