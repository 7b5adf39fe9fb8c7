// The scheduled refresh of the active subscription on the provider's interval in hours.
// An interval can be far longer than one timer may wait (about 24.8 days), so the wait is chained
// in steps towards a deadline, which the wall clock's jumps move no further than one period.

import type { Timers, TimerHandle } from "../lib/clock";
import type { AppModel } from "../state/app";
import { activeSubscription } from "../state/app";
import { follow } from "../state/follow";

/** The longest delay a browser timer honours; longer ones fire at once. */
export const MAX_TIMER_DELAY_MS = 2 ** 31 - 1;
const HOUR_MS = 3_600_000;

export interface ScheduleInput {
  autoUpdate: boolean;
  activeId: string | null;
  updateInterval: number | null | undefined;
}

export interface ScheduledRefresh {
  /** Restarts the timer with a full period when an input changed; stops it when one no longer holds. */
  update(input: ScheduleInput): void;
  stop(): void;
}

function hasInterval(value: number | null | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value) && value !== 0;
}

export function createScheduledRefresh(clock: Timers, refresh: (id: string) => unknown): ScheduledRefresh {
  let key: string | null = null;
  let timer: TimerHandle | undefined;
  let run = 0; // a timer of an earlier start never re-arms

  const stop = () => {
    if (timer !== undefined) clock.clearTimeout(timer);
    timer = undefined;
    key = null;
    run += 1;
  };

  const start = (id: string, periodMs: number) => {
    const mine = run;
    let deadline = clock.now() + periodMs;
    const arm = () => {
      if (mine !== run) return;
      const now = clock.now();
      // A clock set back must not push the refresh beyond one period.
      if (deadline - now > periodMs) deadline = now + periodMs;
      const remaining = deadline - now;
      if (remaining > 0) {
        timer = clock.setTimeout(arm, Math.min(remaining, MAX_TIMER_DELAY_MS));
        return;
      }
      // However late the timer fired (a suspend, a clock set ahead), the missed periods cost one
      // refresh, and the next one is a full period after it.
      deadline = now + periodMs;
      timer = undefined;
      refresh(id);
      arm();
    };
    arm();
  };

  return {
    update({ autoUpdate, activeId, updateInterval }) {
      const holds = autoUpdate && activeId !== null && hasInterval(updateInterval);
      const next = holds ? JSON.stringify([activeId, updateInterval]) : null;
      if (next === key) return;
      stop();
      if (!holds) return;
      key = next;
      start(activeId, Math.max(1, updateInterval) * HOUR_MS);
    },
    stop,
  };
}

/** Drives the schedule from the root's state and settings; answers the function that stops it. */
export function startScheduledRefresh(app: AppModel, clock: Timers, refresh: (id: string) => unknown): () => void {
  const schedule = createScheduledRefresh(clock, refresh);
  const stopFollowing = follow(
    app,
    () => {
      const active = activeSubscription(app.state.get());
      return [app.settings.get().auto_update, active ? active.id : null, active?.updateInterval] as const;
    },
    (autoUpdate, activeId, updateInterval) => schedule.update({ autoUpdate, activeId, updateInterval }),
  );
  return () => {
    stopFollowing();
    schedule.stop();
  };
}
