import type { ReactNode } from "react";
import { cn } from "../lib/cn";

/** The settings' own switch: 44 x 26 with a 20 px knob; `on` and the accent track when on. */
export function CompactSwitch({
  on,
  onChange,
  label,
  setting,
}: {
  on: boolean;
  onChange: (on: boolean) => void;
  label: string;
  setting?: string;
}) {
  return (
    <button
      type="button"
      aria-pressed={on}
      aria-label={label}
      data-setting={setting}
      className={cn(
        "bm-csw relative h-[26px] w-[44px] shrink-0 rounded-full transition-colors",
        on ? "on bg-[var(--accent)]" : "bg-[var(--bm-track,#1a1e27)]",
      )}
      onClick={() => onChange(!on)}
    >
      <span
        className={cn(
          "absolute top-[3px] left-[3px] h-5 w-5 rounded-full bg-white shadow transition-transform",
          on && "translate-x-[18px]",
        )}
      />
    </button>
  );
}

/** A line with its label (and hint) on the left and its control or value on the right. */
export function SettingsRow({
  label,
  hint,
  children,
  below,
  row,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
  /** A control that takes the whole width under the label. */
  below?: ReactNode;
  row?: string;
}) {
  return (
    <div className="bm-srow px-4 py-3" data-row={row}>
      <div className="flex w-full items-center justify-between gap-3">
        <div className="min-w-0 text-left">
          <div className="text-[13.5px] font-semibold text-[var(--text-main)]">{label}</div>
          {hint !== undefined && <div className="mt-0.5 text-[10.5px] leading-snug text-[var(--text-dim)]">{hint}</div>}
        </div>
        {children}
      </div>
      {below !== undefined && <div className="mt-2.5">{below}</div>}
    </div>
  );
}

/** A rounded panel whose rows are split by thin lines. */
export function SettingsPanel({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={cn(
        "bm-spanel divide-y divide-[var(--card-border)] overflow-hidden rounded-2xl border border-[var(--card-border)] bg-[var(--surface)]",
        className,
      )}
    >
      {children}
    </div>
  );
}

/** A section: its label upper-cased in small spaced letters, then its panel. */
export function SettingsSection({ label, children, section }: { label: string; children: ReactNode; section: string }) {
  return (
    <section data-section={section}>
      <div className="mb-2 px-1 text-[10px] font-bold tracking-[0.14em] text-[var(--text-muted)]">{label.toUpperCase()}</div>
      {children}
    </section>
  );
}
