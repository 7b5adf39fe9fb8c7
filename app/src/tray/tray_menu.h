#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "registry/registry.h"
#include "registry/state_registry.h"

namespace brindlemar_lib::tray {

// One entry of the tray menu, in display order; a separator has no id and no text.
struct TrayEntry {
  std::string_view id;
  std::string_view text;
  bool enabled = false;
  bool separator = false;
};

// The eight entries: three disabled status lines, toggle, show and quit, two separators.
std::span<const TrayEntry> tray_menu();

// A handle of one item the menu shows: a new text changes the visible menu.
class TrayItem {
 public:
  virtual ~TrayItem() = default;
  virtual std::expected<void, std::string> set_text(const std::string& text) = 0;
};

// Managed state: the four items whose texts the interface rewrites.
struct TrayItems {
  std::shared_ptr<TrayItem> status;
  std::shared_ptr<TrayItem> server;
  std::shared_ptr<TrayItem> speed;
  std::shared_ptr<TrayItem> toggle;
};

// The body of update_tray: without TrayItems nothing changes; a failed set does not stop the rest.
void update_tray(const StateRegistry& states, const std::string& status, const std::string& server,
                 const std::string& speed, const std::string& toggle_label);

// update_tray (synchronous).
void register_commands(CommandTable& table);

}  // namespace brindlemar_lib::tray
