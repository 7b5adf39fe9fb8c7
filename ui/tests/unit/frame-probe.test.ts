import { afterEach, describe, expect, it } from "vitest";
import { FRAME_PROBE_HANDLER, watchFirstReadableFrame } from "../../src/lib/frameProbe";

// One frame's page: the welcome title's text and opacity, and its parent's opacity (absent: no title yet).
type PageState = { text: string; own?: number; parent?: number } | null;

/** Runs the probe over the frames' states; answers the frames whose callbacks posted, and how
 *  many frame callbacks were still asked for at the end. */
function run(frames: PageState[], withHandler = true) {
  document.body.innerHTML = "";
  const posted: number[] = [];
  let queue: (() => void)[] = [];
  let frame = 0;
  const fake = {
    document,
    getComputedStyle: window.getComputedStyle.bind(window),
    requestAnimationFrame: (callback: () => void) => queue.push(callback),
    webkit: withHandler
      ? { messageHandlers: { [FRAME_PROBE_HANDLER]: { postMessage: () => void posted.push(frame) } } }
      : { messageHandlers: {} },
  } as unknown as Window;
  watchFirstReadableFrame(fake);
  for (; frame < frames.length; frame++) {
    const state = frames[frame];
    document.body.innerHTML = state
      ? `<div style="opacity: ${state.parent ?? 1}"><h1 data-testid="welcome-title" style="opacity: ${state.own ?? 1}">${state.text}</h1></div>`
      : "";
    const due = queue;
    queue = [];
    for (const callback of due) callback();
  }
  return { posted, pending: queue.length };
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
  ])("%s", (_what, frames, posted) => {
    expect(run(frames).posted).toEqual(posted);
  });

  it("stops asking for frames once it has posted", () => {
    expect(run([title, title, title]).pending).toBe(0);
  });

  it("does nothing at all without the benchmark's handler", () => {
    expect(run([title, title, title], false)).toEqual({ posted: [], pending: 0 });
  });
});
