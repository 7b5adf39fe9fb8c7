// Page fixtures for the browser runs: local storage to seed and back-end answers.
import { SETTINGS_FIXTURES } from "./settings-fixtures.mjs";

export const PRESETS = {
  midnight: { accent: "#7c5cff", bg: "#080711" },
  ocean: { accent: "#3b82f6", bg: "#060b16" },
  emerald: { accent: "#10b981", bg: "#04100c" },
  sunset: { accent: "#fb7185", bg: "#140810" },
  crimson: { accent: "#ef4444", bg: "#140607" },
  mono: { accent: "#a1a1aa", bg: "#0b0b0d" },
};

const traffic = (leftDays) => ({ used: 5 * 1024 ** 3, total: 50 * 1024 ** 3, expire: 1_900_000_000, leftDays, label: "" });

const subscriptions = [
  { id: "plain", customTitle: "Nordlicht VPN", traffic: traffic(12), nodes: [] },
  ...Object.keys(PRESETS).map((name, i) => ({
    id: `preset-${name}`,
    profileTitle: `${name[0].toUpperCase()}${name.slice(1)} Net`,
    theme: i % 2 ? name.toUpperCase() : ` ${name} `,
    cabinetUrl: name === "ocean" ? "https://cabinet.example.test" : undefined,
    nodes: [],
  })),
  {
    id: "hostile",
    profileTitle: "Hostile",
    theme: JSON.stringify({ accent: "red;background:url(https://evil.test/x)", bg: "#zzz", bgImage: "javascript:alert(1)" }),
    nodes: [],
  },
];

// A provider with ten thousand servers: twenty cities in turn, most with a flag in the name.
const CITIES = [
  ["🇩🇪", "Berlin"], ["🇳🇱", "Amsterdam"], ["🇫🇮", "Helsinki"], ["🇺🇸", "Dallas"], ["🇯🇵", "Tokyo"],
  ["🇬🇧", "London"], ["🇫🇷", "Paris"], ["🇸🇪", "Stockholm"], ["🇵🇱", "Warsaw"], ["🇹🇷", "Istanbul"],
  ["🇸🇬", "Singapore"], ["🇨🇦", "Toronto"], ["🇪🇸", "Madrid"], ["🇮🇹", "Milan"], ["🇨🇭", "Zurich"],
  ["🇦🇹", "Vienna"], ["🇰🇿", "Almaty"], ["🇦🇪", "Dubai"], ["🇧🇷", "Sao Paulo"], ["", "Backup"],
];
const TRANSPORTS = ["Reality", "WS", "gRPC", "XHTTP", "TLS"];
export const MANY_NODES = 10_000;
export const BERLIN_NODES = MANY_NODES / CITIES.length;
const manyNodes = Array.from({ length: MANY_NODES }, (_, i) => {
  const [flag, city] = CITIES[i % CITIES.length];
  return {
    id: String(i),
    name: `${flag ? `${flag} | ` : ""}${city} ${Math.floor(i / CITIES.length) + 1}`,
    address: `s${i}.nodes.example`,
    port: 443,
    type: i % 7 === 0 ? "trojan" : "vless",
    transport: TRANSPORTS[i % TRANSPORTS.length],
    rawLink: "",
  };
});
const fewNodes = manyNodes.slice(0, 6);
const serverSubscription = (nodes) => JSON.stringify([{ id: "big", url: "https://provider.example/sub", addedAt: 1, profileTitle: "Big Net", nodes }]);

export const FIXTURES = {
  servers10k: { localStorage: { subscriptions: serverSubscription(manyNodes), active_sub_id: "big" } },
  servers: { localStorage: { subscriptions: serverSubscription(fewNodes), active_sub_id: "big" }, answers: { tcp_ping: 42 } },
  frame: {
    localStorage: {
      subscriptions: JSON.stringify(subscriptions),
      active_sub_id: "plain",
      kill_switch: "true",
      route_order: "direct-block-proxy",
      ping_type: "head",
    },
  },
  welcome: { localStorage: {} },
  ...SETTINGS_FIXTURES,
};
