// The web view's side of the live status: its timers, visibility and input focus.

import { invoke } from "../lib/bridge";
import type { PageView, StatusDeps, Timers } from "./deps";

export const pageTimers: Timers = {
  now: () => Date.now(),
  setTimeout: (run, ms) => window.setTimeout(run, ms),
  clearTimeout: (handle) => window.clearTimeout(handle as number),
};

export const pageView: PageView = {
  visible: () => document.visibilityState !== "hidden",
  focused: () => document.hasFocus(),
  onVisibilityChange(handler) {
    document.addEventListener("visibilitychange", handler);
    return () => document.removeEventListener("visibilitychange", handler);
  },
};

export function pageStatusDeps(): Pick<StatusDeps, "invoke" | "timers" | "view"> {
  return { invoke: (cmd, args) => invoke(cmd, args), timers: pageTimers, view: pageView };
}
