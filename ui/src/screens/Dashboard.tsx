import { useMemo } from "react";
import { makeTranslate } from "../i18n/strings";
import { currentNodeOf, nodesOf } from "../servers/choice";
import { ServerPanel } from "../servers/ServerPanel";
import { activeSubscription, patch, setScreen, type AppModel } from "../state/app";
import { useStore } from "../state/store";
import type { ScreenActions } from "./actions";
import { StatusPart } from "./StatusPart";
import { SubscriptionCard } from "./SubscriptionCard";
import { subLine } from "./view";

export interface DashboardProps {
  app: AppModel;
  actions: ScreenActions;
  wide: boolean;
}

/** The main screen: the connect button and its status, the active subscription and its servers. */
export function Dashboard({ app, actions, wide }: DashboardProps) {
  const state = useStore(app.state);
  const settings = useStore(app.settings);
  const t = makeTranslate(settings.language);
  const active = activeSubscription(state);
  const stories = useMemo(() => (Array.isArray(active?.stories) ? active.stories : []), [active?.stories]);
  const line = subLine(state.status, currentNodeOf(state), state.connectedSince);

  const status = (
    <StatusPart
      t={t}
      status={state.status}
      line={line}
      figures={actions.figures}
      killSwitchBanner={state.killSwitchBanner}
      stories={stories}
      storiesSeen={state.storiesSeen}
      onOpenStory={(storyIndex) => patch(app, { storyIndex })}
      onToggle={() => actions.toggleConnection()}
      onReconnect={() => actions.startConnection()}
    />
  );
  const card = active && (
    <SubscriptionCard
      t={t}
      language={settings.language}
      sub={active}
      busy={state.busy}
      onRefresh={() => actions.refreshSubscription(active.id)}
      onPing={() => actions.pingAllNodes(nodesOf(active))}
      onMore={() => setScreen(app, "subscriptions")}
      onOpenLink={(url) => actions.openLink(url)}
    />
  );
  const servers = active && nodesOf(active).length > 0 && (
    <ServerPanel app={app} fill={wide} withSearch={wide} selectNode={(node) => actions.selectNode(node)} latency={actions.latency} />
  );

  if (wide) {
    return (
      <div className="bmd-dash h-full min-h-0" data-testid="dashboard" data-layout-dash="wide">
        <div className="bmd-left custom-scrollbar">
          {status}
          {card}
        </div>
        <div className="bmd-right">{servers}</div>
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4" data-testid="dashboard" data-layout-dash="narrow">
      <div className="shrink-0">{status}</div>
      <div className="custom-scrollbar flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto pb-4" data-testid="dashboard-scroll">
        {card}
        {servers}
      </div>
    </div>
  );
}
