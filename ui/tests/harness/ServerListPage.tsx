// The server list alone on a page, for the browser runs (their server answers `harness=servers`
// with this test-only build; the program never carries it). Choosing a row only records the
// choice and measures the node.

import { useEffect } from "react";
import { useFramePainted } from "../../src/frame/framePainted";
import type { NodeRecord } from "../../src/model/node";
import { getAppModel, patch } from "../../src/state/app";
import { latencyDeps, pingOneNode } from "../../src/servers/latency";
import { ServerPanel } from "../../src/servers/ServerPanel";
import { watchServerChoice } from "../../src/servers/watch";

// The browser run times the start of the app's model (the stored list is read there) apart from
// the list's own render, and both apart from the harness's set-up.
performance.mark("server-list-page");
const app = getAppModel();
performance.mark("server-list-model");

export function ServerListPage() {
  useEffect(() => app.settings.completeRead(), []);
  // The list is this page's frame: it is on screen from the first frame.
  useFramePainted(app, true);
  useEffect(() => watchServerChoice(app, latencyDeps(app)), []);
  const select = (node: NodeRecord | null) => {
    patch(app, { selectedNodeId: node?.id ?? null });
    if (node) void pingOneNode(app, node.id);
  };
  return (
    <div className="flex h-screen flex-col p-4" data-testid="server-list-page">
      <ServerPanel app={app} fill withSearch selectNode={select} />
    </div>
  );
}
