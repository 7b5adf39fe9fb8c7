/*
 * Decides whether an engine file may be run as root and returns its resolved path, digest and the
 * ground for trusting it. check_engine resolves links first, then hashes the file: a digest equal
 * to the pinned one settles the matter, and otherwise writable_by_others has to find nothing
 * against the file or the folders above it.
 */
#include "tun/engine_trust.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "brindlemar/text.h"
#include "sys/read_file.h"
#include "tun/tun.h"

#ifndef BM_TUN_ENGINE_SHA256
#define BM_TUN_ENGINE_SHA256 ""
#endif

namespace brindlemar_lib::tun {

namespace fs = std::filesystem;

std::optional<std::string> pinned_engine_sha256() {
  const std::string pinned = BM_TUN_ENGINE_SHA256;
  if (pinned.empty()) return std::nullopt;
  return pinned;
}

std::optional<std::string> writable_by_others(const fs::path& path) {
  // Needs an absolute path, as fs::canonical gives: the walk ends at "/", which is its own parent.
  // A relative path would shrink to an empty one, on which lstat fails.
  for (fs::path p = path;; p = p.parent_path()) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return p.string() + ": " + std::strerror(errno);
    const bool is_file = p == path;
    if (is_file ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) {
      return p.string() + (is_file ? " не обычный файл" : " не папка");
    }
    if (st.st_uid != 0) return p.string() + " принадлежит не root";
    // In a sticky folder such as one with mode 1777, other users cannot rename or delete a file
    // that root owns, so group or world write is tolerated there. The file itself gets no such
    // exception.
    const bool sticky_dir = !is_file && (st.st_mode & S_ISVTX) != 0;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_dir) {
      return p.string() + " доступен для записи группе или другим";
    }
    if (p == p.parent_path()) return std::nullopt;
  }
}

std::expected<TrustedEngine, std::string> check_engine(const fs::path& engine,
                                                       const std::optional<std::string>& pinned) {
  std::error_code ec;
  const fs::path real = fs::canonical(engine, ec);
  const std::string missing = "sing-box не найден: " + brindlemar::utf8_lossy(engine.string());
  if (ec) return std::unexpected(missing + ": " + ec.message());
  auto bytes = sys::read_file(real);
  // A folder reads as nothing: the ownership check below names it as not a regular file.
  if (!bytes && bytes.error() != std::errc::is_a_directory) return std::unexpected(missing);
  TrustedEngine found{real, sha256_hex(bytes.value_or(std::string())), EngineTrust::root_owned};
  // A matching digest skips the ownership check, so a pinned engine may lie in a folder its user
  // can write.
  if (pinned && found.sha256 == *pinned) {
    found.trust = EngineTrust::pinned;
    return found;
  }
  if (auto why = writable_by_others(real)) {
    return std::unexpected("TUN-режим не запущен: движок " + brindlemar::utf8_lossy(real.string()) +
                           " может изменить не только root (" + *why +
                           "). Установите его так, чтобы файл и все папки до / принадлежали root "
                           "и не были доступны для записи другим: sudo chown root:root <файл> && "
                           "sudo chmod 755 <файл>");
  }
  return found;
}

}  // namespace brindlemar_lib::tun
