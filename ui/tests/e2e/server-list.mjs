// Browser cases of the server list on its harness page: a long list that must stay smooth, and
// the refresh button against the fake back end. Timings are printed, not asserted.
import { writeFileSync } from "node:fs";
import { BERLIN_NODES, MANY_NODES } from "./fixtures.mjs";

// Page side: scrolls the rows to the end, one big step per frame, and reports the longest gap
// between frames and how many frames showed no row in the visible box.
export async function scrollThrough(step) {
  const box = /** @type {HTMLElement} */ (document.querySelector(".bm-rows"));
  const view = box.getBoundingClientRect();
  let longest = 0;
  let emptyFrames = 0;
  let frames = 0;
  let last = await new Promise(requestAnimationFrame);
  while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
    box.scrollTop += step;
    const now = await new Promise(requestAnimationFrame);
    longest = Math.max(longest, now - last);
    last = now;
    frames += 1;
    const shown = [...box.querySelectorAll("[data-node-id]")].some((row) => {
      const r = row.getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom;
    });
    if (!shown) emptyFrames += 1;
  }
  const lastRow = box.querySelector(`[data-node-id="${Number(/** @type {HTMLElement} */ (document.querySelector(".cnt")).textContent) - 1}"]`);
  return { longest, emptyFrames, frames, lastRowMounted: !!lastRow, mounted: box.querySelectorAll("[data-node-id]").length };
}

// Page side: the same scroll over a plain box of the same size, as the machine's own frame jitter
// in this run (the list's figure means little on a loaded machine without it).
export async function baselineScroll(step) {
  const view = /** @type {HTMLElement} */ (document.querySelector(".bm-rows")).getBoundingClientRect();
  const box = document.createElement("div");
  Object.assign(box.style, { position: "fixed", left: `${view.left}px`, top: `${view.top}px`, width: `${view.width}px`, height: `${view.height}px`, overflowY: "auto", zIndex: 999, background: "#111" });
  const tall = document.createElement("div");
  Object.assign(tall.style, { height: "520000px", background: "repeating-linear-gradient(#222 0 48px, #333 48px 52px)" });
  box.appendChild(tall);
  document.body.appendChild(box);
  let longest = 0;
  let last = await new Promise(requestAnimationFrame);
  while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
    box.scrollTop += step;
    const now = await new Promise(requestAnimationFrame);
    longest = Math.max(longest, now - last);
    last = now;
  }
  box.remove();
  return longest;
}

// Page side: types a search text the way an input event delivers it and waits until the filtered
// list has been painted.
export async function searchFor(textValue) {
  const input = /** @type {HTMLInputElement} */ (document.querySelector(".bm-search input"));
  // The prototype's own setter, so that React sees the change as typed input.
  const setValue = /** @type {(this: HTMLInputElement, v: string) => void} */ (
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")?.set
  );
  const count = () => /** @type {HTMLElement} */ (document.querySelector(".cnt")).textContent;
  const before = count();
  const start = performance.now();
  setValue.call(input, textValue);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  // React renders a typed character at once, inside the event.
  const rendered = performance.now() - start;
  // The list follows the text in a deferred render, later on a busy machine: wait for it (half a
  // minute at most), then for its paint.
  while (count() === before && performance.now() - start < 30_000) await new Promise(requestAnimationFrame);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const ms = performance.now() - start;
  const names = [...document.querySelectorAll(".bm-rows [data-node-id]:not([data-node-id='']) .bm-rname")].map((n) => n.textContent);
  return { ms, rendered, count: count(), names };
}

export async function serverListTests(run, page, origin) {
  const timings = {};
  await page.addInitScript(() => {
    window.__LONG_TASKS__ = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__LONG_TASKS__.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask" });
  });

  await run.test(`server list of ${MANY_NODES} nodes renders and scrolls`, async (expect) => {
    await page.goto(`${origin}/?platform=macos&harness=servers&fixture=servers10k&seed=1`);
    await page.waitForSelector("[data-testid=server-list] [data-node-id='0']");
    // From the harness page's start (the fixture's seeding of local storage comes before it).
    const load = await page.evaluate(async () => {
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const mark = (name) => performance.getEntriesByName(name)[0].startTime;
      const start = mark("server-list-model");
      const tasks = window.__LONG_TASKS__.filter((t) => t.start >= start);
      const painted = performance.getEntriesByName("first-contentful-paint")[0]?.startTime ?? Number.NaN;
      return { model: start - mark("server-list-page"), ready: painted - start, longest: Math.max(0, ...tasks.map((t) => t.duration)) };
    });
    timings.modelMs = load.model;
    timings.renderMs = load.ready;
    timings.renderLongestTaskMs = load.longest;
    expect(await page.textContent(".bm-phead .cnt"), String(MANY_NODES), "count");
    const mounted = await page.locator("[data-node-id]").count();
    expect(mounted > 1 && mounted < 120, true, `only the rows near the view are mounted (${mounted})`);
    await page.screenshot({ path: run.artifact("server-list-10k.png") });

    const scroll = await page.evaluate(scrollThrough, 2600);
    timings.scrollLongestFrameMs = scroll.longest;
    timings.scrollFrames = scroll.frames;
    expect(scroll.emptyFrames, 0, "frames without a row in view");
    expect(scroll.lastRowMounted, true, "the last row is reached");
    expect(scroll.mounted < 120, true, `rows mounted at the end (${scroll.mounted})`);
    console.log(`    server list: stored list read in ${load.model.toFixed(1)} ms; list first painted ${load.ready.toFixed(1)} ms later, longest task after the read ${load.longest.toFixed(1)} ms`);
    timings.baselineLongestFrameMs = await page.evaluate(baselineScroll, 2600);
    console.log(`    server list: longest frame while scrolling ${scroll.longest.toFixed(1)} ms over ${scroll.frames} frames`);
    console.log(`    server list: longest frame of a plain box scrolled the same way ${timings.baselineLongestFrameMs.toFixed(1)} ms (this machine's jitter now)`);
  });

  await run.test(`search filters ${MANY_NODES} nodes`, async (expect) => {
    const found = await page.evaluate(searchFor, "BERLIN");
    timings.searchMs = found.ms;
    expect(found.count, String(BERLIN_NODES), "matching count");
    expect(found.names.length > 0 && found.names.every((n) => n.startsWith("Berlin ")), true, `only Berlin rows shown (${found.names.slice(0, 5)})`);
    const byAddress = await page.evaluate(searchFor, "s9999.nodes");
    expect(byAddress.count, "1", "the address matches too");
    const cleared = await page.evaluate(searchFor, "");
    timings.clearMs = cleared.ms;
    expect(cleared.count, String(MANY_NODES), "an empty search shows all");
    console.log(`    server list: search rendered in ${found.rendered.toFixed(1)} ms and painted in ${found.ms.toFixed(1)} ms, cleared in ${cleared.ms.toFixed(1)} ms`);
  });

  await run.test("refresh measures the nodes through the back end", async (expect) => {
    await page.goto(`${origin}/?platform=macos&harness=servers&fixture=servers&seed=1`);
    await page.waitForSelector("[data-node-id='5']");
    expect(await page.locator(".bm-ping.na").count(), 6, "unmeasured at first");
    await page.click(".bm-refresh");
    await page.waitForFunction(() => document.querySelectorAll(".bm-ping.na").length === 0);
    const calls = await page.evaluate(() => window.__BRINDLEMAR_CALLS__.filter((c) => c.cmd === "tcp_ping").map((c) => c.args));
    expect(calls.length, 6, "one probe per node");
    expect(JSON.stringify(calls[0]), JSON.stringify({ host: "s0.nodes.example", port: 443 }), "probe arguments");
    expect(await page.textContent("[data-node-id='3'] .bm-ping"), "42ms", "a row's figure");
    expect(await page.textContent("[data-node-id=''] .bm-ping"), "42ms", "the automatic row shows the best figure");
    await page.click("[data-node-id='2']");
    await expect.poll(() => page.getAttribute("[data-node-id='2']", "class").then((c) => c?.includes("sel")), true, "chosen row selected");
    await page.screenshot({ path: run.artifact("server-list-measured.png") });
  });

  writeFileSync(run.artifact("server-list-timings.json"), JSON.stringify(timings, null, 2));
}
