// What the settings screen shows of the device and the build, asked once at start.

import { invoke as bridgeInvoke } from "../lib/bridge";
import { patch, type AppModel } from "../state/app";
import type { Invoke } from "./startAtLogin";

async function ask(invoke: Invoke, cmd: string): Promise<string | undefined> {
  try {
    const answer = await invoke(cmd);
    return typeof answer === "string" ? answer : undefined;
  } catch {
    return undefined;
  }
}

/** The device HWID and the application version; each failure keeps the value shown before. */
export async function readDeviceInfo(app: AppModel, invoke: Invoke = bridgeInvoke): Promise<void> {
  const [deviceHwid, appVersion] = await Promise.all([ask(invoke, "get_device_hwid"), ask(invoke, "plugin:app|version")]);
  if (deviceHwid !== undefined) patch(app, { deviceHwid });
  if (appVersion !== undefined) patch(app, { appVersion });
}
