import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type RefObject } from "react";

/** What can take the focus by Tab inside a layer. */
const FOCUSABLE =
  "a[href],button:not([disabled]),input:not([disabled]):not([type=hidden]),select:not([disabled])," +
  "textarea:not([disabled]),video[controls],[contenteditable]:not([contenteditable=false]),[tabindex]:not([tabindex='-1'])";

/** The attribute that marks an open layer (sheet, modal, viewer) and holds its stacking order. */
export const LAYER_ATTR = "data-layer";

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0);
}

/** The open layer drawn on top: the highest stacking order, the later one among equals. */
export function topLayer(doc: Document): HTMLElement | null {
  let top: HTMLElement | null = null;
  for (const el of doc.querySelectorAll<HTMLElement>(`[${LAYER_ATTR}]`)) {
    if (!top || Number(el.getAttribute(LAYER_ATTR)) >= Number(top.getAttribute(LAYER_ATTR))) top = el;
  }
  return top;
}

/** Fields where Enter means "done": single-line text inputs, not buttons or multi-line text. */
function submitsOnEnter(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLInputElement)) return false;
  return !["button", "submit", "reset", "checkbox", "radio", "file", "image", "range", "color"].includes(target.type);
}

export interface LayerKeys {
  onClose: () => void;
  /** The layer's form action, run by Enter in one of its text fields. */
  onSubmit?: () => void;
  /** Further keys of the layer (arrows of a viewer). */
  onKey?: (key: string) => boolean;
}

/** Wraps Tab inside `root`; answers whether it moved the focus. */
function trapTab(root: HTMLElement, backwards: boolean, active: Element | null): boolean {
  const items = focusables(root);
  if (items.length === 0) {
    root.focus();
    return true;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const inside = active instanceof Node && root.contains(active);
  if (!inside || active === root) {
    (backwards ? last : first).focus();
    return true;
  }
  if (backwards && active === first) {
    last.focus();
    return true;
  }
  if (!backwards && active === last) {
    first.focus();
    return true;
  }
  return false;
}

/**
 * Keyboard and focus rules of one open layer: the focus moves in when it opens (to a field that asks
 * for it, else the first control, else the layer itself) and goes back to what had it when the layer
 * closes; Tab and Shift+Tab stay inside; Esc closes; Enter in a text field runs the form action.
 * Spread `layerPanel(...)` with its `onKeyDown` on the layer's panel.
 */
export function useLayerKeys(ref: RefObject<HTMLElement | null>, open: boolean, keys: LayerKeys) {
  const latest = useRef(keys);
  latest.current = keys;
  // Taken while rendering the opening: by the time effects run, a field of the layer may already
  // hold the focus (autoFocus).
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) {
    opener.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  }
  wasOpen.current = open;

  useEffect(() => {
    if (!open) return;
    const from = opener.current;
    const root = ref.current;
    if (root && !root.contains(document.activeElement)) {
      const wanted = root.querySelector<HTMLElement>("[autofocus],[data-autofocus]") ?? focusables(root)[0] ?? root;
      wanted.focus();
    }
    // Keys that reach the page with the focus outside every layer (its element was removed).
    const onDocumentKey = (event: KeyboardEvent) => {
      const layer = ref.current;
      if (!layer || topLayer(document) !== layer || layer.contains(event.target as Node)) return;
      if (event.key === "Escape") {
        event.preventDefault();
        latest.current.onClose();
      } else if (event.key === "Tab" && trapTab(layer, event.shiftKey, document.activeElement)) {
        event.preventDefault();
      }
    };
    document.addEventListener("keydown", onDocumentKey);
    return () => {
      document.removeEventListener("keydown", onDocumentKey);
      if (from && from.isConnected && from !== document.body) from.focus();
    };
  }, [open, ref]);

  const onKeyDown = (event: ReactKeyboardEvent<HTMLElement>) => {
    const layer = ref.current;
    if (!layer || event.defaultPrevented) return;
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      latest.current.onClose();
    } else if (event.key === "Tab") {
      if (trapTab(layer, event.shiftKey, document.activeElement)) event.preventDefault();
    } else if (event.key === "Enter" && latest.current.onSubmit && submitsOnEnter(event.target)) {
      event.preventDefault();
      latest.current.onSubmit();
    } else if (latest.current.onKey?.(event.key)) {
      event.preventDefault();
    }
  };
  return { onKeyDown };
}

/**
 * What every layer's panel carries: its dialog role and name, the focus it takes, its layer level
 * (the highest open one takes the keys) and the key handler of `useLayerKeys`.
 */
export function layerPanel<E extends HTMLElement>(
  ref: RefObject<E | null>,
  level: number,
  label: string,
  onKeyDown: (event: ReactKeyboardEvent<HTMLElement>) => void,
  role: "dialog" | "alertdialog" = "dialog",
) {
  return { ref, role, "aria-modal": "true" as const, "aria-label": label, tabIndex: -1, [LAYER_ATTR]: level, onKeyDown };
}
