// The statistics poller: the core's byte counters turned into totals, speeds and a speed history.
//
// One poller lives for one continuous stay in "connected". Its scheduled polls form a single
// chain of one-shot timers: each timer runs one poll, waits for it and only then arms the next.
// A visibility change starts a new chain and retires the old one, including a poll of the old
// chain that is still waiting for its answer, so two chains never run side by side.

import { isMobilePlatform } from "../connection/mobile";
import type { TimerHandle } from "../lib/clock";
import { createStore, type Store } from "../state/store";
import type { StatusDeps } from "./deps";

export const API_PORT = 10085;
export const VISIBLE_INTERVAL_MS = 1000;
export const HIDDEN_INTERVAL_MS = 5000;
export const HISTORY_LENGTH = 40;

export interface LiveStats {
  up: number;
  down: number;
  upSpeed: number;
  downSpeed: number;
}

export const ZERO_STATS: LiveStats = { up: 0, down: 0, upSpeed: 0, downSpeed: 0 };

/** A counter or speed as a number; anything missing or not finite counts as 0. */
export function figure(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

/** What a poll hands on after recording its sample. */
export interface PollHooks {
  /** The rounded speeds of the sample, for the tray (desktop statistics only). */
  onSpeed(stats: LiveStats): void;
  /** After every completed desktop poll (the widget counts them). */
  onPollDone(): void;
}

export interface StatsPoller {
  /** Display state: changes only when a rounded speed or a total changed and the page is visible. */
  readonly display: Store<LiveStats>;
  /** Always current. */
  mirror(): LiveStats;
  /** The last download speeds, oldest first. */
  history(): readonly number[];
  running(): boolean;
  start(): void;
  stop(): void;
}

interface Sample {
  up: number;
  down: number;
  t: number;
}

interface Session {
  stopped: boolean;
  /** Belongs to this stay in "connected" only, so a late answer of an earlier one changes nothing. */
  previous: Sample | null;
  chain: number;
  timer: TimerHandle | null;
  unlisten: () => void;
}

async function xrayCounters(deps: StatusDeps): Promise<{ up: number; down: number }> {
  const answer = await deps.invoke("xray_traffic", { apiPort: API_PORT });
  const [up, down] = Array.isArray(answer) ? answer : [];
  return { up: figure(up), down: figure(down) };
}

export function createStatsPoller(deps: StatusDeps, hooks: PollHooks): StatsPoller {
  const { app, timers, view } = deps;
  const display = createStore<LiveStats>(ZERO_STATS);
  let mirror: LiveStats = ZERO_STATS;
  let history: number[] = [];
  let session: Session | null = null;

  const record = (sample: LiveStats) => {
    history = [...history, sample.downSpeed].slice(-HISTORY_LENGTH);
    const changed =
      Math.round(sample.upSpeed) !== Math.round(mirror.upSpeed) ||
      Math.round(sample.downSpeed) !== Math.round(mirror.downSpeed) ||
      sample.up !== mirror.up ||
      sample.down !== mirror.down;
    mirror = sample;
    if (changed && view.visible()) display.set(sample);
  };

  const pollMobile = async (s: Session) => {
    const answer = (await deps.invoke("plugin:vpn|vpn_status", { payload: {} })) as Record<string, unknown> | null;
    if (s.stopped) return;
    const a = answer ?? {};
    record({
      up: figure(a.upTotal),
      down: figure(a.downTotal),
      upSpeed: Math.max(0, figure(a.upSpeed)),
      downSpeed: Math.max(0, figure(a.downSpeed)),
    });
  };

  const pollDesktop = async (s: Session) => {
    if (app.state.get().engineKind !== "xray") return;
    const { up, down } = await xrayCounters(deps);
    const now = timers.now();
    let upSpeed = 0;
    let downSpeed = 0;
    const previous = s.previous;
    const elapsed = previous ? (now - previous.t) / 1000 : 0;
    if (previous && elapsed > 0) {
      upSpeed = Math.max(0, (up - previous.up) / elapsed);
      downSpeed = Math.max(0, (down - previous.down) / elapsed);
    }
    s.previous = { up, down, t: now };
    if (s.stopped) return;
    const sample = { up, down, upSpeed, downSpeed };
    record(sample);
    hooks.onSpeed(sample);
    hooks.onPollDone();
  };

  const poll = async (s: Session) => {
    try {
      if (isMobilePlatform(app.state.get().platform)) await pollMobile(s);
      else await pollDesktop(s);
    } catch {
      // a failed poll (the core restarting, say) is skipped; the next one runs as scheduled
    }
  };

  const cancelTimer = (s: Session) => {
    if (s.timer !== null) timers.clearTimeout(s.timer);
    s.timer = null;
  };

  // Arms the next timer of chain `chain`; a retired chain arms nothing.
  const arm = (s: Session, chain: number) => {
    if (s.stopped || chain !== s.chain) return;
    const wait = view.visible() ? VISIBLE_INTERVAL_MS : HIDDEN_INTERVAL_MS;
    s.timer = timers.setTimeout(() => {
      s.timer = null;
      void poll(s).then(() => arm(s, chain));
    }, wait);
  };

  const newChain = (s: Session) => {
    cancelTimer(s);
    s.chain += 1;
    return s.chain;
  };

  const onVisibilityChange = (s: Session) => {
    if (s.stopped) return;
    const chain = newChain(s);
    if (!view.visible()) {
      arm(s, chain);
      return;
    }
    display.set(mirror);
    void poll(s).then(() => arm(s, chain));
  };

  const start = () => {
    if (session) return;
    const s: Session = { stopped: false, previous: null, chain: 0, timer: null, unlisten: () => undefined };
    session = s;
    s.unlisten = view.onVisibilityChange(() => onVisibilityChange(s));
    void poll(s);
    arm(s, s.chain);
  };

  const stop = () => {
    const s = session;
    if (!s) return;
    session = null;
    s.stopped = true;
    cancelTimer(s);
    s.unlisten();
    history = [];
    mirror = ZERO_STATS;
    display.set(ZERO_STATS);
  };

  return {
    display,
    mirror: () => mirror,
    history: () => history,
    running: () => session !== null,
    start,
    stop,
  };
}
