import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface MountPoint {
  readonly container: HTMLDivElement;
  readonly root: Root;
}

/** Gives each test of the calling file (or describe block) a fresh container in the document with a
 *  React root on it. After the test the root is unmounted, the container removed, then `cleanUp`
 *  runs. */
export function mountEach(cleanUp?: () => void): MountPoint {
  let container: HTMLDivElement | undefined;
  let root: Root | undefined;
  beforeEach(() => {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  });
  afterEach(async () => {
    const mounted = root;
    await act(async () => mounted?.unmount());
    container?.remove();
    container = undefined;
    root = undefined;
    cleanUp?.();
  });
  return {
    get container() {
      if (!container) throw new Error("no container outside a test");
      return container;
    },
    get root() {
      if (!root) throw new Error("no React root outside a test");
      return root;
    },
  };
}
