// The one notice of the interface: no queue, a new toast replaces the showing one.

export type ToastKind = "info" | "error";

export interface ToastState {
  text: string | null;
  kind: ToastKind;
}

let state: ToastState = { text: null, kind: "info" };
let timer: ReturnType<typeof setTimeout> | undefined;
const listeners = new Set<() => void>();

function set(next: ToastState): void {
  state = next;
  for (const listener of listeners) listener();
}

function cancelTimer(): void {
  if (timer !== undefined) clearTimeout(timer);
  timer = undefined;
}

/** Shows `text` at once; a duration of 0 or less keeps it until the user closes it. */
export function showToast(text: string, kind: ToastKind = "info", durationMs = 2600): void {
  cancelTimer();
  set({ text, kind });
  if (durationMs > 0) {
    timer = setTimeout(() => {
      timer = undefined;
      set({ ...state, text: null });
    }, durationMs);
  }
}

export function hideToast(): void {
  cancelTimer();
  if (state.text !== null) set({ ...state, text: null });
}

export function getToast(): ToastState {
  return state;
}

export function subscribeToast(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
