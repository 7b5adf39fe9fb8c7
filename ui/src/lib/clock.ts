// Time as the interface's services see it. The root passes the page's clock; a test passes a fake
// of only the part a service names (`Timers`, or `Pick<Clock, ...>`).

/** What `setTimeout` answered; only the clock that set the timer reads it. */
export type TimerHandle = unknown;

export interface Clock {
  now(): number;
  setTimeout(run: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle): void;
  /** Resolves once `ms` have passed. */
  sleep(ms: number): Promise<void>;
}

/** The part of the clock a service uses that arms and cancels its own timers. */
export type Timers = Pick<Clock, "now" | "setTimeout" | "clearTimeout">;

/** The page's own clock, looked up at each call so that faked globals take effect. */
export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};
