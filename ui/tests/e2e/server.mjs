// Serves the built interface on loopback, with the fake back end loaded before the bundle.
import { readFile } from "node:fs/promises";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { FIXTURES } from "./fixtures.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".png": "image/png", ".svg": "image/svg+xml" };

/** The program's bundle from `distDir`; the test pages (`?harness=servers`, under /harness/) from
 *  their own build beside it, which the program never carries. */
export async function startServer(distDir) {
  const harnessDir = path.join(path.dirname(distDir), "dist-harness");
  const fake = await readFile(path.join(here, "fake-backend.js"), "utf8");
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    try {
      if (url.pathname === "/__fake__/backend.js") {
        res.writeHead(200, { "content-type": TYPES[".js"] }).end(fake);
        return;
      }
      if (url.pathname === "/" || url.pathname === "/index.html") {
        const fixture = FIXTURES[url.searchParams.get("fixture") ?? "welcome"] ?? {};
        const inline = JSON.stringify(fixture).replace(/</g, "\\u003c");
        const page = url.searchParams.get("harness") === "servers" ? path.join(harnessDir, "index.html") : path.join(distDir, "index.html");
        const html = (await readFile(page, "utf8")).replace(
          "<head>",
          `<head><script>window.__BRINDLEMAR_FIXTURE__=${inline}</script><script src="/__fake__/backend.js"></script>`,
        );
        res.writeHead(200, { "content-type": TYPES[".html"], "cache-control": "no-store" }).end(html);
        return;
      }
      const [dir, rest] = url.pathname.startsWith("/harness/") ? [harnessDir, url.pathname.slice("/harness".length)] : [distDir, url.pathname];
      const file = path.normalize(path.join(dir, rest));
      if (!file.startsWith(dir + path.sep)) throw new Error("outside");
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" }).end(body);
    } catch {
      res.writeHead(404).end("not found");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(undefined)));
  const { port } = /** @type {import("node:net").AddressInfo} */ (server.address());
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
