// The one road of process and system-proxy commands to the back end.
//
// Commands run strictly one after another, in the order they were queued. A command tagged with a
// connection generation is dropped, without reaching the back end, when that generation is no
// longer current at the moment its turn comes. So a clean-up queued by a newer operation always
// runs after whatever an older flow had in flight (a stop cannot overtake the start it must undo,
// a cleared proxy cannot be set again by a late answer), and an older flow cannot start anything
// once it has been superseded.

export type InvokeFn = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

/** The rejection of a command dropped because its generation was superseded. */
export class Superseded extends Error {
  constructor(readonly command: string) {
    super(`${command} superseded`);
    this.name = "Superseded";
  }
}

export interface CommandQueue {
  /**
   * Queues `cmd`; resolves or rejects with its answer once it has run. With a `generation`, the
   * command is dropped (rejecting with `Superseded`) when that generation is not current at its
   * turn; without one it always runs (clean-up).
   */
  run<T = unknown>(cmd: string, args?: Record<string, unknown>, generation?: number): Promise<T>;
}

export function createCommandQueue(invoke: InvokeFn, currentGeneration: () => number): CommandQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(cmd: string, args: Record<string, unknown> = {}, generation?: number): Promise<T> {
      const step = tail.then(() => {
        if (generation !== undefined && generation !== currentGeneration()) throw new Superseded(cmd);
        return invoke(cmd, args);
      });
      tail = step.catch(() => undefined);
      return step as Promise<T>;
    },
  };
}

/**
 * Queues every command of a clean-up at once, so that nothing a newer operation sends can land
 * between them; they still run one after another. Failures are ignored.
 */
export async function runCleanUp(queue: CommandQueue, commands: readonly string[]): Promise<void> {
  await Promise.all(commands.map((cmd) => queue.run(cmd).catch(() => undefined)));
}
