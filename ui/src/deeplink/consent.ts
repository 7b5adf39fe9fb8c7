// The questions links put to the user, one at a time in the order the links came.

import { createStore, type Store } from "../state/store";
import type { DeepLinkRequest } from "./handler";

interface Pending {
  request: DeepLinkRequest;
  answer: (allowed: boolean) => void;
}

export interface ConsentQueue {
  /** The question on screen, or null. */
  readonly current: Pick<Store<DeepLinkRequest | null>, "get" | "subscribe">;
  ask(request: DeepLinkRequest): Promise<boolean>;
  /** Answers the question on screen and shows the next one. */
  answer(allowed: boolean): void;
}

export function createConsentQueue(): ConsentQueue {
  const waiting: Pending[] = [];
  const current = createStore<DeepLinkRequest | null>(null);
  const show = () => current.set(waiting[0]?.request ?? null);
  return {
    current,
    ask(request) {
      return new Promise<boolean>((answer) => {
        waiting.push({ request, answer });
        show();
      });
    },
    answer(allowed) {
      const head = waiting.shift();
      show();
      head?.answer(allowed);
    },
  };
}
