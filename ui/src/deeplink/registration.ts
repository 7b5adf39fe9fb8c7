// Where links come from: the shell's event while the program runs, and the link that started it.

import type { BridgeEvent, UnlistenFn } from "../lib/bridge";
import type { Clock, TimerHandle } from "../lib/clock";
import { DEEP_LINK_PREFIX } from "./handler";

export const DEEP_LINK_EVENT = "deep-link://new-url";
/** The start-up link waits until the interface has settled. */
const STARTUP_LINK_DELAY_MS = 400;

export interface DeepLinkSources extends Pick<Clock, "setTimeout" | "clearTimeout"> {
  listen(event: string, handler: (event: BridgeEvent<unknown>) => void): Promise<UnlistenFn>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

/** Starts taking links; `handle` reads the current state when called. Returns the teardown. */
export function registerDeepLinks(sources: DeepLinkSources, handle: (url: string) => void): () => void {
  let live = true;
  let unlisten: UnlistenFn | null = null;
  let timer: TimerHandle | null = null;

  void sources
    .listen(DEEP_LINK_EVENT, (event) => {
      if (!live || !Array.isArray(event.payload)) return;
      for (const url of event.payload) {
        if (typeof url === "string" && url.startsWith(DEEP_LINK_PREFIX)) handle(url);
      }
    })
    .then(
      (stop) => {
        if (live) unlisten = stop;
        else stop();
      },
      () => undefined,
    );

  // Only links of the scheme start the program, so the first one is taken whatever its prefix.
  void sources.invoke("plugin:deep-link|get_current").then(
    (answer) => {
      if (!live || !Array.isArray(answer) || answer.length === 0) return;
      const first: unknown = answer[0];
      if (typeof first !== "string") return;
      timer = sources.setTimeout(() => {
        timer = null;
        if (live) handle(first);
      }, STARTUP_LINK_DELAY_MS);
    },
    () => undefined,
  );

  return () => {
    live = false;
    if (timer !== null) sources.clearTimeout(timer);
    unlisten?.();
  };
}
