import type { ReactNode } from "react";
import { cn } from "../lib/cn";

/** The settings' own switch: 44 x 26 with a 20 px knob (drawn by the stylesheet); `on` and the
 *  accent track when on. */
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
      className={cn("bm-tgl", on && "on")}
      onClick={() => onChange(!on)}
    />
  );
}

/** A line with its label (and hint) on the left and its control or value on the right. */
export function SettingsRow({
  label,
  hint,
  children,
  below,
  row,
  mono,
}: {
  label: ReactNode;
  hint?: ReactNode;
  children?: ReactNode;
  /** A control that takes the whole width under the label. */
  below?: ReactNode;
  row?: string;
  /** The hint is machine text (an identity), set in monospace. */
  mono?: boolean;
}) {
  return (
    <div className="bm-srw" data-row={row}>
      <div className="flex w-full items-center justify-between gap-3">
        <div className="min-w-0 text-left">
          <div className="bm-slabel">{label}</div>
          {hint !== undefined && <div className={cn("bm-sub2", mono && "mono")}>{hint}</div>}
        </div>
        {children}
      </div>
      {below !== undefined && <div className="mt-2.5">{below}</div>}
    </div>
  );
}

/** A rounded panel whose rows are split by thin lines. */
export function SettingsPanel({ children, className }: { children: ReactNode; className?: string }) {
  return <div className={cn("bm-spanel", className)}>{children}</div>;
}

/** A section: its label upper-cased in small spaced letters, then its panel. */
export function SettingsSection({ label, children, section }: { label: string; children: ReactNode; section: string }) {
  return (
    <section data-section={section}>
      <div className="bm-slbl">{label.toUpperCase()}</div>
      {children}
    </section>
  );
}
