// The interface's side of the command bridge: invoke, listen and channel.
//
// Wire protocol with the native shell (WebKit script-message handler "brindlemar", with reply):
//   page -> native: postMessage(JSON text of { cmd, args })  resolves with the answer's JSON text,
//                   which is parsed here, or rejects with the error text.
//   native -> page: window.__BRINDLEMAR_IPC__.runCallback(id, payload) for events and channels.
// Tests and browser runs install window.__BRINDLEMAR_TRANSPORT__ before the bundle loads; it then
// replaces the native handler.

import { parseJson } from "./json";

export type InvokeArgs = Record<string, unknown>;

export interface Transport {
  invoke(cmd: string, args: InvokeArgs): Promise<unknown>;
}

type Callback = (payload: unknown) => void;

interface IpcGlobal {
  runCallback(id: number, payload: unknown): void;
}

declare global {
  interface Window {
    __BRINDLEMAR_TRANSPORT__?: Transport;
    __BRINDLEMAR_IPC__?: IpcGlobal;
    webkit?: { messageHandlers?: Record<string, { postMessage(message: unknown): Promise<unknown> }> };
  }
}

const callbacks = new Map<number, Callback>();
let nextCallbackId = 1;

function ipcGlobal(): IpcGlobal {
  if (!window.__BRINDLEMAR_IPC__) {
    window.__BRINDLEMAR_IPC__ = {
      runCallback(id, payload) {
        callbacks.get(id)?.(payload);
      },
    };
  }
  return window.__BRINDLEMAR_IPC__;
}

/** Registers a callback that the back end can run by its number. */
export function transformCallback(callback: Callback): number {
  ipcGlobal();
  const id = nextCallbackId++;
  callbacks.set(id, callback);
  return id;
}

export function dropCallback(id: number): void {
  callbacks.delete(id);
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

function transport(): Transport | undefined {
  if (window.__BRINDLEMAR_TRANSPORT__) return window.__BRINDLEMAR_TRANSPORT__;
  const handler = window.webkit?.messageHandlers?.brindlemar;
  if (!handler) return undefined;
  // Texts both ways: the shell answers every value as JSON text, which WebKit carries far more
  // cheaply than a structured object.
  return {
    invoke: async (cmd, args) => {
      const read = parseJson(String(await handler.postMessage(JSON.stringify({ cmd, args }))));
      if (!read.ok) throw read.error;
      return read.value;
    },
  };
}

/** True when a back end answers commands (the native shell or an installed transport). */
export function hasBackend(): boolean {
  return transport() !== undefined;
}

/** Invokes one command; rejects with the plain error text. */
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  const t = transport();
  if (!t) throw "no back end";
  try {
    return (await t.invoke(cmd, args)) as T;
  } catch (reason) {
    throw errorText(reason);
  }
}

export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

/** Listens to a back-end event; resolves with the function that stops listening. */
export async function listen<T>(event: string, handler: (event: BridgeEvent<T>) => void): Promise<UnlistenFn> {
  const handlerId = transformCallback((data) => handler(data as BridgeEvent<T>));
  const eventId = await invoke<number>("plugin:event|listen", {
    event,
    target: { kind: "Any" },
    handler: handlerId,
  });
  return () => {
    dropCallback(handlerId);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

interface ChannelMessage<T> {
  index: number;
  message?: T;
  end?: boolean;
}

/** A stream of messages from the back end, delivered in index order. */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => undefined;
  private nextIndex = 0;
  private pending = new Map<number, ChannelMessage<T>>();

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    this.id = transformCallback((raw) => this.receive(raw as ChannelMessage<T>));
  }

  private receive(msg: ChannelMessage<T>): void {
    this.pending.set(msg.index, msg);
    for (let next = this.pending.get(this.nextIndex); next; next = this.pending.get(this.nextIndex)) {
      this.pending.delete(this.nextIndex);
      this.nextIndex += 1;
      if (next.end) {
        dropCallback(this.id);
        return;
      }
      this.onmessage(next.message as T);
    }
  }

  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}
