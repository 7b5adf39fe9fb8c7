import { cn } from "../lib/cn";
import type { TrafficLine } from "./view";

/** Used of total, the expiry and, with a total, the usage bar. */
export function TrafficLineView({ line, barClass }: { line: TrafficLine; barClass?: string }) {
  return (
    <div data-testid="traffic">
      <div className="bm-tl">
        <span>
          <b>{line.used}</b>
          {line.limit}
        </span>
        {line.until && <span className="exp">{line.until}</span>}
      </div>
      {line.bar && (
        <div className={cn("bm-track", barClass)} data-testid="traffic-bar">
          <div className={cn("bm-fill", line.bar.danger && "danger")} style={{ width: `${line.bar.width}%` }} />
        </div>
      )}
    </div>
  );
}
