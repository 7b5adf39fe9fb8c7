// Runs an effect over a few values read from the app model: once at once, then again whenever one
// of them changes. The root's wiring is made of these, so it needs no render to run.

import type { AppModel } from "./app";

/**
 * Calls `apply` with the values `read` answers, now and after every change of the state or the
 * settings that changes one of them (compared one by one with Object.is). A cleanup that `apply`
 * answers runs before the next call and at the stop. Answers the stop.
 */
export function follow<V extends unknown[]>(
  app: AppModel,
  read: () => readonly [...V],
  apply: (...values: V) => (() => void) | void,
): () => void {
  let last: readonly [...V] | undefined;
  let cleanup: (() => void) | void;
  const run = () => {
    const next = read();
    if (last && next.length === last.length && next.every((v, i) => Object.is(v, last![i]))) return;
    last = next;
    cleanup?.();
    cleanup = apply(...(next as V));
  };
  const stopState = app.state.subscribe(run);
  const stopSettings = app.settings.subscribe(run);
  run();
  return () => {
    stopState();
    stopSettings();
    cleanup?.();
    cleanup = undefined;
  };
}
