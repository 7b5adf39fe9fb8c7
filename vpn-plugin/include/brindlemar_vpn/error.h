#pragma once

#include <string>

namespace brindlemar_vpn {

// The plugin's error: one variant, an I/O failure, whose display text is the I/O error's own.
class Error {
 public:
  static Error io(std::string message) { return Error(std::move(message)); }

  const std::string& display() const { return message_; }
  std::string debug() const { return "Io(" + message_ + ")"; }

 private:
  explicit Error(std::string message) : message_(std::move(message)) {}
  std::string message_;
};

}  // namespace brindlemar_vpn
