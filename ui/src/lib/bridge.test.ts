import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, listen } from "./bridge";

// Stands in for the native handler: it takes the message text and answers JSON text, or rejects
// the way WebKit does with the shell's error text.
function installHandler(answer: (cmd: string, args: Record<string, unknown>) => string) {
  const sent: unknown[] = [];
  window.webkit = {
    messageHandlers: {
      brindlemar: {
        async postMessage(message: unknown) {
          sent.push(message);
          const { cmd, args } = JSON.parse(message as string);
          return answer(cmd, args);
        },
      },
    },
  };
  return sent;
}

describe("invoke over the native handler", () => {
  beforeEach(() => {
    delete window.__BRINDLEMAR_TRANSPORT__;
  });
  afterEach(() => {
    delete window.webkit;
  });

  it("sends the call as JSON text and resolves with the parsed answer of every kind", async () => {
    const answers: Record<string, string> = {
      object: '{"outbounds":[{"tag":"proxy"}],"__proto__":{"polluted":true}}',
      array: "[1024,2048]",
      text: '"null"',
      number: "37",
      nothing: "null",
    };
    const sent = installHandler((cmd) => answers[cmd]);
    const object = await invoke<Record<string, unknown>>("object", { node: { id: "n" }, skipped: undefined });
    expect(object.outbounds).toEqual([{ tag: "proxy" }]);
    // An own key, not the prototype: the answer is read as data.
    expect(Object.getPrototypeOf(object)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(await invoke("array")).toEqual([1024, 2048]);
    expect(await invoke("text")).toBe("null");
    expect(await invoke("number")).toBe(37);
    expect(await invoke("nothing")).toBeNull();
    expect(sent[0]).toBe('{"cmd":"object","args":{"node":{"id":"n"}}}');
  });

  it("rejects with the exact error text", async () => {
    const text = "invalid args `socksPort` for command `build_xray_config`: command build_xray_config missing required key socksPort";
    installHandler(() => {
      throw new Error(text);
    });
    await expect(invoke("build_xray_config")).rejects.toBe(text);
  });

  it("hands an event's payload to the listener", async () => {
    let handlerId = 0;
    installHandler((cmd, args) => {
      if (cmd !== "plugin:event|listen") return "null";
      handlerId = args.handler as number;
      return "7";
    });
    const got: unknown[] = [];
    const unlisten = await listen<{ n: number }>("xray://exited", (e) => got.push(e.payload));
    window.__BRINDLEMAR_IPC__!.runCallback(handlerId, { event: "xray://exited", id: 7, payload: { n: 1 } });
    unlisten();
    window.__BRINDLEMAR_IPC__!.runCallback(handlerId, { event: "xray://exited", id: 7, payload: { n: 2 } });
    expect(got).toEqual([{ n: 1 }]);
  });
});
