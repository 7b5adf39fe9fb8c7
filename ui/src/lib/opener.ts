import { invoke } from "./bridge";

// The shell's opener takes only these; anything else is refused here before it is sent.
const ALLOWED = /^(https?:\/\/|mailto:|tel:)/i;

export function isOpenableUrl(url: string): boolean {
  return ALLOWED.test(url.trim()) && !/\s/.test(url.trim());
}

/** Opens a provider link in the system's handler; failures are ignored. */
export async function openExternal(url: string): Promise<void> {
  const target = url.trim();
  if (!isOpenableUrl(target)) return;
  await invoke("plugin:opener|open_url", { url: target }).catch(() => undefined);
}
