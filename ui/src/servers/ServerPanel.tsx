import { useDeferredValue, useMemo } from "react";
import { makeTranslate } from "../i18n/strings";
import type { NodeRecord } from "../model/node";
import { activeSubscription, patch, type AppModel } from "../state/app";
import { useStore } from "../state/store";
import { allowsAutoServer, nodesOf, pickBestNode, visibleNodes } from "./choice";
import { latencyDeps, pingAllNodes, type LatencyDeps } from "./latency";
import { ServerList } from "./ServerList";

export interface ServerPanelProps {
  app: AppModel;
  fill?: boolean;
  /** Shows the search field (wide dashboard, subscriptions screen). */
  withSearch?: boolean;
  /** The connection controller's choice of a node; null leaves the choice to the system. */
  selectNode: (node: NodeRecord | null) => void;
  /** What choosing a row also does (the subscriptions screen shows the dashboard). */
  afterChoice?: () => void;
  latency?: LatencyDeps;
}

/** The server list wired to the app state: the active subscription's nodes, search, sort and pings. */
export function ServerPanel({ app, fill, withSearch, selectNode, afterChoice, latency }: ServerPanelProps) {
  const state = useStore(app.state);
  const settings = useStore(app.settings);
  const active = activeSubscription(state);
  const nodes = nodesOf(active);
  // A typed character shows in the field at once; the long list follows in a render that yields
  // to the next keystroke and frame.
  const search = useDeferredValue(state.serverSearch);
  const shown = useMemo(() => visibleNodes(nodes, search, settings.server_sort), [nodes, search, settings.server_sort]);
  const best = useMemo(() => pickBestNode(nodes, state.lastNodeKey), [nodes, state.lastNodeKey]);
  const choose = (node: NodeRecord | null) => {
    selectNode(node);
    afterChoice?.();
  };
  return (
    <ServerList
      nodes={shown}
      bestNode={best}
      activeNodeId={state.selectedNodeId}
      autoServerEnabled={allowsAutoServer(active)}
      serverSort={settings.server_sort}
      setServerSort={(server_sort) => app.settings.update({ server_sort })}
      onSyncPings={() => void pingAllNodes(app, nodes, latency ?? latencyDeps(app))}
      isRefreshing={state.busy}
      onSelectAuto={() => choose(null)}
      onSelectNode={(node) => choose(node)}
      isWindows={state.platform === "windows"}
      t={makeTranslate(settings.language)}
      fill={fill}
      searchQuery={withSearch ? state.serverSearch : undefined}
      setSearchQuery={withSearch ? (serverSearch) => patch(app, { serverSearch }) : undefined}
    />
  );
}
