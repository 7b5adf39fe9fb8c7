import { motion } from "framer-motion";
import { Moon, Sun } from "lucide-react";
import type { ReactNode } from "react";
import brandIconUrl from "../assets/brand-icon.png";
import { PRODUCT_NAME } from "../i18n/strings";
import { cn } from "../lib/cn";

export interface SegmentOption<T extends string> {
  value: T;
  label: string;
  icon?: ReactNode;
}

export function SegmentedControl<T extends string>({
  options,
  value,
  onChange,
}: {
  options: SegmentOption<T>[];
  value: T;
  onChange: (value: T) => void;
}) {
  const layoutId = `seg-${options.map((o) => o.value).join(",")}`;
  return (
    <div className="flex rounded-2xl border border-[var(--card-border)] bg-[var(--input-bg)] p-1" role="radiogroup">
      {options.map((option) => {
        const selected = option.value === value;
        return (
          <button
            key={option.value}
            type="button"
            role="radio"
            aria-checked={selected}
            className={cn(
              "relative flex flex-1 items-center justify-center gap-1.5 rounded-xl px-3 py-2 text-sm font-semibold",
              selected ? "text-white" : "text-[var(--text-dim)]",
            )}
            onClick={() => onChange(option.value)}
          >
            {selected && (
              <motion.span
                layoutId={layoutId}
                className="absolute inset-0 rounded-xl bg-[var(--accent)]"
                transition={{ type: "spring", stiffness: 400, damping: 32 }}
              />
            )}
            <span className="relative flex items-center gap-1.5">
              {option.icon}
              {option.label}
            </span>
          </button>
        );
      })}
    </div>
  );
}

export function ToggleSwitch({ on, onChange }: { on: boolean; onChange: (on: boolean) => void }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      className={cn(
        "relative h-[30px] w-[52px] shrink-0 rounded-full transition-colors",
        on ? "bg-[var(--accent)]" : "bg-[var(--bm-track)]",
      )}
      onClick={() => onChange(!on)}
    >
      <span
        className={cn(
          "absolute top-1 left-1 h-[22px] w-[22px] rounded-full bg-white shadow transition-transform",
          on && "translate-x-[22px]",
        )}
      />
    </button>
  );
}

/** Named by the table's `dark` text in the interface's language; pressed while the dark palette is on. */
export function ThemeToggle({ theme, label, onToggle }: { theme: string; label: string; onToggle: () => void }) {
  const light = theme === "light";
  return (
    <button
      type="button"
      data-testid="theme-toggle"
      aria-label={label}
      aria-pressed={!light}
      className="btn-ghost flex h-11 w-11 items-center justify-center"
      onClick={onToggle}
    >
      {light ? <Moon size={18} /> : <Sun size={18} />}
    </button>
  );
}

export function LanguageToggle({ language, onToggle }: { language: string; onToggle: () => void }) {
  return (
    <button
      type="button"
      data-testid="language-toggle"
      className="btn-ghost h-11 px-3.5 text-sm font-bold"
      onClick={onToggle}
    >
      {language.toUpperCase()}
    </button>
  );
}

export function BrandIcon({ className }: { className?: string }) {
  return <img src={brandIconUrl} alt={PRODUCT_NAME} className={cn("h-full w-full object-cover", className)} draggable={false} />;
}

/** The provider's logo when it is an http(s) image, else the brand icon. */
export function LogoMark({ logoUrl, className }: { logoUrl?: string; className?: string }) {
  const logo = typeof logoUrl === "string" && /^https?:\/\//i.test(logoUrl.trim()) ? logoUrl.trim() : undefined;
  return (
    <div className={cn("bm-mark overflow-hidden", className)}>
      {logo ? <img src={logo} alt="" className="h-full w-full object-cover" draggable={false} /> : <BrandIcon />}
    </div>
  );
}

export function ScreenHeader({ title, subtitle, action }: { title: string; subtitle?: string; action?: ReactNode }) {
  return (
    <div className="mb-5 flex items-start justify-between gap-3">
      <div className="min-w-0">
        <h1 className="text-2xl font-extrabold tracking-tight">{title}</h1>
        {subtitle && <p className="mt-1 text-sm text-[var(--text-dim)]">{subtitle}</p>}
      </div>
      {action}
    </div>
  );
}

export function EmptyState({ icon, title, hint }: { icon: ReactNode; title: string; hint: string }) {
  return (
    <div className="flex flex-col items-center justify-center px-6 py-16 text-center">
      <div className="mb-4 flex h-14 w-14 items-center justify-center rounded-2xl bg-[var(--accent)]/12 text-[var(--accent)]">
        {icon}
      </div>
      <div className="text-base font-bold">{title}</div>
      <div className="mt-1.5 max-w-[300px] text-sm text-[var(--text-dim)]">{hint}</div>
    </div>
  );
}
