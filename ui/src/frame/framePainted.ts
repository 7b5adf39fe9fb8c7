// Tells the latency runs when the frame (and the server list's rows in it) is on screen: the first
// list's frame is rendered in the background, and a run started meanwhile would add its batches
// to that large first render.

import { useEffect } from "react";
import { patch, type AppModel } from "../state/app";
import { afterNextPaint } from "../wiring/page";

/** Keeps `framePainted` true from the first frame drawn with the frame shown, false while not. */
export function useFramePainted(app: AppModel, shown: boolean): void {
  useEffect(() => {
    if (!shown) {
      if (app.state.get().framePainted) patch(app, { framePainted: false });
      return undefined;
    }
    return afterNextPaint(() => patch(app, { framePainted: true }));
  }, [app, shown]);
}
