// Number formatting shared by the screens, the tray texts and the widget.

const BYTE_UNITS = ["Б", "КБ", "МБ", "ГБ", "ТБ", "ПБ"] as const;

/** Bytes in binary units with Russian unit names; zero, negative or missing gives "0 Б". */
export function formatBytes(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value) || value <= 0) return "0 Б";
  let k = 0;
  while (k < 5 && value >= 1024 ** (k + 1)) k += 1;
  const scaled = value / 1024 ** k;
  return `${k === 0 ? scaled.toFixed(0) : scaled.toFixed(1)} ${BYTE_UNITS[k]}`;
}

/** h:mm:ss when at least an hour, else mm:ss. */
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  const mm = String(minutes).padStart(2, "0");
  const ss = String(seconds).padStart(2, "0");
  return hours > 0 ? `${hours}:${mm}:${ss}` : `${mm}:${ss}`;
}

export function formatSpeed(bytesPerSecond: number): string {
  return `${formatBytes(Math.max(0, Math.round(bytesPerSecond)))}/s`;
}
