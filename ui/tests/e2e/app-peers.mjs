// The real program's peers on loopback: a v2ray server with a vless, a vmess and a trojan inbound,
// a local HTTP server per inbound (so an answer names the node that carried it), the HTTP-204 server
// the connectivity check's address is routed to, and the provider serving the subscription.
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { freePort, sleep } from "./webdriver.mjs";

export const UUID = "5f0c4b1e-6a1d-4c3e-9b7a-0d2e8f4a6c11";
export const TROJAN_PASSWORD = "loopback-trojan";
// The address the program's connectivity check asks for (network/connectivity.h).
export const PROBE_HOST = "www.gstatic.com";
export const TARGET_URL = "http://tunnel.target.invalid/";
export const PROVIDER_TITLE = "Loopback Provider";
export const NODES = [
  { protocol: "vless", name: "Vless Loopback" },
  { protocol: "vmess", name: "Vmess Loopback" },
  { protocol: "trojan", name: "Trojan Loopback" },
];
// Large enough that the traffic figures show whole kilobytes.
const BODY_BYTES = 256 * 1024;

const listen = async (handler) => {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  return { server, port: /** @type {import("node:net").AddressInfo} */ (server.address()).port, close: () => new Promise((r) => server.close(r)) };
};

// Every request answers the name of the inbound it came through, padded to BODY_BYTES.
async function startTargets() {
  const targets = {};
  for (const { protocol } of NODES) {
    const head = `via ${protocol}\n`;
    const body = head + "x".repeat(BODY_BYTES - head.length);
    targets[protocol] = await listen((_req, res) => res.writeHead(200, { "content-type": "text/plain" }).end(body));
  }
  return targets;
}

async function startProbe() {
  const seen = [];
  const probe = await listen((req, res) => {
    seen.push({ host: req.headers.host, url: req.url });
    res.writeHead(204).end();
  });
  return { ...probe, seen };
}

function serverConfig(dir, ports, targets, probePort) {
  const cert = path.join(dir, "server.pem");
  const key = path.join(dir, "server.key");
  execFileSync("/usr/bin/openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"], { stdio: "ignore" });
  const inbound = (protocol, settings, streamSettings) => ({ tag: `in-${protocol}`, port: ports[protocol], listen: "127.0.0.1", protocol, settings, streamSettings });
  return {
    log: { loglevel: "warning" },
    inbounds: [
      inbound("vless", { clients: [{ id: UUID }], decryption: "none" }, { network: "tcp" }),
      inbound("vmess", { clients: [{ id: UUID, alterId: 0 }] }, { network: "tcp" }),
      inbound("trojan", { clients: [{ password: TROJAN_PASSWORD }] }, { network: "tcp", security: "tls", tlsSettings: { certificates: [{ certificateFile: cert, keyFile: key }] } }),
    ],
    outbounds: [
      { tag: "probe", protocol: "freedom", settings: { redirect: `127.0.0.1:${probePort}` } },
      ...NODES.map(({ protocol }) => ({ tag: `to-${protocol}`, protocol: "freedom", settings: { redirect: `127.0.0.1:${targets[protocol].port}` } })),
    ],
    routing: {
      rules: [
        { type: "field", domain: [`full:${PROBE_HOST}`], outboundTag: "probe" },
        ...NODES.map(({ protocol }) => ({ type: "field", inboundTag: [`in-${protocol}`], outboundTag: `to-${protocol}` })),
      ],
    },
  };
}

const portOpen = (port) =>
  new Promise((resolve) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/", timeout: 500 }, (res) => {
      res.resume();
      resolve(true);
    });
    req.on("error", (e) => resolve(/** @type {NodeJS.ErrnoException} */ (e).code !== "ECONNREFUSED"));
    req.on("timeout", () => {
      req.destroy();
      resolve(true);
    });
  });

function links(ports) {
  const vmess = Buffer.from(JSON.stringify({ v: "2", ps: NODES[1].name, add: "127.0.0.1", port: String(ports.vmess), id: UUID, aid: "0", scy: "auto", net: "tcp", type: "none", tls: "" })).toString("base64");
  return [
    `vless://${UUID}@127.0.0.1:${ports.vless}?type=tcp&security=none&encryption=none#${encodeURIComponent(NODES[0].name)}`,
    `vmess://${vmess}`,
    `trojan://${TROJAN_PASSWORD}@127.0.0.1:${ports.trojan}?type=tcp&security=tls&sni=localhost&allowInsecure=1#${encodeURIComponent(NODES[2].name)}`,
  ];
}

export async function startPeers(dir) {
  const targets = await startTargets();
  const probe = await startProbe();
  const ports = {};
  for (const { protocol } of NODES) ports[protocol] = await freePort();
  const config = path.join(dir, "server.json");
  writeFileSync(config, JSON.stringify(serverConfig(dir, ports, targets, probe.port), null, 2));
  let serverLog = "";
  const v2ray = spawn("/usr/bin/v2ray", ["-config", config], { stdio: ["ignore", "pipe", "pipe"] });
  v2ray.stdout.on("data", (d) => (serverLog += d));
  v2ray.stderr.on("data", (d) => (serverLog += d));
  for (let i = 0; i < 100 && !(await Promise.all(Object.values(ports).map(portOpen))).every(Boolean); i += 1) await sleep(100);

  const body = Buffer.from(links(ports).join("\n")).toString("base64");
  const fetches = [];
  const provider = await listen((req, res) => {
    fetches.push({ url: req.url, at: Date.now(), headers: req.headers });
    if (req.url !== "/sub/loopback") return res.writeHead(404).end();
    res.writeHead(200, {
      "content-type": "text/plain; charset=utf-8",
      "profile-title": PROVIDER_TITLE,
      "subscription-userinfo": "upload=1073741824; download=2147483648; total=107374182400; expire=4102444800",
      "profile-update-interval": "12",
    }).end(body);
  });
  return {
    subscriptionUrl: `http://127.0.0.1:${provider.port}/sub/loopback`,
    fetches,
    probe,
    serverPid: v2ray.pid,
    serverLog: () => serverLog,
    async close() {
      v2ray.kill("SIGKILL");
      await Promise.all([provider.close(), probe.close(), ...Object.values(targets).map((t) => t.close())]);
    },
  };
}
