// What a subscription answers, read into the fields of a subscription record: pasted links, the
// back end's fetch answer in every body format, and the provider's metadata. Pure except
// `fetchSubscription`, which asks the back end through the invoke its caller hands it.

import { decodeBase64Text } from "../lib/base64text";
import { formatBytes } from "../lib/format";
import { parseJson, type JsonRead } from "../lib/json";
import { nextImageAddress, type ImageAddress } from "./imageAddress";
import type { NodeRecord } from "./node";
import { decodeBase64Bytes, firstText, isObject, leadingInteger, numberOf, objectOf, textOf } from "./readers";
import { compact, hasBase64Prefix, nowSeconds, parseStories, parseUserInfo, trafficInfo } from "./subscriptionMeta";
import { nodeFromProviderConfig } from "./providerConfig";
import { SHARE_LINK_PATTERN, ShareLinkList, extractShareLinks, isPlaceholder } from "./shareLinkReader";
import type { SubscriptionRecord } from "./subscription";

export { formatBytes, parseStories, parseUserInfo };

/** The fetch answer of the back end: the body and the provider's header texts (absent: null). */
export interface SubscriptionData {
  body: string;
  profile_title?: string | null;
  profile_logo?: string | null;
  user_info?: string | null;
  support_url?: string | null;
  web_page_url?: string | null;
  public_url?: string | null;
  bot_url?: string | null;
  update_interval?: string | null;
  announce?: string | null;
  announcement?: string | null;
  announcement_image?: string | null;
  theme?: string | null;
  autoserver?: string | null;
  routing?: string | null;
  stories?: string | null;
  cabinet_url?: string | null;
}

type MetadataKey =
  | "profileTitle"
  | "userInfo"
  | "traffic"
  | "logoUrl"
  | "subscriptionPage"
  | "publicWeb"
  | "supportTg"
  | "botUrl"
  | "updateInterval"
  | "announce"
  | "announcement"
  | "announcementImage"
  | "theme"
  | "autoServer"
  | "routing"
  | "stories"
  | "cabinetUrl"
  | "deviceLimit";

/** A subscription's fields as a fetch answers them; metadata the provider did not send is left out. */
export type SubscriptionFields = Pick<SubscriptionRecord, "nodes"> & {
  [K in Exclude<MetadataKey, "deviceLimit">]?: NonNullable<SubscriptionRecord[K]>;
} & {
  /** Only in a panel answer: its device limit, null when it sets none. */
  deviceLimit?: number | null;
};

export const EMPTY_CONTENT = "Subscription returned empty content";
export const NO_VALID_PROTOCOLS = "No valid protocols found";
export const UNKNOWN_ERROR = "Unknown error";

/** The bridge's invoke as the caller hands it in; the model never reaches the bridge itself. */
export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

// ---- metadata -----------------------------------------------------------------------------------

/** A header text, "base64:"-prefixed ones decoded; empty gives nothing. */
function decodedText(value: string | undefined): string | undefined {
  if (value === undefined) return undefined;
  const decoded = hasBase64Prefix(value) ? decodeBase64Text(value.slice(7)) : value;
  return decoded === "" ? undefined : decoded;
}

function nonEmpty(value: string | undefined): string | undefined {
  return value === "" ? undefined : value;
}

/** The fields every body format shares, plus the header title and traffic. */
function headerFields(data: Record<string, unknown>): Omit<SubscriptionFields, "nodes"> {
  const header = (key: keyof SubscriptionData) => textOf(data[key]);
  const interval = leadingInteger(header("update_interval"));
  const autoserver = header("autoserver");
  const traffic = parseUserInfo(header("user_info"));
  return {
    profileTitle: decodedText(header("profile_title")),
    traffic,
    userInfo: traffic?.label,
    logoUrl: header("profile_logo"),
    subscriptionPage: header("web_page_url"),
    publicWeb: header("public_url"),
    supportTg: header("support_url"),
    botUrl: header("bot_url"),
    // A negative figure is an interval too: the schedule raises it to one hour.
    updateInterval: interval !== undefined && interval !== 0 ? interval : undefined,
    announce: decodedText(header("announce")),
    announcement: decodedText(header("announcement")),
    announcementImage: nonEmpty(header("announcement_image")),
    theme: nonEmpty(header("theme")),
    autoServer: autoserver === undefined ? undefined : autoserver.toLowerCase() !== "false",
    routing: nonEmpty(header("routing")),
    stories: parseStories(header("stories")),
    cabinetUrl: nonEmpty(header("cabinet_url")),
  };
}

// ---- node lists ---------------------------------------------------------------------------------

/**
 * A read that can pause: it yields after each slice of links, so the caller may let the page draw
 * a frame before a long list is read on.
 */
type Steps<T> = Generator<void, T, void>;
const LINKS_PER_SLICE = 200;

function runAtOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
  }
}

async function runInSlices<T>(steps: Steps<T>, pause: () => Promise<void>): Promise<T> {
  for (;;) {
    const step = steps.next();
    if (step.done) return step.value;
    await pause();
  }
}

/** Lets the page draw between two slices of a long list. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** True when the links read so far fill whole slices: the reader pauses before the next one. */
function sliceDone(links: ShareLinkList): boolean {
  return links.count > 0 && links.count % LINKS_PER_SLICE === 0;
}

/** The nodes read; fails when there were links but none reads. */
function finishLinks(links: ShareLinkList): NodeRecord[] {
  if (links.count > 0 && links.nodes.length === 0) throw new Error(NO_VALID_PROTOCOLS);
  return links.nodes;
}

function* readLinks(texts: readonly string[]): Steps<NodeRecord[]> {
  const links = new ShareLinkList();
  for (const text of texts) {
    if (sliceDone(links)) yield;
    links.add(text);
  }
  return finishLinks(links);
}

// ---- panel JSON ---------------------------------------------------------------------------------

function isPanel(value: unknown): value is Record<string, unknown> {
  return isObject(value) && (Array.isArray(value.links) || "isFound" in value || Boolean(value.user));
}

function firstPresent(object: Record<string, unknown>, ...keys: string[]): unknown {
  for (const key of keys) if (object[key] != null) return object[key];
  return undefined;
}

function finiteOr(value: number, fallback: number): number {
  return Number.isFinite(value) ? value : fallback;
}

function panelExpire(user: Record<string, unknown>, now: number): number {
  const expireAt = user.expireAt;
  if (expireAt != null) {
    if (expireAt === "") return 0;
    const ms = typeof expireAt === "number" ? expireAt : typeof expireAt === "string" ? Date.parse(expireAt) : NaN;
    return Number.isFinite(ms) ? Math.trunc(ms / 1000) : 0;
  }
  if (user.daysLeft != null) {
    const days = numberOf(user.daysLeft);
    return Number.isFinite(days) ? now + days * 86400 : 0;
  }
  return 0;
}

function* readPanel(panel: Record<string, unknown>, common: Omit<SubscriptionFields, "nodes">): Steps<SubscriptionFields> {
  const user = objectOf(panel.user);
  const now = nowSeconds();
  const used = finiteOr(
    numberOf(firstPresent(user, "usedTrafficBytes", "lifetimeUsedTrafficBytes", "lifetimeTrafficUsedBytes")),
    0,
  );
  const total = finiteOr(numberOf(user.trafficLimitBytes), 0);
  const traffic = trafficInfo(0, Math.trunc(used), Math.trunc(total), Math.trunc(panelExpire(user, now)), now);

  const linkTexts = (Array.isArray(panel.links) ? panel.links : []).filter(
    (l): l is string => typeof l === "string" && l.trim() !== "",
  );
  const limit = numberOf(firstPresent(user, "hwidDeviceLimit", "deviceLimit", "hwid_device_limit"));
  return {
    ...common,
    nodes: yield* readLinks(linkTexts),
    traffic,
    userInfo: traffic.label,
    // null, not absent: a panel without a limit clears the one stored from an earlier answer.
    deviceLimit: limit > 0 ? limit : null,
    subscriptionPage: firstText(common.subscriptionPage, panel.subscriptionUrl),
  };
}

// ---- JSON lists ---------------------------------------------------------------------------------

function readConfigurations(list: readonly unknown[]): NodeRecord[] {
  const made = list
    .map((config, i) => nodeFromProviderConfig(config, String(i)))
    .filter((n): n is NodeRecord => n !== undefined);
  const real = made.filter((n) => !isPlaceholder(n));
  return real.length > 0 ? real : made;
}

/** Nodes of a JSON list body, or nothing when the list is of neither kind. */
function* readJsonList(list: readonly unknown[]): Steps<NodeRecord[] | undefined> {
  if (list.length === 0) return undefined;
  if (list.some((e) => isObject(e) && Array.isArray(e.outbounds))) return readConfigurations(list);
  if (list.every((e) => typeof e === "string") && list.some((e) => SHARE_LINK_PATTERN.test((e as string).trim()))) {
    return yield* readLinks((list as string[]).map((e) => e.trim()).filter((e) => SHARE_LINK_PATTERN.test(e)));
  }
  return undefined;
}

// ---- text bodies --------------------------------------------------------------------------------

const NOT_BASE64_BODY = /[^A-Za-z0-9+/=_\s-]/;
const lossyUtf8 = new TextDecoder("utf-8");

/** The body decoded when, without its white space, it is base64 of more than 20 characters. */
function decodeTextBody(body: string): string {
  // A body of share links shows a character outside base64 within its first few: it is not copied.
  if (NOT_BASE64_BODY.test(body)) return body;
  const packed = body.replace(/\s+/g, "");
  if (packed.length <= 20) return body;
  const bytes = decodeBase64Bytes(packed);
  return bytes ? lossyUtf8.decode(bytes) : body;
}

const COMMENT_FIELDS: readonly [prefixes: readonly string[], field: "profileTitle" | CommentUrlField][] = [
  [["profile-title:"], "profileTitle"],
  [["profile-logo:", "profile-icon:", "logo:"], "logoUrl"],
  [["profile-subscription-page:", "profile-web:"], "subscriptionPage"],
  [["profile-public-url:", "profile-url:"], "publicWeb"],
  [["profile-bot-url:", "profile-bot:"], "botUrl"],
  [["profile-tg:", "profile-telegram:", "support-tg:"], "supportTg"],
];
type CommentUrlField = "logoUrl" | "subscriptionPage" | "publicWeb" | "botUrl" | "supportTg";

// Only a comment's first characters can hold a prefix: a long line is not lower-cased whole.
const LONGEST_PREFIX = Math.max(...COMMENT_FIELDS.flatMap(([prefixes]) => prefixes.map((p) => p.length)));

function readComment(comment: string, fields: SubscriptionFields): void {
  const lower = comment.slice(0, LONGEST_PREFIX).toLowerCase();
  for (const [prefixes, field] of COMMENT_FIELDS) {
    if (!prefixes.some((p) => lower.startsWith(p))) continue;
    const value = comment.slice(comment.indexOf(":") + 1).trim();
    if (field === "profileTitle") {
      fields.profileTitle = hasBase64Prefix(value) ? decodeBase64Text(value.slice(7)) : value;
    } else {
      fields[field] = value;
    }
    return;
  }
}

/**
 * The first image address of each line asked for, lines asked in their order. One search runs on
 * from a line until it finds an address, and is not repeated for the lines before it.
 */
class LineImages {
  private next: ImageAddress | undefined;
  private searched = false;

  constructor(private readonly text: string) {}

  /** The first image address in the line `text[start, end)`. */
  inLine(start: number, end: number): string | undefined {
    if (!this.searched || (this.next !== undefined && this.next.start < start)) {
      this.next = nextImageAddress(this.text, start);
      this.searched = true;
    }
    return this.next !== undefined && this.next.start < end ? this.next.address : undefined;
  }
}

const HASH = 0x23;
const SEMICOLON = 0x3b;

function* readTextBody(body: string, common: Omit<SubscriptionFields, "nodes">): Steps<SubscriptionFields> {
  const fields: SubscriptionFields = { ...common, nodes: [] };
  const text = decodeTextBody(body);
  const images = new LineImages(text);
  // Links are read as their lines come: a body of short links holds millions of them.
  const links = new ShareLinkList();
  // Lines end at LF; the CR of a CR LF goes with the trimming.
  for (let at = 0; at <= text.length; ) {
    let end = text.indexOf("\n", at);
    if (end < 0) end = text.length;
    const line = text.slice(at, end).trim();
    if (line !== "") {
      const first = line.charCodeAt(0);
      if (first === HASH || first === SEMICOLON) {
        readComment(line.slice(1).trim(), fields);
      } else {
        if (sliceDone(links)) yield;
        links.add(line);
      }
      if (!fields.logoUrl) {
        const image = images.inLine(at, end);
        if (image) fields.logoUrl = image;
      }
    }
    at = end + 1;
  }
  fields.nodes = finishLinks(links);
  return fields;
}

// ---- answers ------------------------------------------------------------------------------------

/** Reads the back end's fetch answer in any body format; throws an Error with the failure text. */
export function parseSubscriptionResponse(data: SubscriptionData | Record<string, unknown>): SubscriptionFields {
  return runAtOnce(responseSteps(data));
}

function* responseSteps(data: SubscriptionData | Record<string, unknown>): Steps<SubscriptionFields> {
  const record = objectOf(data);
  const body = textOf(record.body);
  if (body === undefined || body.trim() === "") throw new Error(EMPTY_CONTENT);
  const common = headerFields(record);
  const trimmed = body.trim();

  let list: unknown[] | undefined;
  if (trimmed.startsWith("{")) {
    const parsed = parseJson(trimmed);
    if (parsed.ok && isPanel(parsed.value)) return compact(yield* readPanel(parsed.value, common));
    if (parsed.ok) list = [parsed.value];
  } else if (trimmed.startsWith("[")) {
    const parsed = parseJson(trimmed);
    if (parsed.ok && Array.isArray(parsed.value)) list = parsed.value;
  }
  if (list) {
    const nodes = yield* readJsonList(list);
    if (nodes) return compact({ ...common, nodes });
  }
  return compact(yield* readTextBody(trimmed, common));
}

function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error && reason.message) return reason.message;
  return UNKNOWN_ERROR;
}

/**
 * The fields of a subscription from what the user entered: pasted share links are read here,
 * anything else is fetched by the back end. Fails with an Error whose message is the text to
 * show; the back end's own texts pass unchanged.
 */
export async function fetchSubscription(
  entered: string,
  sendHwid = true,
  userAgent = "",
  invokeFn: InvokeFn,
  pause: () => Promise<void> = nextTask,
): Promise<SubscriptionFields> {
  const text = entered.trim();
  const links = extractShareLinks(text);
  if (links.length > 0) {
    const nodes = await runInSlices(readLinks(links), pause);
    return { nodes, profileTitle: nodes[0].name };
  }
  try {
    const answer = await invokeFn("fetch_subscription_native", { url: text, sendHwid, userAgent });
    const read: JsonRead = typeof answer === "string" ? parseJson(answer) : { ok: true, value: answer };
    if (!read.ok) throw read.error;
    return await runInSlices(responseSteps(objectOf(read.value)), pause);
  } catch (reason) {
    throw new Error(failureText(reason));
  }
}
