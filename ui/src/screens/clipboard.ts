// Reading a subscription link from the clipboard into the import form.

export type ReadInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export interface PasteDeps {
  invoke: ReadInvoke;
  /** The web view's clipboard, where it has one. */
  webClipboard?: Pick<Clipboard, "readText">;
  /** Replaces the import form's text. */
  setText(text: string): void;
  /** Tells the user the clipboard held nothing. */
  empty(): void;
}

async function readClipboard(deps: PasteDeps): Promise<string> {
  try {
    const text = await deps.invoke("plugin:clipboard-manager|read_text");
    if (typeof text === "string") return text;
  } catch {
    // the shell could not read it; try the web view's own clipboard
  }
  try {
    if (deps.webClipboard) return await deps.webClipboard.readText();
  } catch {
    // nothing readable either way
  }
  return "";
}

/** Fills the form with the trimmed clipboard text without submitting it; an empty text is reported. */
export async function pasteFromClipboard(deps: PasteDeps): Promise<void> {
  const text = (await readClipboard(deps)).trim();
  if (text === "") deps.empty();
  else deps.setText(text);
}
