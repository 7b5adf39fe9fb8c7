// sing-box documents of the desktop (the hysteria2 proxy core, the core chained behind the korvantide
// client, the TUN engine) and the korvantide client's arguments. Pure: the platform is an argument.

import type { JsonObject, NodeRecord } from "../model/node";
import type { Platform } from "../lib/platform";
import { bareHost, param, readLinkUrl } from "./linkReader";

const HYSTERIA2_SCHEME = /^(hysteria2|hy2):\/\//i;

/** The hysteria2 outbound tagged "proxy", read from the node's share link. */
export function hysteria2Outbound(node: NodeRecord): JsonObject {
  const link = node.rawLink ?? "";
  if (link === "") throw new Error("У сервера Hysteria2 нет ссылки");
  if (!HYSTERIA2_SCHEME.test(link)) throw new TypeError("Invalid URL");
  const parts = readLinkUrl(link);
  const host = bareHost(parts.host);
  const tls: JsonObject = {
    enabled: true,
    server_name: param(parts, "sni") || param(parts, "peer") || host,
    insecure: ["1", "true"].includes(param(parts, "insecure").toLowerCase()),
  };
  const alpn = param(parts, "alpn")
    .split(",")
    .map((p) => p.trim())
    .filter((p) => p !== "");
  if (alpn.length > 0) tls.alpn = alpn;
  const outbound: JsonObject = {
    type: "hysteria2",
    tag: "proxy",
    server: host,
    server_port: parts.port || 443,
    password: decodeURIComponent(parts.user),
    tls,
  };
  const obfsPassword = param(parts, "obfs-password") || param(parts, "obfs_password");
  if (param(parts, "obfs").toLowerCase() === "salamander" && obfsPassword !== "") {
    outbound.obfs = { type: "salamander", password: obfsPassword };
  }
  return outbound;
}

function localSocks(port: number): JsonObject {
  return { type: "socks", tag: "proxy", server: "127.0.0.1", server_port: port, version: "5" };
}

function proxyCoreDocument(proxy: JsonObject, socksPort: number, httpPort: number, listen: string): JsonObject {
  return {
    log: { level: "warn" },
    inbounds: [
      { type: "socks", tag: "socks-in", listen, listen_port: socksPort },
      { type: "http", tag: "http-in", listen, listen_port: httpPort },
    ],
    outbounds: [proxy, { type: "direct", tag: "direct" }],
    route: { rules: [{ ip_is_private: true, outbound: "direct" }], final: "proxy" },
  };
}

/** The proxy core for a hysteria2 node: local SOCKS and HTTP inbounds, the server as the way out. */
export function buildHysteriaProxyConfig(
  node: NodeRecord,
  socksPort = 10808,
  httpPort = 10809,
  listen = "127.0.0.1",
): JsonObject {
  return proxyCoreDocument(hysteria2Outbound(node), socksPort, httpPort, listen);
}

/** The proxy core whose only way out is the korvantide client's local SOCKS listener. */
export function buildKorvantideChainConfig(
  upstreamPort = 10820,
  socksPort = 10808,
  httpPort = 10809,
  listen = "127.0.0.1",
): JsonObject {
  return proxyCoreDocument(localSocks(upstreamPort), socksPort, httpPort, listen);
}

/** The arguments of start_korvantide. */
export interface KorvantideArgs {
  server: string;
  token: string;
  serverName: string;
  cc: "cubic" | "brutal";
  maxStreams: number;
  brutalBps: number | null;
  listen: string;
}

export function korvantideArgs(node: NodeRecord, listen: string): KorvantideArgs {
  const korvan: Partial<NonNullable<NodeRecord["korvan"]>> = node.korvan ?? {};
  const address = node.address ?? "";
  return {
    server: `${address}:${node.port ?? ""}`,
    token: korvan.token || "",
    serverName: korvan.sni || address,
    cc: korvan.cc === "cubic" ? "cubic" : "brutal",
    maxStreams: typeof korvan.maxStreams === "number" && korvan.maxStreams > 0 ? korvan.maxStreams : 256,
    brutalBps: korvan.brutalBps ?? null,
    listen,
  };
}

/** The TUN mode's per-application selection. */
export interface AppRules {
  apps: string[];
  /** Bundle paths of the selected applications; used on macOS only. */
  paths?: string[];
  onlySelected?: boolean;
}

export interface TunConfigRequest {
  hysteriaNode?: NodeRecord;
  socksPort?: number;
  appRules?: AppRules;
  serverIp?: string;
  platform: Platform;
}

/** Executables of the Xray core that must reach the server outside the tunnel. */
export const XRAY_PROCESS_NAMES = [
  "xray",
  "xray.exe",
  "xray-aarch64-apple-darwin",
  "xray-x86_64-apple-darwin",
  "xray-x86_64-pc-windows-msvc.exe",
];

export const TUN_ADDRESSES = ["172.19.0.1/30", "fdfe:dcba:9876::1/126"];

function cleanList(list: readonly string[] | undefined): string[] {
  return (list ?? []).map((s) => s.trim()).filter((s) => s !== "");
}

/** "^" + the path with every regular-expression special character escaped + "/". */
export function bundlePathPattern(path: string): string {
  return `^${path.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}/`;
}

/** A host route for the server address: /128 for IPv6, /32 for IPv4. */
export function hostCidr(ip: string): string {
  return ip.includes(":") ? `${ip}/128` : `${ip}/32`;
}

/** The privileged TUN engine's document. */
export function buildDesktopTunConfig(request: TunConfigRequest): JsonObject {
  const { hysteriaNode, serverIp, platform } = request;
  const windows = platform === "windows";
  const apps = cleanList(request.appRules?.apps);
  // Bundle path rules exist only on macOS; elsewhere the selection is the executable names alone.
  const paths = platform === "macos" ? cleanList(request.appRules?.paths) : [];
  const onlySelected = request.appRules?.onlySelected === true;
  const target = onlySelected ? "proxy" : "direct";

  const proxy = hysteriaNode ? hysteria2Outbound(hysteriaNode) : localSocks(request.socksPort || 10808);

  const dns: JsonObject = hysteriaNode
    ? {
        servers: [
          { type: windows ? "udp" : "https", tag: "remote", server: "1.1.1.1", detour: "proxy" },
          { type: "local", tag: "local" },
        ],
        final: "remote",
        strategy: windows ? "ipv4_only" : "prefer_ipv4",
      }
    : {
        servers: [
          { type: "udp", tag: "remote", server: "127.0.0.1", server_port: 10856 },
          { type: "local", tag: "local" },
        ],
        final: "remote",
      };

  const rules: JsonObject[] = [];
  if (!hysteriaNode) rules.push({ process_name: [...XRAY_PROCESS_NAMES], outbound: "direct" });
  else if (serverIp) rules.push({ ip_cidr: [hostCidr(serverIp)], outbound: "direct" });
  rules.push({ action: "sniff" });
  rules.push({ protocol: "dns", action: "hijack-dns" });
  rules.push({ ip_is_private: true, outbound: "direct" });
  if (paths.length > 0) rules.push({ process_path_regex: paths.map(bundlePathPattern), outbound: target });
  if (apps.length > 0) rules.push({ process_name: apps, outbound: target });

  const selected = apps.length > 0 || paths.length > 0;
  return {
    log: { level: "warn" },
    dns,
    inbounds: [
      {
        type: "tun",
        tag: "tun-in",
        address: [...TUN_ADDRESSES],
        auto_route: true,
        strict_route: windows,
        stack: "gvisor",
      },
    ],
    outbounds: [proxy, { type: "direct", tag: "direct" }],
    route: {
      auto_detect_interface: true,
      default_domain_resolver: { server: "local" },
      rules,
      final: onlySelected && selected ? "direct" : "proxy",
    },
  };
}
