// Base64 reading for provider texts (themes, announcements, routing profiles): never fails.

const STANDARD = /^[A-Za-z0-9+/]*={0,2}$/;

function decodeBytes(text: string): Uint8Array | undefined {
  if (text.length % 4 === 1 || !STANDARD.test(text)) return undefined;
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    return undefined;
  }
}

// In pieces: spreading a large array into one call exceeds the engines' argument limits
// (WebKit's is 64 Ki arguments).
function latin1(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 8192) out += String.fromCharCode(...bytes.subarray(i, i + 8192));
  return out;
}

/** URL-safe or standard base64 of UTF-8 text; else the bytes as Latin-1; else the text unchanged. */
export function decodeBase64Text(text: string): string {
  let normalised = text.replace(/-/g, "+").replace(/_/g, "/");
  while (normalised.length % 4 !== 0) normalised += "=";
  const bytes = decodeBytes(normalised);
  if (bytes) {
    try {
      return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      // not UTF-8: fall through to the Latin-1 reading
    }
  }
  const latin = decodeBytes(text);
  if (latin) return latin1(latin);
  return text;
}
