// Start at login lives in the operating system (a per-user launch agent); the interface keeps
// only what the plugin last told it.

import { inlineText } from "../i18n/strings";
import { invoke as bridgeInvoke } from "../lib/bridge";
import { showToast } from "../lib/toast";
import { patch, type AppModel } from "../state/app";

export type Invoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** Asks the plugin once at start; a failure leaves the switch off. */
export async function readAutostart(app: AppModel, invoke: Invoke = bridgeInvoke): Promise<void> {
  try {
    const enabled = await invoke("plugin:autostart|is_enabled");
    patch(app, { autostart: enabled === true });
  } catch {
    // the switch stays as it is
  }
}

/** The switch follows the request only when the plugin carried it out. */
export async function setAutostart(app: AppModel, on: boolean, invoke: Invoke = bridgeInvoke): Promise<void> {
  try {
    await invoke(on ? "plugin:autostart|enable" : "plugin:autostart|disable");
    patch(app, { autostart: on });
  } catch {
    showToast(inlineText(app.settings.get().language, "autostartFailed"), "error", 2600);
  }
}
