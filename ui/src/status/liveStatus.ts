// The live status: statistics, tray texts, notifications and the widget feed, as observers of
// the connection controller. Create it before the controller (which takes `updateWidgetNodes`),
// then attach it to the controller once the settings have been read.

import type { NodeRecord } from "../model/node";
import { activeSubscription, type AppState } from "../state/app";
import type { Store } from "../state/store";
import type { StatusDeps, StatusSource } from "./deps";
import { notificationBody, sendNotification } from "./notifications";
import { createStatsPoller, type LiveStats } from "./stats";
import { createTrayFeed, trayTexts } from "./tray";
import { createWidgetFeed, type WidgetFields } from "./widget";

export interface LiveStatus {
  /** The figures the dashboard shows; redrawn only when a shown figure changed. */
  readonly stats: Store<LiveStats>;
  speedHistory(): readonly number[];
  widgetFields(): WidgetFields;
  writeMacWidget(reload?: boolean): void;
  updateWidgetNodes(node?: NodeRecord, nodes?: NodeRecord[]): void;
  /** Starts observing; the detach stops the poller and every listener. */
  attach(source: StatusSource): () => void;
}

export function createLiveStatus(deps: StatusDeps): LiveStatus {
  const { app } = deps;
  const tray = createTrayFeed(deps.invoke);
  let pollCount = 0;
  const poller = createStatsPoller(deps, {
    onSpeed: (sample) => tray.speed(sample),
    onPollDone: () => widget.pollDone(pollCount++),
  });
  const widget = createWidgetFeed(deps, () => {
    const s = app.state.get();
    return {
      connected: s.status === "connected",
      stats: poller.mirror(),
      history: poller.history(),
      connectedSince: s.connectedSince,
    };
  });

  const selectedNode = (s: AppState) => {
    const id = s.selectedNodeId;
    return id === null ? undefined : activeSubscription(s)?.nodes.find((n) => n.id === id);
  };

  const attach = (source: StatusSource) => {
    let trayKey: string | null = null;
    const sendTray = () => {
      const s = app.state.get();
      const language = app.settings.get().language;
      const selected = selectedNode(s);
      const current = deps.currentNode(s);
      const key = JSON.stringify([s.status, selected?.id, selected?.name, current?.id, current?.name, language]);
      if (key === trayKey) return;
      trayKey = key;
      tray.send(trayTexts(s.status, selected?.name ?? current?.name, language), s.status);
    };

    const onStatus = (status: AppState["status"], previous: AppState["status"]) => {
      const s = app.state.get();
      if (previous === "connected") {
        poller.stop();
        tray.resetSpeed();
      }
      if (status === "connected") poller.start();
      if (!deps.view.focused()) {
        const body = notificationBody(previous, status, app.settings.get().language, deps.currentNode(s)?.name);
        if (body !== null) sendNotification(deps.invoke, body);
      }
      widget.statusChanged();
    };

    const cleanups = [
      source.subscribeStatus(onStatus),
      app.state.subscribe(sendTray),
      app.settings.subscribe(sendTray),
    ];
    sendTray();
    const s = app.state.get();
    widget.mounted(selectedNode(s) ?? (s.status === "connected" ? deps.currentNode(s) : undefined));
    if (app.state.get().status === "connected") poller.start();
    return () => {
      for (const cleanup of cleanups.splice(0)) cleanup();
      poller.stop();
    };
  };

  return {
    stats: poller.display,
    speedHistory: poller.history,
    widgetFields: widget.fields,
    writeMacWidget: widget.writeMacWidget,
    updateWidgetNodes: widget.updateWidgetNodes,
    attach,
  };
}
