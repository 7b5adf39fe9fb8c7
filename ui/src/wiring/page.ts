// What the interface keeps on the page's own elements: the classes of the document element, the
// body's status and theme attributes, the provider's inline colours, the context menu and the
// narrow flag from the window's width. Each follows the app model, not a render.

import { invoke } from "../lib/bridge";
import { isNarrow, presentation, suppressContextMenu } from "../lib/platform";
import { activeSubscription, patch, type AppModel } from "../state/app";
import { follow } from "../state/follow";
import { applyProviderTheme, resolveProviderTheme, wantsLightClass, type ProviderTheme } from "../theme/theme";

/** The provider theme of a theme text, resolved once per distinct text. */
function themeResolver(): (text: string | null | undefined) => ProviderTheme | undefined {
  let lastText: string | null | undefined;
  let lastTheme: ProviderTheme | undefined;
  let resolved = false;
  return (text) => {
    if (!resolved || text !== lastText) {
      lastText = text;
      lastTheme = resolveProviderTheme(text);
      resolved = true;
    }
    return lastTheme;
  };
}

/** A CSS colour of 3 or 6 hex digits as "#rrggbb", lower-cased; anything else is null. */
export function sixDigitColour(text: string): string | null {
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim())?.[1];
  if (!hex) return null;
  return `#${(hex.length === 3 ? [...hex].map((d) => d + d).join("") : hex).toLowerCase()}`;
}

/** Where the shell paints the window before the page has (Linux): it is told the page's own
 *  background whenever the theme changes it, and keeps it for the next start's first frames. */
function tellsFirstFrameColour(platform: string): boolean {
  return platform === "linux";
}

/** Keeps the page's classes, attributes and inline colours in step with the model; answers the stop. */
export function followPageLook(
  app: AppModel,
  doc: Document = document,
  call: (cmd: string, args: Record<string, unknown>) => Promise<unknown> = invoke,
): () => void {
  const root = doc.documentElement;
  const body = doc.body;
  const state = () => app.state.get();
  const themeOf = themeResolver();
  const themeText = () => activeSubscription(state())?.theme;
  const look = () => presentation(state().platform, state().narrow);

  const stops = [
    follow(app, () => [look().pro], (pro) => void root.classList.toggle("pro", pro)),
    follow(app, () => [look().mobile], (mobile) => (mobile ? undefined : suppressContextMenu(doc))),
    follow(
      app,
      () => [app.settings.get().theme, themeOf(themeText()) !== undefined],
      (theme, themed) => void root.classList.toggle("light", wantsLightClass(theme, themed)),
    ),
    follow(app, () => [state().status], (status) => void (body.dataset.status = status)),
    follow(app, () => [themeOf(themeText())], (theme) => applyProviderTheme(theme, root, body)),
    // After the two above, so that the variable read is the one now in force.
    follow(
      app,
      // The class and the provider theme only mark when the background may have changed.
      () => [state().platform, root.classList.contains("light"), themeOf(themeText())] as const,
      (...[platform]) => {
        if (!tellsFirstFrameColour(platform)) return;
        const colour = sixDigitColour(doc.defaultView?.getComputedStyle(root).getPropertyValue("--bg-base") ?? "");
        if (colour) void call("plugin:window|set_background_color", { label: "main", value: colour }).catch(() => undefined);
      },
    ),
  ];
  return () => {
    for (const stop of stops.reverse()) stop();
  };
}

/** The look the page has before its first paint: the pro class, the stored theme and the provider's
 *  colours, as `followPageLook` keeps them later. The page's first frame is then already the
 *  right one, never the dark default before a stored light theme. */
export function paintStartLook(app: AppModel, doc: Document = document): void {
  const state = app.state.get();
  const theme = resolveProviderTheme(activeSubscription(state)?.theme);
  doc.documentElement.classList.toggle("pro", presentation(state.platform, state.narrow).pro);
  doc.documentElement.classList.toggle("light", wantsLightClass(app.settings.get().theme, theme !== undefined));
  doc.body.dataset.status = state.status;
  applyProviderTheme(theme, doc.documentElement, doc.body);
}

/** The narrow flag follows the window's inner width from now on; answers the stop. */
export function followWindowWidth(app: AppModel, win: Window = window): () => void {
  const onResize = () => patch(app, { narrow: isNarrow(win.innerWidth) });
  win.addEventListener("resize", onResize);
  onResize();
  return () => win.removeEventListener("resize", onResize);
}

/** Runs `work` once the page's next frame has been painted: a frame callback comes before its
 *  paint, a task queued from it after. Answers the stop, which cancels work not yet run. */
export function afterNextPaint(work: () => void, win: Pick<Window, "requestAnimationFrame" | "cancelAnimationFrame"> = window): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = win.requestAnimationFrame(() => {
    timer = setTimeout(work, 0);
  });
  return () => {
    win.cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
