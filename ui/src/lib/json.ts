// The one reader of JSON texts (storage, the back end's answers, links). It never throws, so that
// each caller says in one place what a text that is not JSON means there.

/** A JSON text's value, or the error `JSON.parse` raised for a text that is not JSON. */
export type JsonRead = { ok: true; value: unknown } | { ok: false; error: unknown };

export function parseJson(text: string): JsonRead {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch (error) {
    return { ok: false, error };
  }
}

/** A stored list of texts; anything else (no value, not JSON, not a list) is the empty list. */
export function readTextList(raw: string | null): string[] {
  if (raw === null) return [];
  const read = parseJson(raw);
  return read.ok && Array.isArray(read.value) ? read.value.filter((v): v is string => typeof v === "string") : [];
}
