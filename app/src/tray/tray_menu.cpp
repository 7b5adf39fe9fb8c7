/*
 * Holds the fixed layout of the tray menu and rewrites the texts of four items while the program
 * runs. The `update_tray` command passes its arguments and the state registry to the function of
 * the same name, which looks up TrayItems and sets each text. The table itself never changes, so
 * it supplies only the starting texts.
 */
#include "tray/tray_menu.h"

#include <array>

namespace brindlemar_lib::tray {

namespace {

constexpr std::array<TrayEntry, 8> kMenu{{
    {"status", "\u26AA  Не защищено", false, false},
    {"server", "Сервер не выбран", false, false},
    {"speed", "\u2193 \u2014   \u2191 \u2014", false, false},
    {"", "", false, true},
    {"toggle", "Подключиться", true, false},
    {"", "", false, true},
    {"show", "Показать окно", true, false},
    {"quit", "Выйти", true, false},
}};

void set_text(const std::shared_ptr<TrayItem>& item, const std::string& text) {
  // A handle may be null; that item is passed over and the others are still set.
  if (!item) return;
  try {
    (void)item->set_text(text);
  } catch (...) {
    // A text that cannot be set is dropped like a failed set.
  }
}

}  // namespace

std::span<const TrayEntry> tray_menu() {
  // The span views a constant with static storage, so callers may keep it.
  return kMenu;
}

void update_tray(const StateRegistry& states, const std::string& status, const std::string& server,
                 const std::string& speed, const std::string& toggle_label) {
  const TrayItems* items = states.try_get<TrayItems>();
  if (!items) return;
  set_text(items->status, status);
  set_text(items->server, server);
  set_text(items->speed, speed);
  set_text(items->toggle, toggle_label);
}

void register_commands(CommandTable& table) {
  table.sync("update_tray", [](const AppEnv& env, const Args& args) -> Answer {
    // Without a state registry the command still answers null, as it does after an update.
    if (env.states) {
      update_tray(*env.states, args.text("status"), args.text("server"), args.text("speed"),
                  args.text("toggleLabel"));
    }
    return Json(nullptr);
  });
}

}  // namespace brindlemar_lib::tray
