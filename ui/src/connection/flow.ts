// What the TUN, mobile and loss flows share with the controller, and the fixed local ports.

import type { NodeRecord } from "../model/node";
import type { AppState } from "../state/app";
import type { ControllerDeps } from "./deps";
import type { CommandQueue } from "./queue";
import { NOTICES, type Notice } from "./texts";

export const SOCKS_PORT = 10808;
export const HTTP_PORT = 10809;
export const API_PORT = 10085;
export const KORVANTIDE_PORT = 10820;
export const LOOPBACK = "127.0.0.1";

/** What the TUN, mobile and loss flows share with the controller. */
export interface FlowContext {
  deps: ControllerDeps;
  queue: CommandQueue;
  generation(): number;
  raiseGeneration(): number;
  isCurrent(generation: number): boolean;
  /** Applies `changes` only while `generation` is current; true when applied. */
  write(generation: number, changes: Partial<AppState>): boolean;
  notify(notice: Notice | string, kind: "info" | "error", durationMs?: number): void;
  /** stopAll, then (still current) status "error", no connected time and the error toast. */
  fail(generation: number, text: Notice | string, durationMs: number): Promise<void>;
  startEngine(node: NodeRecord, listen: string, generation: number): Promise<void>;
  stopAll(): Promise<void>;
  /** The selected node, else the automatic choice. */
  chosenNode(): NodeRecord | undefined;
}

/** The failure text of a rejected step: the command's text, else our own generic message. */
export function failureText(reason: unknown): string {
  if (typeof reason === "string" && reason !== "") return reason;
  if (reason instanceof Error && reason.message !== "") return reason.message;
  return NOTICES.connectError;
}

export function nodeKey(node: NodeRecord): string {
  return `${node.address ?? ""}:${node.port ?? ""}`;
}

