// One server of a subscription as the interface keeps it; sent whole as `node` to build_xray_config.
// The builders and readers of records live beside this file.

export type JsonObject = Record<string, unknown>;

export interface KorvantideParams {
  token: string;
  sni: string;
  cc: "cubic" | "brutal";
  maxStreams: number;
  /** Present only when `cc` is "brutal". */
  brutalBps?: number;
}

export type NodeType =
  | "vless"
  | "vmess"
  | "trojan"
  | "shadowsocks"
  | "hysteria2"
  | "korvantide"
  | "xray"
  | "unknown";

export interface NodeRecord {
  /** Position in the source list as decimal text; unique within one subscription only. */
  id: string;
  name: string;
  address?: string;
  /** null: the link named no port. */
  port?: number | null;
  type: NodeType | string;
  transport?: string;
  rawLink: string;
  korvan?: KorvantideParams;
  outbound?: JsonObject;
  providerDns?: JsonObject;
  providerRouting?: JsonObject;
  providerObservatory?: JsonObject;
  providerConfig?: JsonObject;
  /** Last measured latency in ms, -1 when the test failed; never stored. */
  pingMs?: number;
}
