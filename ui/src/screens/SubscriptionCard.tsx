import { CreditCard, Ellipsis, Globe, Info, MessageSquare, RefreshCw, Send, Zap, type LucideIcon } from "lucide-react";
import type { Translate } from "../i18n/strings";
import { cn } from "../lib/cn";
import type { SubscriptionRecord } from "../model/subscription";
import { TrafficLineView } from "./TrafficLine";
import { announceText, linkButtons, shownName, trafficLine, type LinkField } from "./view";

const LINK_ICONS: Record<LinkField, LucideIcon> = {
  publicWeb: Globe,
  botUrl: Send,
  subscriptionPage: CreditCard,
  supportTg: MessageSquare,
};

export interface SubscriptionCardProps {
  t: Translate;
  language: string;
  sub: SubscriptionRecord;
  busy: boolean;
  onRefresh: () => void;
  onPing: () => void;
  onMore: () => void;
  onOpenLink: (url: string) => void;
}

/** The active subscription on the dashboard: traffic, the provider's notice and links. */
export function SubscriptionCard({ t, language, sub, busy, onRefresh, onPing, onMore, onOpenLink }: SubscriptionCardProps) {
  const traffic = trafficLine(sub.traffic, language);
  const links = linkButtons(sub, t, language);
  const announce = typeof sub.announce === "string" && sub.announce !== "" ? announceText(sub.announce) : "";
  return (
    <div className="bm-sc" data-testid="sub-card">
      <div className="bm-sctop">
        <span className="nm" data-testid="sub-card-name">
          {shownName(sub)}
        </span>
        <span className="bm-badge">{t("active")}</span>
        <button type="button" className="bm-scic" title={t("refresh")} aria-label={t("refresh")} disabled={busy} onClick={onRefresh} data-testid="card-refresh">
          <RefreshCw size={13} className={cn(busy && "animate-spin")} />
        </button>
        <button type="button" className="bm-scic" title={t("sortPing")} aria-label={t("sortPing")} onClick={onPing} data-testid="card-ping">
          <Zap size={13} />
        </button>
        <button type="button" className="bm-scic" title={t("subscriptions")} aria-label={t("subscriptions")} onClick={onMore} data-testid="card-more">
          <Ellipsis size={14} />
        </button>
      </div>
      {traffic && <TrafficLineView line={traffic} barClass="mt-[7px]" />}
      {announce && (
        <div className="bm-ann" data-testid="announce">
          <Info size={14} />
          <span>{announce}</span>
        </div>
      )}
      {links.length > 0 && (
        <div className="bm-btns" data-testid="link-buttons">
          {links.map(({ field, url, label }) => {
            const Icon = LINK_ICONS[field];
            return (
              <button key={field} type="button" className="bm-btn" data-link={field} onClick={() => onOpenLink(url)}>
                <Icon size={15} />
                {label}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
