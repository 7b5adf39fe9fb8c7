import { Power, ShieldAlert, ShieldCheck } from "lucide-react";
import { SessionTimer } from "../components/SessionTimer";
import { StoryStrip } from "../components/StoryStrip";
import type { Translate } from "../i18n/strings";
import { cn } from "../lib/cn";
import { formatBytes, formatSpeed } from "../lib/format";
import type { StoryRecord } from "../model/subscription";
import type { ConnectionStatus } from "../state/app";
import { useStore, type Store } from "../state/store";
import { statusKey, type SubLine } from "./view";

/** The live figures the speed pills show. */
export interface TrafficFigures {
  downSpeed: number;
  upSpeed: number;
  down: number;
  up: number;
}

export interface StatusPartProps {
  t: Translate;
  status: ConnectionStatus;
  line: SubLine;
  /** Read by the pills alone, so a new figure redraws them and nothing around them. */
  figures: Pick<Store<TrafficFigures>, "get" | "subscribe">;
  killSwitchBanner: boolean;
  stories: StoryRecord[];
  storiesSeen: ReadonlySet<string>;
  onOpenStory: (index: number) => void;
  onToggle: () => void;
  /** Connects again to the current choice. */
  onReconnect: () => void;
}

function OrbIcon({ status }: { status: ConnectionStatus }) {
  if (status === "connected") return <ShieldCheck size={46} strokeWidth={1.7} />;
  if (status === "error") return <ShieldAlert size={46} strokeWidth={1.7} />;
  if (status === "connecting") {
    return <span className="h-12 w-12 animate-spin rounded-full border-[3px] border-[var(--accent)] border-t-transparent" data-testid="orb-spinner" />;
  }
  return <Power size={44} strokeWidth={1.7} />;
}

function SubLineView({ t, line }: { t: Translate; line: SubLine }) {
  if (line.kind === "hint") return <>{t(line.key)}</>;
  return (
    <>
      {line.flag && <span>{line.flag}</span>}
      <span className="max-w-[260px] truncate">{line.label}</span>
      {line.pingMs !== null && <span>{` · ${line.pingMs} ms`}</span>}
      {line.since !== null && (
        <>
          <span>·</span>
          <SessionTimer startMs={line.since} />
        </>
      )}
    </>
  );
}

function SpeedPills({ figures }: Pick<StatusPartProps, "figures">) {
  const { downSpeed, upSpeed, down, up } = useStore(figures);
  return (
    <div className="flex flex-wrap justify-center gap-2" data-testid="speed-pills">
      <span className="bm-spd">
        <span className="dn">↓</span>
        {formatSpeed(downSpeed)}
      </span>
      <span className="bm-spd">
        <span className="up">↑</span>
        {formatSpeed(upSpeed)}
      </span>
      <span className="bm-spd">{formatBytes(down + up)}</span>
    </div>
  );
}

/** The connect button with the status, the node in use, live speeds and the kill-switch notice. */
export function StatusPart(props: StatusPartProps) {
  const { t, status, line } = props;
  const label = t(statusKey(status));
  return (
    <div className="flex flex-col items-center gap-4" data-testid="status-part">
      {props.stories.length > 0 && (
        <div className="w-full max-w-[28rem]">
          <StoryStrip stories={props.stories} seen={props.storiesSeen} onOpen={props.onOpenStory} />
        </div>
      )}
      {props.killSwitchBanner && (
        <div
          className="flex w-full max-w-[24rem] gap-3 rounded-2xl border border-[var(--danger)]/40 bg-[var(--danger)]/10 p-3.5"
          data-testid="ks-banner"
        >
          <ShieldAlert size={20} className="mt-0.5 shrink-0 text-[var(--danger)]" />
          <div className="min-w-0 flex-1">
            <div className="text-sm font-bold">{t("ksBannerTitle")}</div>
            <div className="mt-0.5 text-xs text-[var(--text-dim)]">{t("ksBannerText")}</div>
            <button
              type="button"
              data-testid="ks-reconnect"
              className="mt-2.5 rounded-xl bg-[var(--danger)] px-3.5 py-1.5 text-xs font-bold text-white"
              onClick={props.onReconnect}
            >
              {t("ksReconnect")}
            </button>
          </div>
        </div>
      )}
      <button type="button" className="orb mt-2" data-s={status} aria-label={label} data-testid="orb" onClick={props.onToggle}>
        <span className="orb-pulse" />
        <span className="orb-pulse delay" />
        <span className="orb-ring" />
        <span className="orb-core">
          <OrbIcon status={status} />
        </span>
      </button>
      <div className="flex flex-col items-center gap-1.5 text-center">
        <div className={cn("bm-st", status === "connected" && "on", status === "error" && "err")} data-testid="status-line">
          {label}
        </div>
        <div className="bm-sub" data-testid="sub-line">
          <SubLineView t={t} line={line} />
        </div>
      </div>
      {status === "connected" && <SpeedPills figures={props.figures} />}
    </div>
  );
}
