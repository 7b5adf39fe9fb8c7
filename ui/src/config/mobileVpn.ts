// The one configuration text the mobile flow hands to plugin:vpn|start_vpn: the korvantide client
// chained behind sing-box, the interface's own Xray core behind sing-box, or sing-box alone.

import type { Platform } from "../lib/platform";
import type { NodeRecord } from "../model/node";
import type { ConnectOptions, GeoUrls } from "./connectOptions";
import { buildMobileTunConfig, type MobileTunRequest } from "./mobileSingbox";
import { buildMobileXrayConfig, needsXrayCore } from "./mobileXray";
import { korvantideArgs } from "./singbox";

export const MOBILE_KORVANTIDE_PORT = 10820;
export const MOBILE_XRAY_SOCKS_PORT = 10853;
export const MOBILE_XRAY_HTTP_PORT = 10854;

export interface MobileVpnRequest {
  platform: Platform;
  node: NodeRecord;
  serverIp?: string;
  /** The connect options as buildConnectOptions reads them. */
  options: ConnectOptions;
  /** The TUN choices: packages, only-selected, LAN access, multiplexing. */
  tun: Pick<MobileTunRequest, "appPackages" | "onlySelected" | "allowLan" | "mux">;
  /** Android: the folder ensure_geo_assets answered, when it did. */
  geoDir?: string;
  /** iOS: the provider's geo file pair. */
  geo?: GeoUrls;
}

function hostPort(host: string, port: number | null | undefined): string {
  return `${host.includes(":") ? `[${host}]` : host}:${port ?? ""}`;
}

export function buildMobileVpnConfig(request: MobileVpnRequest): string {
  const { node, serverIp, tun } = request;
  if (node.type === "korvantide") {
    const args = korvantideArgs(node, `127.0.0.1:${MOBILE_KORVANTIDE_PORT}`);
    if (serverIp) args.server = hostPort(serverIp, node.port);
    const singbox = buildMobileTunConfig({ ...tun, node, serverIp, socksUpstreamPort: MOBILE_KORVANTIDE_PORT });
    return JSON.stringify({ engine: "korvantide", korvantide: JSON.stringify(args), singbox: JSON.stringify(singbox) });
  }
  if (needsXrayCore(node)) {
    const options = serverIp ? { ...request.options, serverIp } : request.options;
    const xray = buildMobileXrayConfig(node, MOBILE_XRAY_SOCKS_PORT, MOBILE_XRAY_HTTP_PORT, "127.0.0.1", 0, options);
    const singbox = buildMobileTunConfig({ ...tun, node, serverIp, socksUpstreamPort: MOBILE_XRAY_SOCKS_PORT });
    const config: Record<string, unknown> = { engine: "xray", xray: JSON.stringify(xray), singbox: JSON.stringify(singbox) };
    if (request.platform === "android" && request.geoDir) config.geoDir = request.geoDir;
    if (request.platform === "ios") {
      config.geo = { geoip: request.geo?.geoip ?? "", geosite: request.geo?.geosite ?? "" };
    }
    return JSON.stringify(config);
  }
  return JSON.stringify(buildMobileTunConfig({ ...tun, node, serverIp }));
}
