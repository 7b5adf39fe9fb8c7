// The document element carries `data-hidden` while the page is hidden (the window closed to the
// tray or minimised): the stylesheet pauses every animation under it, so a hidden window draws
// nothing and asks for no frames.

/** Keeps the mark in step with the page's visibility; answers the function that stops it. */
export function markHiddenPage(doc: Document): () => void {
  const mark = () => doc.documentElement.toggleAttribute("data-hidden", doc.visibilityState === "hidden");
  mark();
  doc.addEventListener("visibilitychange", mark);
  return () => doc.removeEventListener("visibilitychange", mark);
}
