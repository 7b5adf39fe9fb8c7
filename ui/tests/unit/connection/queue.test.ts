import { describe, expect, it } from "vitest";
import { createCommandQueue, Superseded } from "../../../src/connection/queue";
import { FakeBackend, settle } from "./harness";

describe("command queue", () => {
  // A first command holds the queue; the second is queued behind it with `tag`, and the
  // generation moves to `atTurn` before the first answers.
  const cases: { name: string; tag?: number; atTurn: number; sent: boolean }[] = [
    { name: "tagged, current at its turn: runs", tag: 1, atTurn: 1, sent: true },
    { name: "tagged, superseded meanwhile: dropped", tag: 1, atTurn: 2, sent: false },
    { name: "untagged, superseded meanwhile: runs", atTurn: 2, sent: true },
  ];

  it.each(cases)("$name", async ({ tag, atTurn, sent }) => {
    const backend = new FakeBackend();
    let generation = 1;
    const queue = createCommandQueue(backend.invoke, () => generation);
    const gate = backend.hold("stop_xray");
    const first = queue.run("stop_xray");
    await gate.reached;
    const second = queue.run("start_xray", { configJson: "{}" }, tag).then(
      () => "answered",
      (reason: unknown) => reason,
    );
    generation = atTurn;
    gate.release();
    await first;
    const outcome = await second;

    expect(backend.names()).toEqual(sent ? ["stop_xray", "start_xray"] : ["stop_xray"]);
    if (sent) expect(outcome).toBe("answered");
    else expect(outcome).toEqual(new Superseded("start_xray"));
  });

  it("runs commands one after another in queue order, a failure not stopping the next", async () => {
    const backend = new FakeBackend();
    backend.fail("stop_tun", "not running");
    const queue = createCommandQueue(backend.invoke, () => 1);
    const gate = backend.hold("clear_system_proxy");
    const runs = ["clear_system_proxy", "stop_tun", "stop_xray"].map((cmd) => queue.run(cmd).catch((e: unknown) => e));
    await gate.reached;
    await settle();
    expect(backend.timeline).toEqual(["call clear_system_proxy"]);
    gate.release();
    expect(await Promise.all(runs)).toEqual([null, "not running", null]);
    expect(backend.timeline).toEqual([
      "call clear_system_proxy",
      "done clear_system_proxy",
      "call stop_tun",
      "done stop_tun",
      "call stop_xray",
      "done stop_xray",
    ]);
  });
});
