import { useEffect, useState } from "react";
import { formatDuration } from "../lib/format";

/**
 * Time since `startMs`; does not tick while the page is hidden. Its box is as wide as the text's
 * length in digit widths and contained, so a tick lays out and redraws this box alone rather
 * than the line and the column around it.
 */
export function SessionTimer({ startMs }: { startMs: number }) {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    let timer: ReturnType<typeof setInterval> | undefined;
    const start = () => {
      setNow(Date.now());
      timer ??= setInterval(() => setNow(Date.now()), 1000);
    };
    const stop = () => {
      if (timer !== undefined) clearInterval(timer);
      timer = undefined;
    };
    const onVisibility = () => (document.visibilityState === "hidden" ? stop() : start());
    if (document.visibilityState !== "hidden") start();
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      stop();
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, []);
  const text = formatDuration(now - startMs);
  return (
    <span
      className="inline-block h-[1lh] text-center whitespace-nowrap text-[var(--success)] tabular-nums [contain:strict] [will-change:transform]"
      style={{ width: `${text.length}ch` }}
      data-testid="session-timer"
    >
      {text}
    </span>
  );
}
