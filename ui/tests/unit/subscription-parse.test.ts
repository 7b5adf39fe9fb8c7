// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  fetchSubscription,
  parseStories,
  parseSubscriptionResponse,
  parseUserInfo,
  type SubscriptionData,
} from "../../src/model/subscriptionParse";

const NOW = Date.parse("2027-01-01T12:00:00Z");
const NOW_S = NOW / 1000;
const DAY = 86400;

beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const b64 = (text: string) => Buffer.from(text).toString("base64");
const VLESS = "vless://u@v.example:443?type=ws#Vienna";
const TROJAN = "trojan://p@t.example:443#Tallinn";
const SS = "ss://YWVzLTI1Ni1nY206cA@s.example:8388#Sofia";
const data = (body: string, headers: Partial<SubscriptionData> = {}): SubscriptionData => ({ body, ...headers });
const parse = (body: string, headers: Partial<SubscriptionData> = {}) => parseSubscriptionResponse(data(body, headers));
const names = (body: string, headers: Partial<SubscriptionData> = {}) =>
  parse(body, headers).nodes.map((n) => `${n.id}:${n.name}`);

describe("failure texts", () => {
  it.each<[string, Record<string, unknown>, string]>([
    ["a missing body", {}, "Subscription returned empty content"],
    ["a body of white space", { body: " \r\n\t " }, "Subscription returned empty content"],
    ["a body that is not a text", { body: 42 }, "Subscription returned empty content"],
    ["text lines of which none reads", { body: "VLESS://u@h:1\nnot a link" }, "No valid protocols found"],
    ["a JSON list of texts that are no links", { body: '["hello", "world"]' }, "No valid protocols found"],
    ["a JSON list of links none of which reads", { body: '[" vless://u@:1 "]' }, "No valid protocols found"],
    ["panel JSON whose links all fail", { body: '{"links": ["hy2://p@h:1-2", "  "]}' }, "No valid protocols found"],
    ["an object body that does not parse", { body: "{oops" }, "No valid protocols found"],
    ["a JSON list holding null", { body: "[null]" }, "No valid protocols found"],
    ["a JSON list of a link and a number", { body: `["${VLESS}", 5]` }, "No valid protocols found"],
  ])("%s", (_what, answer, text) => {
    expect(() => parseSubscriptionResponse(answer)).toThrow(new Error(text));
  });
});

describe("text bodies", () => {
  const three = [VLESS, TROJAN, SS].join("\n");

  it.each<[string, string]>([
    ["plain lines", three],
    ["CR LF lines with blanks and empty lines", `  ${VLESS}\r\n\r\n${TROJAN}  \r\n${SS}\r\n`],
    ["base64", b64(three)],
    ["base64 wrapped at 76 characters", b64(three).replace(/.{76}/g, "$&\n")],
    ["URL-safe base64 without padding", Buffer.from(three).toString("base64url")],
    ["base64 of text with a byte-order mark", b64(`\uFEFF${three}`)],
    ["base64 of text opening with an empty line", b64(`\n${three}`)],
  ])("%s give three nodes", (_what, body) => {
    expect(names(body)).toEqual(["0:Vienna", "1:Tallinn", "2:Sofia"]);
  });

  it("drops unreadable lines, keeping the ids of the others; comments take no id", () => {
    expect(names(`#profile-title: T\nfoo\n${VLESS}\n;comment\n${TROJAN}`)).toEqual(["1:Vienna", "2:Tallinn"]);
  });

  it("a body of comment lines only gives no nodes", () => {
    expect(parse("# profile-title: Empty\n; nothing here")).toEqual({ nodes: [], profileTitle: "Empty" });
  });

  it.each<[string, string, Partial<SubscriptionData>, string]>([
    ["a base64 title", `#profile-title: base64:${b64("Премиум ✓")}\n${VLESS}`, {}, "Премиум ✓"],
    ["BASE64 in capitals", `#PROFILE-TITLE: BASE64:${b64("Premium")}\n${VLESS}`, {}, "Premium"],
    ["a value holding a colon", `# profile-title: Server: Premium \n${VLESS}`, {}, "Server: Premium"],
    ["replacing the header title", `;profile-title:Body\n${VLESS}`, { profile_title: "Header" }, "Body"],
    ["the later of two lines", `#profile-title: A\n${VLESS}\n#profile-title: B`, {}, "B"],
    ["the header title otherwise", VLESS, { profile_title: `base64:${b64("Хедер")}` }, "Хедер"],
  ])("title: %s", (_what, body, headers, title) => {
    expect(parse(body, headers).profileTitle).toBe(title);
  });

  it.each<[string, string, Partial<SubscriptionData>, string | undefined]>([
    [
      "a logo comment after a link line holding another image",
      `vless://u@h:1#http://img.example/a.png\n#profile-logo: https://cdn.example/logo.svg`,
      {},
      "https://cdn.example/logo.svg",
    ],
    [
      "without a comment the first image address wins, with its query",
      `#note see "https://x.example/A.JPEG?v=2&s=1" and https://x.example/b.png\n${VLESS}`,
      {},
      "https://x.example/A.JPEG?v=2&s=1",
    ],
    ["the shortest address ending in an image extension", `#https://x.example/a.png.webp\n${VLESS}`, {}, "https://x.example/a.png"],
    [
      "a profile_logo header over any image address",
      `#https://x.example/b.png\n${VLESS}`,
      { profile_logo: "https://h.example/h.ico" },
      "https://h.example/h.ico",
    ],
    ["no image address", `#see https://x.example/page\n${VLESS}`, {}, undefined],
    [
      "an image after an emptied logo comment, not one passed while a logo was set",
      `#profile-title: T\n#logo: L https://a.example/1.png\n#logo:\nvless://u@h:1#https://b.example/2.png`,
      {},
      "https://b.example/2.png",
    ],
  ])("logo: %s", (_what, body, headers, logo) => {
    expect(parse(body, headers).logoUrl).toBe(logo);
  });

  it("comment lines fill the provider's addresses", () => {
    const body = [
      "#profile-web: https://w.example",
      "#Profile-Subscription-Page: https://page.example",
      "#profile-url: https://pub.example",
      "#profile-bot: https://t.example/bot",
      "#support-tg: https://t.example/help",
      "#logo: https://l.example/x",
      VLESS,
    ].join("\n");
    expect(parse(body, { public_url: "https://header.example" })).toMatchObject({
      subscriptionPage: "https://page.example",
      publicWeb: "https://pub.example",
      botUrl: "https://t.example/bot",
      supportTg: "https://t.example/help",
      logoUrl: "https://l.example/x",
    });
  });

  // Only a base64 body of more than 20 characters is decoded; a shorter one is a line of text.
  it.each<[string, string, { profileTitle: string } | "as text"]>([
    ["18 characters", "dmxlc3M6Ly91QGg6MQ", "as text"],
    ["20 characters, wrapped", "I3Byb2ZpbGUtdGl0\nbGU6", "as text"],
    ["22 characters without padding", "I3Byb2ZpbGUtdGl0bGU6QQ", { profileTitle: "A" }],
  ])("a base64-looking body of %s", (_what, body, expected) => {
    if (expected === "as text") expect(() => parse(body)).toThrow("No valid protocols found");
    else expect(parse(body)).toEqual({ nodes: [], ...expected });
  });
});

describe("panel JSON", () => {
  const panel = (object: unknown, headers: Partial<SubscriptionData> = {}) => parse(JSON.stringify(object), headers);

  it("isFound false and no links: no nodes and zero figures", () => {
    expect(panel({ isFound: false }, { user_info: "upload=5; download=5; total=100" })).toEqual({
      nodes: [],
      traffic: { used: 0, total: 0, expire: 0, label: "Трафик: 0 Б" },
      userInfo: "Трафик: 0 Б",
      deviceLimit: null,
    });
  });

  it("a body with blank lines before the object is still panel JSON", () => {
    expect(parse(`\n  ${JSON.stringify({ isFound: false })}`).nodes).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ["usedTrafficBytes first", { usedTrafficBytes: 2048, lifetimeUsedTrafficBytes: 1 }, { used: 2048 }],
    ["lifetimeTrafficUsedBytes last", { lifetimeTrafficUsedBytes: 512 }, { used: 512 }],
  ])("the used amount: %s", (_what, user, traffic) => {
    expect(panel({ user }).traffic).toMatchObject(traffic);
  });

  it("a device limit under its plain name", () => {
    expect(panel({ user: { deviceLimit: 2 } })).toMatchObject({ deviceLimit: 2 });
  });

  it.each<[string, Record<string, unknown>, { expire: number; leftDays?: number }]>([
    ["an ISO expiry", { expireAt: "2027-01-11T12:00:00.900Z" }, { expire: NOW_S + 10 * DAY, leftDays: 10 }],
    ["an expiry in milliseconds", { expireAt: NOW + 2.5 * DAY * 1000 }, { expire: NOW_S + 2.5 * DAY, leftDays: 3 }],
    ["daysLeft without expireAt", { daysLeft: 10 }, { expire: NOW_S + 10 * DAY, leftDays: 10 }],
    ["an expiry that does not read, with daysLeft", { expireAt: "soon", daysLeft: 10 }, { expire: 0 }],
    ["an empty expiry, with daysLeft", { expireAt: "", daysLeft: 10 }, { expire: 0 }],
    ["a blank daysLeft", { daysLeft: " " }, { expire: 0 }],
    ["a past expiry", { expireAt: "2026-12-01T00:00:00Z" }, { expire: Date.parse("2026-12-01T00:00:00Z") / 1000, leftDays: 0 }],
  ])("%s", (_what, user, expiry) => {
    const traffic = panel({ user }).traffic;
    expect(traffic?.expire).toBe(expiry.expire);
    expect(traffic?.leftDays).toBe(expiry.leftDays);
  });

  it("reads traffic, device limit, page and links of a user", () => {
    const answer = panel(
      {
        user: { lifetimeUsedTrafficBytes: "1536", trafficLimitBytes: 10 * 1024 ** 3, hwidDeviceLimit: 0, deviceLimit: 3 },
        subscriptionUrl: "https://panel.example/sub/abc",
        links: [VLESS, 7, "  ", TROJAN, ` ${SS}`],
      },
      { profile_title: "Panel", user_info: "upload=1; download=1; total=1" },
    );
    expect(answer.nodes.map((n) => `${n.id}:${n.name}`)).toEqual(["0:Vienna", "1:Tallinn"]);
    expect(answer).toMatchObject({
      profileTitle: "Panel",
      subscriptionPage: "https://panel.example/sub/abc",
      userInfo: "Трафик: 1.5 КБ / 10.0 ГБ",
    });
    // hwidDeviceLimit comes first and reads as no limit, which the panel answer says outright.
    expect(answer).toHaveProperty("deviceLimit", null);
    expect(answer.traffic).toMatchObject({ used: 1536, total: 10 * 1024 ** 3 });
  });

  it("a device limit above 0 and the header page over the panel's", () => {
    const answer = panel(
      { user: { hwid_device_limit: "5" }, subscriptionUrl: "https://panel.example" },
      { web_page_url: "https://header.example" },
    );
    expect(answer).toMatchObject({ deviceLimit: 5, subscriptionPage: "https://header.example" });
  });
});

describe("JSON lists", () => {
  const vless = { protocol: "vless", settings: { vnext: [{ address: "v.example", port: 443 }] } };

  it.each<[string, unknown, string[]]>([
    ["a freedom-only configuration is dropped", [{ outbounds: [{ protocol: "freedom" }] }, { remarks: "V", outbounds: [vless] }], ["1:V"]],
    [
      "a korvantide placeholder is kept when it is the only node",
      [{ remarks: "K", outbounds: [{ protocol: "korvantide", settings: { server: "k" } }] }],
      ["0:K"],
    ],
    [
      "placeholders go when a real node exists",
      [{ remarks: "K", outbounds: [{ protocol: "korvantide", settings: {} }] }, { remarks: "V", outbounds: [vless] }],
      ["1:V"],
    ],
    ["one configuration object", { remarks: "Solo", outbounds: [vless] }, ["0:Solo"]],
    ["configurations that give nothing", [{ outbounds: [] }, "x"], []],
    ["link texts, trimmed, ids among the links", ["note", ` ${VLESS} `, "VLESS://u@h:1", TROJAN], ["0:Vienna", "2:Tallinn"]],
    ["only links with blanks around them", [` ${VLESS} `], ["0:Vienna"]],
  ])("%s", (_what, list, expected) => {
    expect(names(JSON.stringify(list))).toEqual(expected);
  });

  it("a list that does not parse is read as text", () => {
    expect(names(`[${VLESS}\n${TROJAN}`)).toEqual(["1:Tallinn"]);
  });
});

describe("metadata of the answer", () => {
  it("reads every header field", () => {
    const stories = JSON.stringify([{ image: "https://s.example/1.png" }]);
    expect(
      parse(VLESS, {
        profile_title: "P",
        profile_logo: "https://l.example/l.png",
        user_info: "upload=0; download=0",
        support_url: "https://t.example/s",
        web_page_url: "https://w.example",
        public_url: "https://p.example",
        bot_url: "https://t.example/b",
        update_interval: "12h",
        announce: `base64:${b64("Привет")}`,
        announcement: "Plain",
        announcement_image: "https://a.example/a.png",
        theme: "dark",
        autoserver: "FALSE",
        routing: "bm://routing/abc",
        stories: `base64:${b64(stories)}`,
        cabinet_url: "https://cab.example",
      }),
    ).toEqual({
      nodes: [expect.objectContaining({ name: "Vienna" })],
      profileTitle: "P",
      logoUrl: "https://l.example/l.png",
      traffic: { used: 0, total: 0, expire: 0, label: "Трафик: 0 Б" },
      userInfo: "Трафик: 0 Б",
      supportTg: "https://t.example/s",
      subscriptionPage: "https://w.example",
      publicWeb: "https://p.example",
      botUrl: "https://t.example/b",
      updateInterval: 12,
      announce: "Привет",
      announcement: "Plain",
      announcementImage: "https://a.example/a.png",
      theme: "dark",
      autoServer: false,
      routing: "bm://routing/abc",
      stories: [{ preview: "https://s.example/1.png", frames: ["https://s.example/1.png"] }],
      cabinetUrl: "https://cab.example",
    });
  });

  it.each<[Partial<SubscriptionData>, Record<string, unknown>]>([
    [{ update_interval: "0" }, { updateInterval: undefined }],
    [{ update_interval: "hourly" }, { updateInterval: undefined }],
    [{ autoserver: "0" }, { autoServer: true }],
    [{ autoserver: "" }, { autoServer: true }],
    [{ autoserver: null }, { autoServer: undefined }],
    [{ announce: "", theme: "", routing: "", cabinet_url: "", announcement_image: "" }, { announce: undefined, theme: undefined }],
    [{ announcement: "BASE64:not base64!" }, { announcement: "not base64!" }],
    [{ stories: "{}" }, { stories: undefined }],
  ])("%j", (headers, fields) => {
    const answer = parse(VLESS, headers);
    for (const [key, value] of Object.entries(fields)) {
      if (value === undefined) expect(answer).not.toHaveProperty(key);
      else expect(answer).toHaveProperty(key, value);
    }
  });
});

describe("parseUserInfo", () => {
  const GiB = 1024 ** 3;

  it("the figures, usage and label of a full text", () => {
    const info = parseUserInfo(`upload=1024; download=1024; total=${10 * GiB}; expire=0`);
    expect(info).toEqual({
      used: 2048,
      total: 10 * GiB,
      expire: 0,
      usagePercent: 0.000019073486328125,
      label: "Трафик: 2.0 КБ / 10.0 ГБ",
    });
  });

  it.each<[string, string, number | undefined]>([
    ["less than a day ahead", `expire=${NOW_S + 60}`, 1],
    ["exactly two days ahead", `expire=${NOW_S + 2 * DAY}`, 2],
    ["in the past", `expire=${NOW_S - 5 * DAY}`, 0],
    ["none", "expire=0", undefined],
  ])("days left with an expiry %s", (_what, text, days) => {
    expect(parseUserInfo(text)?.leftDays).toBe(days);
  });

  it("writes the expiry as day and short month", () => {
    const expire = Date.parse("2027-05-05T12:00:00Z") / 1000;
    expect(parseUserInfo(`upload=0;download=0;expire=${expire}`)?.label).toBe("Трафик: 0 Б | До 5 мая");
  });

  it.each<[string, string, Record<string, number | undefined>]>([
    ["figures without a number stay absent", "upload=abc; download=5; total=x; expire=never", { used: undefined, total: undefined, expire: undefined }],
    ["missing names count as 0", "", { used: 0, total: 0, expire: 0 }],
    ["names in any case, the later part wins", "UPLOAD=1; Download=2; upload=10", { used: 12 }],
    ["a value ends at a second =", "upload=7=9; download=1; total=", { used: 8, total: 0 }],
    ["a leading number with a tail", "upload=3KB; download=4", { used: 7 }],
    ["a number too large for a double", `upload=${"9".repeat(400)}; download=1; total=1`, { used: undefined, total: 1 }],
    ["a download without a number leaves the amount absent", "upload=5; download=x", { used: undefined }],
    ["letters before the number", "upload=v2; download=1", { used: undefined }],
    ["a part without = is passed over", "upload=1; download=2; totals", { used: 3, total: 0 }],
    ["an empty value before a second = counts as missing", "upload=1; download=1; total==5", { total: 0 }],
  ])("%s", (_what, text, figures) => {
    const info = parseUserInfo(text);
    for (const [key, value] of Object.entries(figures)) expect(info?.[key as "used"]).toBe(value);
    expect(JSON.parse(JSON.stringify(info))).toEqual(info);
  });

  it("an amount without a value shows as 0 and sets no usage", () => {
    expect(parseUserInfo("upload=?; download=1; total=100")).toEqual({ total: 100, expire: 0, label: "Трафик: 0 Б / 100 Б" });
  });

  it("nothing for a non-text", () => {
    expect(parseUserInfo(undefined)).toBeUndefined();
    expect(parseUserInfo(5)).toBeUndefined();
  });
});

describe("parseStories", () => {
  const list = [
    { preview: "p.png", title: "T", images: ["a.png", "", 3, "b.png"], link: "https://l.example" },
    { image: "only.png", url: "https://u.example", title: 5 },
    { images: [], image: "ignored.png" },
    { title: "nothing to show" },
    { preview: "no-frames.png" },
    { preview: "empty-frame.png", image: "" },
    null,
    "not an object",
  ];
  const stories = [
    { preview: "p.png", title: "T", frames: ["a.png", "b.png"], link: "https://l.example" },
    { preview: "only.png", frames: ["only.png"], link: "https://u.example" },
  ];

  it.each<[string, unknown, unknown]>([
    ["a JSON list", JSON.stringify(list), stories],
    ["a base64: list", `  BASE64:${b64(JSON.stringify(list))}`, stories],
    ["a bare base64 list", b64(JSON.stringify(list)), stories],
    ["one object, not a list", JSON.stringify(list[0]), undefined],
    ["a list without usable entries", JSON.stringify([{ title: "x" }]), undefined],
    ["text that is no JSON", "stories!", undefined],
    ["an empty text", "", undefined],
    ["nothing", undefined, undefined],
  ])("%s", (_what, input, expected) => expect(parseStories(input)).toEqual(expected));
});

describe("fetchSubscription", () => {
  const answer = (body: string, headers: Partial<SubscriptionData> = {}) => JSON.stringify({ body, ...headers });

  it("reads pasted links itself, ignoring prose, and asks nothing", async () => {
    const invokeFn = vi.fn(() => Promise.reject("must not be called"));
    await expect(fetchSubscription(`\n  ${VLESS}\nmy servers\n`, true, "", invokeFn)).resolves.toEqual({
      nodes: [expect.objectContaining({ id: "0", name: "Vienna", type: "vless" })],
      profileTitle: "Vienna",
    });
    expect(invokeFn).not.toHaveBeenCalled();
  });

  it("fails when the only pasted link is unreadable", async () => {
    await expect(fetchSubscription("hy2://p@h:1-2", true, "", vi.fn())).rejects.toThrow(new Error("No valid protocols found"));
  });

  it("sends the trimmed address with the switches and parses the JSON string answer", async () => {
    const invokeFn = vi.fn(async () => answer(b64(`${VLESS}\n${TROJAN}`), { profile_title: "Prov", update_interval: "24" }));
    const fields = await fetchSubscription("  https://sub.example/abc \n", false, "Custom/1", invokeFn);
    expect(invokeFn).toHaveBeenCalledWith("fetch_subscription_native", {
      url: "https://sub.example/abc",
      sendHwid: false,
      userAgent: "Custom/1",
    });
    expect(fields).toMatchObject({ profileTitle: "Prov", updateInterval: 24 });
    expect(fields.nodes.map((n) => n.name)).toEqual(["Vienna", "Tallinn"]);
  });

  it.each<[string, (links: string[]) => string]>([
    ["an address's text answer", (links) => answer(links.join("\n"))],
    ["a panel answer", (links) => answer(JSON.stringify({ user: {}, links }))],
    ["a JSON list of links", (links) => answer(JSON.stringify(links))],
  ])("reads a long list in %s slice by slice, as the whole answer reads at once", async (_what, body) => {
    const links = Array.from({ length: 401 }, (_, i) => VLESS.replace("#Vienna", `#N${i}`));
    const pauses: number[] = [];
    let read = 0;
    const pause = async () => {
      pauses.push(read);
      read += 1;
    };
    const fields = await fetchSubscription("https://sub.example", true, "", async () => body(links), pause);
    // 401 links: a pause after the first 200 and after the next 200.
    expect(pauses).toEqual([0, 1]);
    expect(fields).toEqual(parseSubscriptionResponse(JSON.parse(body(links))));
    expect(fields.nodes.map((n) => n.name).slice(199, 202)).toEqual(["N199", "N200", "N201"]);
  });

  it("reads pasted links longer than a slice with the page's own pause between slices", async () => {
    const links = Array.from({ length: 201 }, (_, i) => VLESS.replace("#Vienna", `#N${i}`));
    const fields = await fetchSubscription(links.join("\n"), true, "", vi.fn());
    expect(fields.nodes.map((n) => n.name).slice(198)).toEqual(["N198", "N199", "N200"]);
  });

  it("defaults to the device identity and the back end's user agent", async () => {
    const invokeFn = vi.fn(async () => answer(VLESS));
    await fetchSubscription("https://sub.example", undefined, undefined, invokeFn);
    expect(invokeFn).toHaveBeenCalledWith("fetch_subscription_native", {
      url: "https://sub.example",
      sendHwid: true,
      userAgent: "",
    });
  });

  const notJson = (() => {
    try {
      JSON.parse("<html>");
    } catch (e) {
      return (e as Error).message;
    }
    return "";
  })();

  it.each<[string, () => Promise<unknown>, string]>([
    [
      "the back end's rejection text, unchanged",
      () => Promise.reject("Request failed after send: timed out (URL: https://sub.example)"),
      "Request failed after send: timed out (URL: https://sub.example)",
    ],
    ["an HTTP status text", () => Promise.reject("Server returned error: 404 Not Found"), "Server returned error: 404 Not Found"],
    ["a rejection with an Error", () => Promise.reject(new Error("bridge gone")), "bridge gone"],
    ["a rejection without any text", () => Promise.reject({ code: 1 }), "Unknown error"],
    ["a rejection with a message that is no Error", () => Promise.reject({ message: "x" }), "Unknown error"],
    ["an answer that is not JSON", async () => "<html>", notJson],
    ["an answer with an empty body", async () => answer("   "), "Subscription returned empty content"],
    ["an answer whose lines do not read", async () => answer("hello"), "No valid protocols found"],
  ])("fails with %s", async (_what, reply, text) => {
    await expect(fetchSubscription("https://sub.example", true, "", reply)).rejects.toThrow(new Error(text));
  });
});
