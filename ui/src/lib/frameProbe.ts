// The start benchmark's probe of the first readable frame. The benchmark starts the shell with a
// message handler of this name; only then does the page watch the welcome title, and post once
// from the frame after the first one painted with the title readable: that frame is on screen by
// then. A user's start has no such handler, and nothing here runs.

export const FRAME_PROBE_HANDLER = "brindlemarFrameProbe";
export const WELCOME_TITLE = '[data-testid="welcome-title"]';
/** The title fades in; from half its opacity it reads clearly on either theme. */
export const READABLE_OPACITY = 0.5;

/** The element's opacity as drawn: its own times every ancestor's. */
function drawnOpacity(win: Window, element: Element): number {
  let opacity = 1;
  for (let e: Element | null = element; e; e = e.parentElement) {
    const own = Number.parseFloat(win.getComputedStyle(e).opacity);
    if (Number.isFinite(own)) opacity *= own;
  }
  return opacity;
}

function readable(win: Window, element: Element | null): boolean {
  return element !== null && (element.textContent ?? "").trim() !== "" && drawnOpacity(win, element) >= READABLE_OPACITY;
}

/** Watches for the welcome title while the benchmark's handler exists: from its arrival in the
 *  page, once a frame, so that the probe itself asks for no frame before the page has content. */
export function watchFirstReadableFrame(win: Window & typeof globalThis = window, selector: string = WELCOME_TITLE): void {
  const handler = win.webkit?.messageHandlers?.[FRAME_PROBE_HANDLER];
  if (!handler) return;
  const doc = win.document;
  // A frame callback runs before its frame is painted: the state seen in one is what that frame
  // shows, and the next callback comes after it was painted.
  const check = () => {
    if (readable(win, doc.querySelector(selector))) {
      win.requestAnimationFrame(() => void handler.postMessage("welcome"));
    } else {
      win.requestAnimationFrame(check);
    }
  };
  if (doc.querySelector(selector)) {
    win.requestAnimationFrame(check);
    return;
  }
  const observer = new win.MutationObserver(() => {
    if (!doc.querySelector(selector)) return;
    observer.disconnect();
    win.requestAnimationFrame(check);
  });
  observer.observe(doc.documentElement, { childList: true, subtree: true });
}
