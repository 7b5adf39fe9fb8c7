import { Copy, PenLine, RefreshCw, Smartphone, Trash2 } from "lucide-react";
import { makeTranslate, type Translate } from "../i18n/strings";
import { cn } from "../lib/cn";
import type { SubscriptionRecord } from "../model/subscription";
import { nodesOf } from "../servers/choice";
import { ServerPanel } from "../servers/ServerPanel";
import { activeSubscription, patch, setScreen, type AppModel } from "../state/app";
import { useStore } from "../state/store";
import type { ScreenActions } from "./actions";
import { TrafficLineView } from "./TrafficLine";
import { daysLeftOf, expiryDot, shownName, trafficLine } from "./view";

export interface SubscriptionsScreenProps {
  app: AppModel;
  actions: ScreenActions;
  /** In the narrow frame the main area already pads the sides. */
  wide: boolean;
}

function Chip({ sub, active, t, onClick }: { sub: SubscriptionRecord; active: boolean; t: Translate; onClick: () => void }) {
  const days = daysLeftOf(sub);
  return (
    <button type="button" className={cn("bm-schip", active && "act")} data-chip={sub.id} onClick={onClick}>
      <span className={cn("bm-wdot", expiryDot(sub) === "warn" && "warn")} />
      <span className="max-w-[180px] truncate">{shownName(sub)}</span>
      {days !== undefined && (
        <span className="dl">
          {days} {t("days")}
        </span>
      )}
    </button>
  );
}

function Summary({ sub, t, language, busy, actions }: { sub: SubscriptionRecord; t: Translate; language: string; busy: boolean; actions: ScreenActions }) {
  const traffic = trafficLine(sub.traffic, language);
  const limit = typeof sub.deviceLimit === "number" ? sub.deviceLimit : undefined;
  return (
    <div className="bm-subsum" data-testid="sub-summary">
      {traffic ? (
        <TrafficLineView line={traffic} />
      ) : (
        <div className="bm-tl" data-testid="traffic">
          <b>{sub.customTitle || sub.profileTitle || ""}</b>
        </div>
      )}
      <div className="mt-3 flex items-center gap-2">
        {limit !== undefined && (
          <span className="bm-chip" data-testid="device-limit">
            <Smartphone size={12} />
            {limit}
          </span>
        )}
        <div className="ml-auto flex gap-2">
          <button type="button" className="bm-iact" title={t("refresh")} aria-label={t("refresh")} data-action="refresh" onClick={() => actions.refreshSubscription(sub.id)}>
            <RefreshCw size={15} className={cn(busy && "animate-spin")} />
          </button>
          <button type="button" className="bm-iact" title={t("rename")} aria-label={t("rename")} data-action="rename" onClick={() => actions.openRename(sub)}>
            <PenLine size={15} />
          </button>
          <button type="button" className="bm-iact" title={t("copy")} aria-label={t("copy")} data-action="copy" onClick={() => actions.copyText(sub.url)}>
            <Copy size={15} />
          </button>
          <button type="button" className="bm-iact danger" title={t("delete")} aria-label={t("delete")} data-action="delete" onClick={() => actions.askDelete(sub.id)}>
            <Trash2 size={15} />
          </button>
        </div>
      </div>
    </div>
  );
}

/** The list of subscriptions as chips, the active one's summary and actions, and its servers. */
export function SubscriptionsScreen({ app, actions, wide }: SubscriptionsScreenProps) {
  const state = useStore(app.state);
  const settings = useStore(app.settings);
  const t = makeTranslate(settings.language);
  const active = activeSubscription(state);
  const toDashboard = () => setScreen(app, "dashboard");
  return (
    <div className={cn("flex min-h-0 flex-col gap-3.5", wide ? "h-full px-5" : "flex-1 px-1 pb-2")} data-testid="subscriptions-screen">
      <div className="bm-subchips" data-testid="sub-chips">
        {state.subscriptions.map((sub) => (
          <Chip
            key={sub.id}
            sub={sub}
            t={t}
            active={sub.id === active?.id}
            onClick={() => sub.id !== active?.id && actions.switchSubscription(sub.id)}
          />
        ))}
        <button type="button" className="bm-schip add" data-testid="chip-add" onClick={() => patch(app, { importOpen: true })}>
          + {t("addSub")}
        </button>
      </div>
      {active && <Summary sub={active} t={t} language={settings.language} busy={state.busy} actions={actions} />}
      {active && nodesOf(active).length > 0 && (
        <ServerPanel app={app} fill withSearch selectNode={(node) => actions.selectNode(node)} afterChoice={toDashboard} latency={actions.latency} />
      )}
    </div>
  );
}
