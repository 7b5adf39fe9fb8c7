#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sys/paths.h"
#include "tray/tray_menu.h"

namespace brindlemar_lib::shell {

struct TrayOptions {
  // The menu in display order.
  std::span<const tray::TrayEntry> entries;
  // Called once the menu exists, before the icon: registers the item handles.
  std::function<void(tray::TrayItems)> register_items;
  // The id of each chosen enabled item.
  std::function<void(std::string_view id)> on_menu;
  // A private folder (created 0700) for the icon file the status notifier host reads.
  std::filesystem::path icon_dir;
  // The indicator's id; it names its D-Bus object.
  std::string id = std::string(sys::kBundleIdentifier);
  // The name the status notifier host shows for the item (its Title); the icon keeps no tooltip.
  std::string title;
};

}  // namespace brindlemar_lib::shell
