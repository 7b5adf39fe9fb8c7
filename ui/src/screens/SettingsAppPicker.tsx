import { Check, Search } from "lucide-react";
import type { Translate } from "../i18n/strings";
import { cn } from "../lib/cn";
import type { InstalledApp } from "../state/app";
import { appKey, matchingApps } from "./settingsView";

export interface AppPickerProps {
  t: Translate;
  apps: readonly InstalledApp[];
  chosen: readonly string[];
  search: string;
  onSearch: (text: string) => void;
  onToggle: (exec: string) => void;
  onClear: () => void;
}

/** The TUN mode's per-application choice: the installed applications with a tick each. */
export function SettingsAppPicker({ t, apps, chosen, search, onSearch, onToggle, onClear }: AppPickerProps) {
  const shown = matchingApps(apps, search);
  return (
    <div data-testid="app-picker">
      <div className="mb-2 flex items-center justify-between">
        <span className="text-[10px] font-bold tracking-[0.12em] text-[var(--text-muted)]" data-testid="apps-count">
          {t("appsLabel").toUpperCase()} · {chosen.length}
        </span>
        {chosen.length > 0 && (
          <button type="button" className="text-xs font-semibold text-[var(--accent)]" data-testid="apps-clear" onClick={onClear}>
            {t("clearAll")}
          </button>
        )}
      </div>
      <label className="mb-2 flex items-center gap-2 rounded-xl border border-[var(--card-border)] bg-[var(--input-bg)] px-3 py-2">
        <Search size={14} className="shrink-0 text-[var(--text-muted)]" />
        <input
          type="text"
          className="min-w-0 flex-1 bg-transparent text-sm text-[var(--text-main)] outline-none placeholder:text-[var(--text-muted)]"
          placeholder={t("searchApp")}
          value={search}
          data-testid="apps-search"
          onChange={(e) => onSearch(e.target.value)}
        />
      </label>
      <div className="custom-scrollbar max-h-[14rem] overflow-y-auto rounded-xl" data-testid="apps-list">
        {apps.length === 0 ? (
          <div className="px-3 py-4 text-center text-xs text-[var(--text-dim)]" data-testid="apps-loading">
            {t("appsLoading")}
          </div>
        ) : (
          shown.map((app) => {
            const ticked = chosen.includes(app.exec);
            return (
              <button
                key={appKey(app)}
                type="button"
                role="checkbox"
                aria-checked={ticked}
                data-exec={app.exec}
                className="flex w-full items-center gap-3 rounded-lg px-3 py-2 text-left text-sm hover:bg-[var(--surface-hover)]"
                onClick={() => onToggle(app.exec)}
              >
                <span className="min-w-0 flex-1 truncate">{app.name}</span>
                <span
                  className={cn(
                    "flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-[5px] border",
                    ticked ? "border-[var(--accent)] bg-[var(--accent)] text-white" : "border-[var(--card-border-hover)]",
                  )}
                >
                  {ticked && <Check size={12} strokeWidth={3} />}
                </span>
              </button>
            );
          })
        )}
      </div>
    </div>
  );
}
