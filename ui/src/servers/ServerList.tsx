import { Check, Globe, RefreshCw, Search, Zap } from "lucide-react";
import { memo, useCallback, useLayoutEffect, useRef, useState, type RefObject } from "react";
import { flushSync } from "react-dom";
import type { Translate } from "../i18n/strings";
import { cn } from "../lib/cn";
import type { NodeRecord } from "../model/node";
import type { ServerSort } from "./choice";
import { hasPing, pingQuality, protocolChips, splitFlag } from "./display";
import { FlagIcon } from "./FlagIcon";

export interface ServerListProps {
  /** The visible nodes: filtered by the search text and sorted. */
  nodes: readonly NodeRecord[];
  bestNode: NodeRecord | null | undefined;
  activeNodeId: string | null;
  autoServerEnabled: boolean;
  serverSort: ServerSort;
  setServerSort: (sort: ServerSort) => void;
  onSyncPings: () => void;
  isRefreshing: boolean;
  onSelectAuto: () => void;
  onSelectNode: (node: NodeRecord) => void;
  isWindows: boolean;
  t: Translate;
  /** The panel fills the remaining height and its rows scroll. */
  fill?: boolean;
  /** The search field shows only when both are given. */
  searchQuery?: string;
  setSearchQuery?: (query: string) => void;
}

/** Rows have one fixed height, so only the rows in view are mounted, whatever the list's length. */
export const ROW_HEIGHT = 52;
const ROW_GAP = 4;
const OVERSCAN = 8;

interface Range {
  first: number;
  last: number;
}

/** The rows that intersect the viewport (and, when the rows scroll themselves, their scroll box). */
function useVisibleRange(count: number, fill: boolean, inner: RefObject<HTMLDivElement | null>, scroller: RefObject<HTMLDivElement | null>): Range {
  const [range, setRange] = useState<Range>({ first: 0, last: Math.min(count, OVERSCAN * 3) });

  const compute = useCallback((): Range | undefined => {
    const el = inner.current;
    if (!el) return undefined;
    const top = el.getBoundingClientRect().top;
    let clipTop = 0;
    let clipBottom = window.innerHeight;
    const box = fill ? scroller.current?.getBoundingClientRect() : undefined;
    if (box && box.bottom > box.top) {
      clipTop = Math.max(clipTop, box.top);
      clipBottom = Math.min(clipBottom, box.bottom);
    }
    const inView = Math.ceil((clipBottom - clipTop) / ROW_HEIGHT) + 2 * OVERSCAN;
    const first = Math.max(0, Math.floor((clipTop - top) / ROW_HEIGHT) - OVERSCAN);
    // A list that just got shorter may be measured before the browser pulls its scroll position
    // back inside it; the view then lands on the list's end.
    if (first >= count) return { first: Math.max(0, count - inView), last: count };
    return { first, last: Math.min(count, Math.max(first, first + inView)) };
  }, [count, fill, inner, scroller]);

  useLayoutEffect(() => {
    const apply = (next: Range | undefined) =>
      setRange((prev) => (!next || (prev.first === next.first && prev.last === next.last) ? prev : next));
    apply(compute());
    // The new rows must be in place before the scrolled frame is painted, or a fast scroll shows
    // an empty box; so the scroll's update is rendered at once.
    const onScroll = () => {
      const next = compute();
      flushSync(() => apply(next));
    };
    const onResize = () => apply(compute());
    // Scroll events do not bubble; the capture phase sees the scrolling of every ancestor.
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("scroll", onScroll, { capture: true });
      window.removeEventListener("resize", onResize);
    };
  }, [compute]);

  return range;
}

function Latency({ pingMs }: { pingMs: number }) {
  return (
    <>
      <span className={cn("bm-pd", pingQuality(pingMs))} />
      {pingMs}ms
    </>
  );
}

interface NodeRowProps {
  node: NodeRecord;
  top: number;
  selected: boolean;
  isWindows: boolean;
  onSelect: (node: NodeRecord) => void;
}

const NodeRow = memo(function NodeRow({ node, top, selected, isWindows, onSelect }: NodeRowProps) {
  const split = splitFlag(node.name);
  return (
    <button
      type="button"
      className={cn("bm-row absolute inset-x-0", selected && "sel")}
      style={{ top, height: ROW_HEIGHT - ROW_GAP }}
      data-node-id={node.id}
      onClick={() => onSelect(node)}
    >
      <span className="bm-flag">
        {split.flag ? <FlagIcon flag={split.flag} code={split.code} isWindows={isWindows} /> : <Globe size={16} />}
      </span>
      <span className="bm-rmain">
        <span className="bm-rname">{split.label}</span>
        <span className="bm-chips">
          {protocolChips(node).map((chip) => (
            <span key={chip} className={cn("bm-c", chip === "XHTTP" && "hl")}>
              {chip}
            </span>
          ))}
        </span>
      </span>
      <span className={cn("bm-ping", !hasPing(node) && "na")}>{hasPing(node) ? <Latency pingMs={node.pingMs} /> : "—"}</span>
      {selected && <Check size={16} className="shrink-0 text-[var(--accent)]" />}
    </button>
  );
});

/** The server list of the dashboard and the subscriptions screen. */
export function ServerList(props: ServerListProps) {
  const { nodes, bestNode, activeNodeId, autoServerEnabled, serverSort, setServerSort, isRefreshing, t, fill = false } = props;
  const inner = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const { first, last } = useVisibleRange(nodes.length, fill, inner, scroller);

  // One callback for every row, so a re-render of the list does not re-render unchanged rows.
  const latest = useRef(props);
  latest.current = props;
  const onSelect = useCallback((node: NodeRecord) => latest.current.onSelectNode(node), []);

  const bestPing = bestNode && typeof bestNode.pingMs === "number" && bestNode.pingMs > 0 ? bestNode.pingMs : null;

  return (
    <div className={cn("bm-panel", fill && "flex min-h-0 flex-1 flex-col")} data-testid="server-list">
      <div className="bm-phead">
        <span>{t("servers").toUpperCase()}</span>
        <span className="cnt" data-testid="server-count">
          {nodes.length}
        </span>
        <button
          type="button"
          className={cn("bm-sort", serverSort === "ping" && "act")}
          onClick={() => setServerSort(serverSort === "ping" ? "none" : "ping")}
        >
          {t("sortPing")}
        </button>
        <button type="button" className="bm-refresh" aria-label={t("refresh")} onClick={() => props.onSyncPings()}>
          <RefreshCw size={14} className={cn(isRefreshing && "animate-spin")} />
        </button>
      </div>
      {props.setSearchQuery && (
        <label className="bm-search">
          <Search size={15} />
          <input
            type="text"
            value={props.searchQuery ?? ""}
            placeholder={t("searchLoc")}
            spellCheck={false}
            onChange={(e) => props.setSearchQuery?.(e.target.value)}
          />
        </label>
      )}
      <div ref={scroller} className={cn("bm-rows", fill && "min-h-0 flex-1 overflow-y-auto")}>
        {autoServerEnabled && (
          <button
            type="button"
            className={cn("bm-row", activeNodeId === null && "sel")}
            style={{ height: ROW_HEIGHT - ROW_GAP }}
            data-node-id=""
            onClick={() => props.onSelectAuto()}
          >
            <span className="bm-flag">
              <Zap size={16} className="text-[var(--warn)]" />
            </span>
            <span className="bm-rmain">
              <span className="flex min-w-0 items-center gap-1.5">
                <span className="bm-rname">{t("autoBest").split(" · ")[0]}</span>
                <span className="bm-fast">{t("fastest")}</span>
              </span>
              <span className="bm-chips">
                <span className="bm-c">AUTO</span>
              </span>
            </span>
            {bestPing !== null && (
              <span className="bm-ping">
                <Latency pingMs={bestPing} />
              </span>
            )}
          </button>
        )}
        <div ref={inner} className="relative shrink-0" style={{ height: nodes.length * ROW_HEIGHT }}>
          {nodes.slice(first, last).map((node, k) => (
            <NodeRow
              key={node.id}
              node={node}
              top={(first + k) * ROW_HEIGHT}
              selected={node.id === activeNodeId}
              isWindows={props.isWindows}
              onSelect={onSelect}
            />
          ))}
        </div>
      </div>
    </div>
  );
}
