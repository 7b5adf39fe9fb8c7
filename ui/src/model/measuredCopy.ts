// Records that differ from an earlier record only by measured latencies, which are never stored:
// the save can reuse the earlier record's stored text instead of serialising a long node list again.

const originals = new WeakMap<object, object>();

/** Notes that `copy` differs from `source` only in the `pingMs` of its nodes; answers `copy`. */
export function markMeasuredCopy<T extends object>(copy: T, source: T): T {
  originals.set(copy, storedOriginal(source));
  return copy;
}

/** The earliest record whose stored form `record` shares (the record itself when none). */
export function storedOriginal<T extends object>(record: T): T {
  return (originals.get(record) as T | undefined) ?? record;
}
