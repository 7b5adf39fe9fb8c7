// Page fixtures of the settings screen's browser cases.

// In the order the back end answers (by name); one entry has no bundle id.
export const INSTALLED_APPS = [
  { name: "Discord", exec: "Discord", bundle_id: "com.hnc.Discord", path: "/Applications/Discord.app" },
  { name: "Firefox", exec: "firefox", bundle_id: "org.mozilla.firefox", path: "/Applications/Firefox.app" },
  { name: "Safari", exec: "Safari", bundle_id: "com.apple.Safari", path: "/Applications/Safari.app" },
  { name: "Steam", exec: "steam_osx", bundle_id: "", path: "/Applications/Steam.app" },
  { name: "Telegram", exec: "Telegram", bundle_id: "ru.keepcoder.Telegram", path: "/Applications/Telegram.app" },
  { name: "Visual Studio Code", exec: "Electron", bundle_id: "com.microsoft.VSCode", path: "/Applications/Visual Studio Code.app" },
];

export const DEVICE_HWID = "C0FFEE00-1234-5678-9ABC-DEF012345678";

const subscriptions = JSON.stringify([
  { id: "home", url: "https://provider.example/sub", addedAt: 1, profileTitle: "Home Net", updateInterval: 12, nodes: [] },
]);

const shell = {
  list_installed_apps: INSTALLED_APPS,
  get_device_hwid: DEVICE_HWID,
  "plugin:app|version": "3.0.5",
};

export const SETTINGS_FIXTURES = {
  settings: {
    localStorage: { subscriptions, active_sub_id: "home" },
    answers: { ...shell, "plugin:autostart|enable": null, "plugin:autostart|disable": null },
  },
  // Everything away from its default, and the kept settings set as a user would leave them.
  settingsChanged: {
    localStorage: {
      subscriptions,
      active_sub_id: "home",
      tunnel_mode: "tun",
      tun_only_selected: "true",
      tun_apps: '["Telegram","steam_osx"]',
      theme: "light",
      language: "en",
      send_hwid: "false",
      connect_on_launch: "true",
      update_on_open: "true",
      ping_on_launch: "true",
      server_sort: "ping",
      allow_lan: "true",
      custom_ua: "Custom/1.0",
      kill_switch: "true",
      auto_reconnect: "true",
      ip_pref: "ipv6",
      ping_type: "head",
      fragment: "true",
      frag_packets: "2-4",
      frag_length: "10-20",
      frag_interval: "1-2",
      mux: "true",
      auto_update: "false",
      route_global_proxy: "false",
      route_domain_strategy: "AsIs",
      route_order: "direct-proxy-block",
      route_direct_sites: "a.example",
      route_direct_ip: "10.0.0.0/8",
      route_proxy_sites: "b.example",
      route_proxy_ip: "1.2.3.4",
      route_block_sites: "ads.example",
      route_block_ip: "5.6.7.8",
    },
    answers: shell,
  },
  // The start-at-login plugin refuses every change.
  settingsNoAutostart: { localStorage: { subscriptions, active_sub_id: "home" }, answers: shell },
};
