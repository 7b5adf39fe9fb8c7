// The program embeds ui/dist as it is: no test page may be in it. The test pages live in their
// own build (dist-harness), which only the browser runs' server hands out.
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";

// What the server-list test page brings: its query switch, its root element and its module.
const MARKS = ["harness", "server-list-page", "ServerListPage", "__BRINDLEMAR_FIXTURE__"];

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name)) : [path.join(dir, e.name)],
  );
}

export async function bundleTests(run, distDir) {
  await run.test("the program's bundle holds no test page", async (expect) => {
    const all = files(distDir);
    expect(all.some((f) => f.endsWith("index.html")), true, "the bundle was built");
    for (const file of all.filter((f) => /\.(html|js|css)$/.test(f))) {
      const text = readFileSync(file, "utf8");
      for (const mark of MARKS) expect(text.includes(mark), false, `${path.relative(distDir, file)} holds "${mark}"`);
    }
    expect(all.filter((f) => path.basename(f).startsWith("ServerListPage")).join(" "), "", "a ServerListPage chunk");
  });
}
