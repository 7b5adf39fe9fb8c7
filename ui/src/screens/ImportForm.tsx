import { ArrowRight, ClipboardPaste, Link2, RefreshCw } from "lucide-react";
import type { Translate } from "../i18n/strings";
import { cn } from "../lib/cn";

export interface ImportFormProps {
  t: Translate;
  text: string;
  onText: (text: string) => void;
  busy: boolean;
  /** Adds what the field holds, asking for it to become the active subscription. */
  onSubmit: () => void;
  onPaste: () => void;
}

/** The subscription field of the welcome screen and the new-subscription sheet. */
export function ImportForm({ t, text, onText, busy, onSubmit, onPaste }: ImportFormProps) {
  return (
    <div className="flex w-full flex-col gap-2.5" data-testid="import-form">
      {/* The caret blinks here: its own layer, so a blink repaints only the field. */}
      <label className="flex h-14 items-center gap-3 rounded-2xl border border-[var(--card-border)] bg-[var(--input-bg)] px-4 [contain:paint] [will-change:transform] focus-within:border-[var(--accent)]">
        <Link2 size={18} className="shrink-0 text-[var(--text-muted)]" />
        <input
          type="text"
          data-testid="import-field"
          data-ring="box"
          className="min-w-0 flex-1 bg-transparent font-mono text-[13px] text-[var(--text-main)] outline-none placeholder:text-[var(--text-muted)]"
          value={text}
          placeholder={t("subUrlPlaceholder")}
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="off"
          autoFocus
          onChange={(e) => onText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== "Enter") return;
            // Nothing else takes this Enter: the focus may be back on the sheet's opener before
            // the key's default action runs.
            e.preventDefault();
            onSubmit();
          }}
        />
      </label>
      <button
        type="button"
        data-testid="paste-button"
        className="btn-ghost flex h-11 items-center justify-center gap-2 text-sm font-semibold text-[var(--text-dim)]"
        onClick={onPaste}
      >
        <ClipboardPaste size={16} />
        {t("pasteFromClipboard")}
      </button>
      <button
        type="button"
        data-testid="import-submit"
        className="btn-primary flex h-14 items-center justify-center gap-2 text-[15px]"
        disabled={text === "" || busy}
        onClick={onSubmit}
      >
        {busy ? (
          <RefreshCw size={18} className={cn("animate-spin")} />
        ) : (
          <>
            {t("getStarted")}
            <ArrowRight size={18} />
          </>
        )}
      </button>
    </div>
  );
}
