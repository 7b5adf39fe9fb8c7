import { afterEach, describe, expect, it } from "vitest";
import { FRAME_PROBE_HANDLER, watchFirstReadableFrame } from "../../src/lib/frameProbe";

// One frame's page: the welcome title's text and opacity and its parent's opacity, other content
// ("loading") or nothing.
type PageState = { text: string; own?: number; parent?: number } | "loading" | null;

const page = (state: NonNullable<PageState>) =>
  state === "loading"
    ? "<p>Loading</p>"
    : `<div style="opacity: ${state.parent ?? 1}"><h1 data-testid="welcome-title" style="opacity: ${state.own ?? 1}">${state.text}</h1></div>`;

/** Runs the probe over the frames' states; answers the frames whose callbacks posted, how many
 *  frame callbacks were still asked for at the end and how many were asked for in all. */
async function run(frames: PageState[], withHandler = true, before: PageState = null) {
  document.body.innerHTML = before ? page(before) : "";
  const posted: number[] = [];
  let queue: (() => void)[] = [];
  let frame = 0;
  let asked = 0;
  const fake = {
    document,
    MutationObserver: window.MutationObserver,
    getComputedStyle: window.getComputedStyle.bind(window),
    requestAnimationFrame: (callback: () => void) => (asked++, queue.push(callback)),
    webkit: withHandler
      ? { messageHandlers: { [FRAME_PROBE_HANDLER]: { postMessage: () => void posted.push(frame) } } }
      : { messageHandlers: {} },
  } as unknown as Window & typeof globalThis;
  watchFirstReadableFrame(fake);
  let shown = before;
  for (; frame < frames.length; frame++) {
    const state = frames[frame];
    if (state !== shown) document.body.innerHTML = state ? page(state) : "";
    shown = state;
    await new Promise((resolve) => setTimeout(resolve, 0)); // the page's observers run before its frame
    const due = queue;
    queue = [];
    for (const callback of due) callback();
  }
  return { posted, pending: queue.length, asked };
}

afterEach(() => {
  document.body.innerHTML = "";
});

const title = { text: "Welcome" };

describe("the first readable frame's report", () => {
  it.each<[string, PageState[], number[]]>([
    ["posts from the frame after the first with the title", [null, null, title, title, title], [3]],
    ["a title without text is not read", [null, { text: "  " }, title, title], [3]],
    ["a title fading in counts from half its opacity", [{ ...title, own: 0 }, { ...title, own: 0.49 }, { ...title, own: 0.5 }, title, title], [3]],
    ["the opacity drawn includes the ancestors'", [{ ...title, own: 0.7, parent: 0.7 }, { ...title, parent: 0.2 }, { ...title, own: 0.8, parent: 0.8 }, title, title], [3]],
    ["posts once", [title, title, title, title, title], [1]],
    ["never without the title", [null, null, null], []],
  ])("%s", async (_what, frames, posted) => {
    expect((await run(frames)).posted).toEqual(posted);
  });

  it("reads a title already in the page when it starts", async () => {
    expect((await run([title, title, title], true, title)).posted).toEqual([1]);
  });

  it("stops asking for frames once it has posted", async () => {
    expect((await run([title, title, title])).pending).toBe(0);
  });

  it("asks for no frame before the title is in the page", async () => {
    expect((await run([null, "loading", null, "loading"])).asked).toBe(0);
  });

  it("does nothing at all without the benchmark's handler", async () => {
    expect(await run([title, title, title], false)).toEqual({ posted: [], pending: 0, asked: 0 });
  });
});
