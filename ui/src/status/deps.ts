// What the live status needs of the page, the clock and the other modules. The root wires the real
// ones (pageView.ts and the server list's helpers); tests pass a fake clock and a scripted view.

import type { Timers } from "../lib/clock";
import type { NodeRecord } from "../model/node";
import type { AppModel, AppState, ConnectionStatus } from "../state/app";
import type { InvokeFn } from "../connection/queue";

/** The web view's visibility and input focus. */
export interface PageView {
  visible(): boolean;
  /** Whether the window is the key window (has the input focus). */
  focused(): boolean;
  /** Calls `handler` after every change of visibility; returns the removal. */
  onVisibilityChange(handler: () => void): () => void;
}

export interface FlagSplit {
  code: string | null;
  label: string;
}

/** The controller's observer hook (`Controller.subscribeStatus`). */
export interface StatusSource {
  subscribeStatus(listener: (status: ConnectionStatus, previous: ConnectionStatus) => void): () => void;
}

export interface StatusDeps {
  app: AppModel;
  invoke: InvokeFn;
  timers: Timers;
  view: PageView;
  /** The node the tray, the notifications and the widget show (the server list's `currentNode`). */
  currentNode(state: AppState): NodeRecord | undefined;
  /** The flag split of a node name (the server list's `splitFlag`). */
  splitFlag(name: string): FlagSplit;
}
