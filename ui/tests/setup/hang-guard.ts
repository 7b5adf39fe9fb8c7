// A test stuck in synchronous code (a fake clock that keeps re-arming, an endless loop) blocks its
// worker's event loop, so Vitest's own time limit can never fire and the run would never end. A
// thread of its own watches each test from its first hook to its last; past the limit it names
// the test on standard error and ends the worker process, which fails the run.

import { Worker } from "node:worker_threads";
import { afterEach, beforeEach, expect, inject } from "vitest";

declare module "vitest" {
  export interface ProvidedContext {
    hangLimitMs: number;
  }
}

// CommonJS text: the thread is started from source, outside Vite's module graph.
const WATCHER = `
const { parentPort, workerData } = require("node:worker_threads");
const { writeSync } = require("node:fs");
let timer;
parentPort.on("message", (name) => {
  clearTimeout(timer);
  if (name === null) return;
  timer = setTimeout(() => {
    writeSync(2, "\\nhung for " + workerData.limitMs + " ms, ended: " + name + "\\n");
    process.kill(process.pid, "SIGKILL");
  }, workerData.limitMs);
});
`;

const watcher = new Worker(WATCHER, { eval: true, workerData: { limitMs: inject("hangLimitMs") } });
watcher.unref();

beforeEach(() => {
  const { testPath, currentTestName } = expect.getState();
  watcher.postMessage(`${testPath ?? "?"} > ${currentTestName ?? "?"}`);
});

afterEach(() => {
  watcher.postMessage(null);
});
