// Pointing the desktop's system proxy at the local core. A desktop that keeps no proxy settings (a
// bare window manager, GSettings only in memory) is no failure of the connection: the core goes
// on serving its local ports, and the user is told once which ones to give applications.

import { HTTP_PORT, SOCKS_PORT } from "./flow";
import type { CommandQueue } from "./queue";

/** The back end's answer on a desktop without proxy settings. */
export const NO_SYSTEM_PROXY =
  "This desktop has no system proxy settings; use TUN mode or set applications to 127.0.0.1:10808";

/** Long enough to read and copy the two addresses. */
export const LOCAL_PORTS_NOTICE_MS = 15_000;

export type SystemProxyOutcome = "set" | "no system proxy";

/** Sets the system proxy for generation `g`; every other failure rejects as before. */
export async function setSystemProxy(queue: CommandQueue, g: number): Promise<SystemProxyOutcome> {
  try {
    await queue.run("set_system_proxy", { socksPort: String(SOCKS_PORT), httpPort: String(HTTP_PORT) }, g);
    return "set";
  } catch (reason) {
    if (reason === NO_SYSTEM_PROXY) return "no system proxy";
    throw reason;
  }
}
