import { vi } from "vitest";
import type { DeepLinkActions } from "../../src/deeplink/wiring";

/** The operations a deep link may ask for, each a spy that only records its calls. */
export function actionSpies() {
  return {
    startConnection: vi.fn(),
    stopConnection: vi.fn(),
    toggleConnection: vi.fn(),
    addSubscription: vi.fn(),
    importRoutingProfile: vi.fn(),
    resetRouting: vi.fn(),
  } satisfies DeepLinkActions;
}
