import type { KeyValueStorage } from "../../src/settings/settings";

/** A local storage stand-in that records every write. */
export class MemoryStorage implements KeyValueStorage {
  readonly map = new Map<string, string>();
  readonly writes: string[] = [];
  constructor(initial: Record<string, string> = {}) {
    for (const [k, v] of Object.entries(initial)) this.map.set(k, v);
  }
  getItem(key: string): string | null {
    return this.map.has(key) ? (this.map.get(key) as string) : null;
  }
  setItem(key: string, value: string): void {
    this.writes.push(key);
    this.map.set(key, String(value));
  }
  removeItem(key: string): void {
    this.writes.push(`-${key}`);
    this.map.delete(key);
  }
}
