// The parts of the controller's dependencies that come from the page itself: the bridge, the
// clock, the toast and the web view's network and visibility state. The root adds the other
// modules' functions to these.

import { invoke, listen } from "../lib/bridge";
import { systemClock } from "../lib/clock";
import { hideToast, showToast } from "../lib/toast";
import type { ControllerDeps } from "./deps";

export const CHECK_PAGE_URL = "https://www.gstatic.com/generate_204";

async function reachable(timeoutMs: number): Promise<boolean> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const answer = await fetch(CHECK_PAGE_URL, { cache: "no-store", signal: abort.signal });
    return answer.status === 204 || answer.ok;
  } catch {
    return false;
  } finally {
    clearTimeout(timer);
  }
}

export function pageDeps(): Pick<ControllerDeps, "invoke" | "listen" | "clock" | "notices" | "page" | "reachable"> {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, () => handler()),
    clock: systemClock,
    notices: { show: showToast, hide: hideToast },
    page: {
      online: () => navigator.onLine !== false,
      onOnline(handler) {
        window.addEventListener("online", handler);
        return () => window.removeEventListener("online", handler);
      },
      onVisible(handler) {
        const onChange = () => document.visibilityState === "visible" && handler();
        document.addEventListener("visibilitychange", onChange);
        return () => document.removeEventListener("visibilitychange", onChange);
      },
    },
    reachable,
  };
}
