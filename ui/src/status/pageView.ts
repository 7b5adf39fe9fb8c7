// The web view's side of the live status: its timers, visibility and input focus.

import { invoke } from "../lib/bridge";
import { systemClock } from "../lib/clock";
import type { PageView, StatusDeps } from "./deps";

export const pageView: PageView = {
  visible: () => document.visibilityState !== "hidden",
  focused: () => document.hasFocus(),
  onVisibilityChange(handler) {
    document.addEventListener("visibilitychange", handler);
    return () => document.removeEventListener("visibilitychange", handler);
  },
};

export function pageStatusDeps(): Pick<StatusDeps, "invoke" | "timers" | "view"> {
  return { invoke: (cmd, args) => invoke(cmd, args), timers: systemClock, view: pageView };
}
