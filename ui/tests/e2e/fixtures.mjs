// Page fixtures for the browser runs: local storage to seed and back-end answers.
import { SETTINGS_FIXTURES } from "./settings-fixtures.mjs";

export const PRESETS = {
  midnight: { accent: "#7c5cff", accent2: "#3ba7ff", bg: "#080711", bgDeep: "#05040a" },
  ocean: { accent: "#3b82f6", accent2: "#06b6d4", bg: "#060b16", bgDeep: "#020610" },
  emerald: { accent: "#10b981", accent2: "#34d399", bg: "#04100c", bgDeep: "#020a08" },
  sunset: { accent: "#fb7185", accent2: "#f59e0b", bg: "#140810", bgDeep: "#0a040a" },
  crimson: { accent: "#ef4444", accent2: "#f97316", bg: "#140607", bgDeep: "#0a0304" },
  mono: { accent: "#a1a1aa", accent2: "#e4e4e7", bg: "#0b0b0d", bgDeep: "#050506" },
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
export const manyNodes = Array.from({ length: MANY_NODES }, (_, i) => {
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

// A provider answering the subscription request, and a back end that connects every time.
export const SUB_URL = "https://provider.example/sub/nordlicht";
const UUID = "3f1c2a9e-7b4d-4e21-9a55-0c8d6e2f4b11";
const subscriptionAnswer = {
  body: [
    `vless://${UUID}@de1.nordlicht.example:443?security=tls&type=ws&sni=de1.nordlicht.example&path=%2Fws#%F0%9F%87%A9%F0%9F%87%AA%20Berlin%201`,
    `vless://${UUID}@nl1.nordlicht.example:443?security=tls&type=grpc&serviceName=g#%F0%9F%87%B3%F0%9F%87%B1%20Amsterdam`,
    `trojan://secret@fi1.nordlicht.example:443?security=tls#%F0%9F%87%AB%F0%9F%87%AE%20Helsinki`,
  ].join("\n"),
  profile_title: "Nordlicht VPN",
  user_info: "upload=1073741824; download=4294967296; total=53687091200; expire=1900000000",
  support_url: "https://t.me/nordlicht_help",
  public_url: "https://nordlicht.example",
  bot_url: "https://t.me/nordlicht_bot",
  web_page_url: "https://nordlicht.example/account",
  announce: "Плановые работы в ночь на субботу — возможны короткие разрывы.",
};
const connectAnswers = {
  fetch_subscription_native: subscriptionAnswer,
  build_xray_config: { inbounds: [], outbounds: [] },
  start_xray: null,
  check_connection: null,
  set_system_proxy: null,
  clear_system_proxy: null,
  stop_xray: null,
  stop_tun: null,
  stop_korvantide: null,
  tcp_ping: 42,
  http_ping: 48,
  quic_ping: 61,
};

const screenNodes = [
  ["🇩🇪 Berlin 1", "de1", 38],
  ["🇳🇱 Amsterdam", "nl1", 71],
  ["🇫🇮 Helsinki", "fi1", 120],
  ["🇺🇸 Dallas", "us1", undefined],
].map(([name, host], i) => ({ id: String(i), name, address: `${host}.nordlicht.example`, port: 443, type: "vless", transport: "ws", rawLink: "" }));
const screenSubscriptions = [
  {
    id: "nord",
    url: SUB_URL,
    addedAt: 1,
    profileTitle: "Nordlicht VPN",
    traffic: { used: 5 * 1024 ** 3, total: 50 * 1024 ** 3, expire: 1_900_000_000, leftDays: 7, usagePercent: 10, label: "" },
    announce: "Плановые работы в ночь на субботу — возможны короткие разрывы.",
    publicWeb: "https://nordlicht.example",
    botUrl: "https://t.me/nordlicht_bot",
    subscriptionPage: "https://nordlicht.example/account",
    supportTg: "https://t.me/nordlicht_help",
    deviceLimit: 5,
    nodes: screenNodes,
  },
  {
    id: "unlimited",
    url: "https://other.example/s",
    addedAt: 2,
    customTitle: "Без лимита",
    traffic: { used: 300 * 1024 ** 2, total: 0, expire: 0, leftDays: 8, label: "" },
    nodes: screenNodes.slice(0, 2),
  },
  { id: "links", url: "vless://x@h:1#Mine", addedAt: 3, profileTitle: "Pasted", nodes: [] },
];

const accountSub = JSON.stringify([
  { id: "acc", url: "https://sub.example/s/acc", addedAt: 1, profileTitle: "Ocean Net", theme: "ocean", cabinetUrl: "cabinet.example.test/lk", nodes: [] },
]);
const signedIn = {
  "POST /api/client/auth/by-subscription": {
    status: 200,
    body: { token: "fixture-token", client: { balance: 1250, preferredCurrency: "rub", autoRenewEnabled: true, telegramUsername: "ocean_user" } },
  },
  "GET /api/public/tariffs": {
    status: 200,
    body: {
      categories: [
        {
          tariffs: [
            { id: 1, name: "Старт", description: "Для одного устройства", price: 199, currency: "rub", durationDays: 30, deviceLimit: 1 },
            {
              id: 2,
              name: "Семейный",
              description: "До пяти устройств, все локации",
              price: 399,
              currency: "rub",
              durationDays: 30,
              deviceLimit: 5,
              priceOptions: [
                { id: "m1", price: 399, durationDays: 30 },
                { id: "m3", price: 1090, durationDays: 90 },
                { id: "m12", price: 3990, durationDays: 365 },
              ],
            },
            { id: 3, name: "Скрытый", price: 1, hidden: true },
          ],
        },
      ],
    },
  },
  "GET /api/public/config": { status: 200, body: { config: { yookassaEnabled: true, cryptopayEnabled: true, plategaEnabled: "true" } } },
  "GET /api/client/payments": {
    status: 200,
    body: [
      { id: "p3", tariffName: "Семейный", createdAt: "2026-12-01T10:00:00Z", status: "succeeded", amount: 399, currency: "rub" },
      { id: "p2", provider: "cryptopay", createdAt: "2026-11-12T10:00:00Z", status: "succeeded", amount: 10, currency: "usd" },
      { id: "p1", createdAt: "2026-10-02T10:00:00Z", amount: 500 },
    ],
  },
  "POST /api/client/yookassa/create-payment": { status: 200, body: { confirmationUrl: "https://pay.example.test/checkout/77" } },
};

// One of every layer: the announcement at start, a story, the sheets of the subscription.
const keyboardSubscription = JSON.stringify([
  {
    ...screenSubscriptions[0],
    announcement: "Новые серверы в Хельсинки.",
    stories: [{ preview: "https://cdn.example.test/p1.png", title: "Новости", frames: ["https://cdn.example.test/f1.png", "https://cdn.example.test/f2.png"] }],
  },
]);

export const FIXTURES = {
  keyboard: { localStorage: { subscriptions: keyboardSubscription, active_sub_id: "nord" }, answers: connectAnswers },
  account: { localStorage: { subscriptions: accountSub, active_sub_id: "acc" }, cabinet: signedIn },
  accountEmpty: {
    localStorage: { subscriptions: accountSub, active_sub_id: "acc" },
    cabinet: { "POST /api/client/auth/by-subscription": { status: 401, body: { message: "unknown subscription" } } },
  },
  onboard: { localStorage: { kill_switch: "true", auto_reconnect: "false" }, answers: connectAnswers, clipboard: SUB_URL },
  screens: {
    localStorage: { subscriptions: JSON.stringify(screenSubscriptions), active_sub_id: "nord", kill_switch: "true", auto_reconnect: "false" },
    answers: connectAnswers,
    // The list shows its spinning refresh while the answer is on its way.
    delays: { fetch_subscription_native: 400 },
  },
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
  // A start on Linux whose shell answers the platform late: nothing may draw before it.
  chrome: {
    localStorage: { subscriptions: JSON.stringify(subscriptions), active_sub_id: "plain" },
    answers: { get_platform: "linux" },
    delays: { get_platform: 150 },
  },
  // The shell's clipboard holds only blanks: the web view's own clipboard (and its paste prompt in
  // WebKit) is never asked.
  emptyClipboard: { localStorage: {}, clipboard: " \n" },
  ...SETTINGS_FIXTURES,
};
