import { ShieldAlert } from "lucide-react";
import { useRef } from "react";
import { layerPanel, useLayerKeys } from "../components/dialogKeys";
import type { DeepLinkRequest } from "./handler";
import { consentText, consentTitleKey } from "./texts";

export interface ConsentSheetProps {
  request: DeepLinkRequest | null;
  language: string;
  onAnswer: (allowed: boolean) => void;
}

/** Names what a link wants to add or change and waits for the user's answer. */
export function ConsentSheet({ request, language, onAnswer }: ConsentSheetProps) {
  const panel = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useLayerKeys(panel, request !== null, { onClose: () => onAnswer(false) });
  if (!request) return null;
  const t = (key: Parameters<typeof consentText>[1]) => consentText(language, key);
  const detail =
    request.kind === "subscription"
      ? request.address
      : request.kind === "routing-import"
        ? request.payload || t("emptyProfile")
        : t("resetDetail");
  return (
    <div className="fixed inset-0 z-[110] flex items-center justify-center p-5" data-testid="deeplink-consent">
      <div className="absolute inset-0 bg-black/55 backdrop-blur-sm" onClick={() => onAnswer(false)} />
      <div
        {...layerPanel(panel, 110, t(consentTitleKey(request)), onKeyDown, "alertdialog")}
        className="glass-panel relative flex w-full max-w-[28rem] flex-col gap-4 rounded-[28px] p-6"
      >
        <div className="flex items-center gap-3">
          <div className="flex h-11 w-11 shrink-0 items-center justify-center rounded-2xl bg-[var(--danger)]/15 text-[var(--danger)]">
            <ShieldAlert size={20} />
          </div>
          <div className="text-lg font-bold">{t(consentTitleKey(request))}</div>
        </div>
        <div
          data-testid="deeplink-consent-detail"
          className="custom-scrollbar max-h-40 overflow-y-auto rounded-xl bg-black/20 p-3 font-mono text-xs break-all"
        >
          {detail}
        </div>
        <div className="text-sm text-[var(--text-dim)]">{t("warning")}</div>
        <div className="flex gap-3">
          <button type="button" className="flex-1 rounded-2xl p-3" onClick={() => onAnswer(false)}>
            {t("deny")}
          </button>
          <button
            type="button"
            className="flex-1 rounded-2xl bg-[var(--accent)] p-3 font-bold text-white"
            onClick={() => onAnswer(true)}
          >
            {t("allow")}
          </button>
        </div>
      </div>
    </div>
  );
}
