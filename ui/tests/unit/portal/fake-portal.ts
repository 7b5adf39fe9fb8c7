// A portal stand-in behind the `cabinet_request` command: answers by method and address, records
// every call, and can hold an answer back until the test releases it.

export interface PortalAnswer {
  status: number;
  body?: unknown;
}

export interface PortalCall {
  url: string;
  method: string;
  token: string | null;
  body: unknown;
}

type Route = PortalAnswer | Error | (() => PortalAnswer | Promise<PortalAnswer>);

export function fakePortal(routes: Record<string, Route> = {}) {
  const calls: PortalCall[] = [];
  const table = new Map(Object.entries(routes));
  const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
    if (cmd !== "cabinet_request") throw new Error(`unexpected ${cmd}`);
    const call: PortalCall = {
      url: String(args.url),
      method: String(args.method),
      token: (args.token as string | null) ?? null,
      body: typeof args.body === "string" ? JSON.parse(args.body) : args.body,
    };
    calls.push(call);
    const route = table.get(`${call.method} ${call.url}`);
    if (route === undefined) return { status: 404, body: "" };
    if (route instanceof Error) throw route;
    const answer = typeof route === "function" ? await route() : route;
    const body = answer.body === undefined ? "" : typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
    return { status: answer.status, body };
  };
  return {
    invoke,
    calls,
    route(key: string, value: Route) {
      table.set(key, value);
    },
    callsTo: (method: string, url: string) => calls.filter((c) => c.method === method && c.url === url),
  };
}

/** A promise the test resolves when it chooses. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** Lets every pending promise chain run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setTimeout(r, 0));
}
