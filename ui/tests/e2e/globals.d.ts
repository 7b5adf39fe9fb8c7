// What the fake back end (fake-backend.js) puts on the page's window for the browser runs to read.
/* eslint-disable @typescript-eslint/no-explicit-any -- the fake back end is untyped JavaScript */
interface Window {
  __BRINDLEMAR_FIXTURE__?: any;
  __BRINDLEMAR_CALLS__: { cmd: string; args: any; ok: boolean }[];
  __BRINDLEMAR_ERRORS__: string[];
  __BRINDLEMAR_EMIT__: (event: string, payload?: unknown) => number;
  __BRINDLEMAR_IPC__: any;
  __BRINDLEMAR_CLIPBOARD__: () => string | null;
  __BRINDLEMAR_TRANSPORT__: any;
  // Set by the browser runs themselves.
  __LONG_TASKS__: { start: number; duration: number }[];
  __RELEASE_APPS__: () => void;
}
