// A korvantide node in TUN mode. Its local core is a sing-box chain in front of the korvantide
// client: the chain serves no DNS inbound (the TUN document's DNS points at the one the Xray core
// has), and the client's own connection to its server would loop back into the tunnel. So the
// document's remote DNS goes over TCP through the proxy outbound, and the client and its server
// address go direct, ahead of every other rule.

import type { JsonObject } from "../model/node";

export const KORVANTIDE_CLIENT_NAMES = ["korvantide-client", "korvantide-client.exe"];

const REMOTE_DNS = { type: "tcp", tag: "remote", server: "1.1.1.1", detour: "proxy" };

function object(value: unknown): JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as JsonObject) : {};
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function coverKorvantideClient(doc: JsonObject, serverIp?: string): JsonObject {
  const out = structuredClone(doc);
  const dns = object(out.dns);
  const servers = list(dns.servers).filter((s) => object(s).tag !== "remote");
  out.dns = { ...dns, servers: [REMOTE_DNS, ...servers], final: "remote" };

  const route = object(out.route);
  const own: JsonObject[] = [{ process_name: KORVANTIDE_CLIENT_NAMES, outbound: "direct" }];
  if (serverIp) own.push({ ip_cidr: [`${serverIp}${serverIp.includes(":") ? "/128" : "/32"}`], outbound: "direct" });
  out.route = { ...route, rules: [...own, ...list(route.rules)] };
  return out;
}
