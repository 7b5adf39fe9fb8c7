// Amounts as the account screen shows them.

const SYMBOLS: Record<string, string> = { usd: "$", eur: "€" };

/**
 * "300 ₽", "$12.50", "€5": the code (else the client's preferred one, else roubles) picks the
 * symbol; any code other than usd and eur is shown as roubles.
 */
export function formatMoney(amount: number | null | undefined, currency?: string | null, preferred?: string | null): string {
  const code = (currency || preferred || "rub").toLowerCase();
  const value = typeof amount === "number" && Number.isFinite(amount) ? amount : Number(amount ?? 0) || 0;
  const digits = Number.isInteger(value) ? String(value) : value.toFixed(2);
  const symbol = SYMBOLS[code];
  return symbol ? `${symbol}${digits}` : `${digits} ₽`;
}
