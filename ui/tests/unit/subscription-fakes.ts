// Small stand-ins for the subscription services' neighbours.

import type { InvokeArgs } from "../../src/lib/bridge";
import type { NodeRecord } from "../../src/model/node";
import type { SubscriptionRecord } from "../../src/model/subscription";
import { createAppModel, type AppModel } from "../../src/state/app";
import type { Timers } from "../../src/lib/clock";
import type { SubscriptionListDeps } from "../../src/subscriptions/list";
import type { SubscriptionFields } from "../../src/subscriptions/types";
import { MemoryStorage } from "./memory-storage";

export function node(id: string, extra: Partial<NodeRecord> = {}): NodeRecord {
  return { id, name: `Node ${id}`, type: "vless", address: `h${id}.example`, port: 443, rawLink: `vless://${id}`, ...extra };
}

export function record(id: string, url: string, extra: Partial<SubscriptionRecord> = {}): SubscriptionRecord {
  return { id, url, addedAt: 1, nodes: [node("0")], ...extra };
}

export function modelWith(stored: Record<string, string> = {}): AppModel {
  const model = createAppModel(new MemoryStorage(stored), 1240);
  model.settings.completeRead();
  return model;
}

/** A fixed clock whose timers are never run; for flows that start none. */
export function fixedClock(now: number): Timers {
  return { now: () => now, setTimeout: () => setTimeout(() => undefined, 0), clearTimeout: () => undefined };
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeFetch {
  fetch: SubscriptionListDeps["fetchSubscription"];
  calls: [string, boolean, string][];
}

/** Answers by entered text: fields, a rejection (Error or text), or a pending answer. */
export function fakeFetch(answers: Record<string, SubscriptionFields | Error | string | Deferred<SubscriptionFields>>): FakeFetch {
  const calls: [string, boolean, string][] = [];
  return {
    calls,
    fetch: async (text, sendHwid, userAgent): Promise<SubscriptionFields> => {
      calls.push([text, sendHwid, userAgent]);
      const answer = answers[text];
      if (answer === undefined) throw `no answer for ${text}`;
      if (typeof answer === "string" || answer instanceof Error) throw answer;
      if ("promise" in answer) return (answer as Deferred<SubscriptionFields>).promise;
      return structuredClone(answer as SubscriptionFields);
    },
  };
}

export interface FakeStore {
  invoke: (cmd: string, args?: InvokeArgs) => Promise<unknown>;
  files: Map<string, string>;
  calls: [string, InvokeArgs | undefined][];
  /** When set, every store command fails with this text. */
  failWith?: string;
  /** When set, `store_get` waits for it. */
  gate?: Promise<void>;
  /** Keys whose file holds bytes that are not UTF-8: reading one fails and sets it aside. */
  undecodable?: Set<string>;
}

/** The back end's key-value store as the bridge answers it. */
export function fakeStore(initial: Record<string, string> = {}): FakeStore {
  const store: FakeStore = {
    files: new Map(Object.entries(initial)),
    calls: [],
    invoke: async (cmd, args) => {
      store.calls.push([cmd, args]);
      const key = String(args?.key);
      if (cmd === "store_get" && store.gate) await store.gate;
      if (store.failWith !== undefined) throw store.failWith;
      if (cmd === "store_get" && store.undecodable?.delete(key)) {
        store.files.set(`${key}-unreadable-1`, String(store.files.get(key)));
        store.files.delete(key);
        throw "stream did not contain valid UTF-8";
      }
      if (cmd === "store_set") {
        store.files.set(key, String(args?.value));
        return null;
      }
      if (cmd === "store_get") return store.files.get(key) ?? null;
      throw `Command ${cmd} not found`;
    },
  };
  return store;
}

/** Lets pending promise callbacks run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}
