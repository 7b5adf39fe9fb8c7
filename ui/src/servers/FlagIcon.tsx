import { useState } from "react";
import { pageDrawsFlags } from "./flagGlyphs";

export interface FlagIconProps {
  flag: string | null;
  code: string | null;
  isWindows: boolean;
  emojiClass?: string;
}

function FlagBadge({ code }: { code: string }) {
  return (
    <span
      className="inline-flex h-[0.9em] items-center rounded-[3px] bg-[var(--bm-track)] px-[0.2em] font-mono text-[0.55em] font-bold"
      data-flag-badge={code}
    >
      {code}
    </span>
  );
}

/**
 * A country flag: the emoji; on Windows (which draws no flag emoji) an image with a badge fallback;
 * where no font of the machine draws flags, the two letters in a badge instead of two boxes.
 */
export function FlagIcon({ flag, code, isWindows, emojiClass }: FlagIconProps) {
  const [imageFailed, setImageFailed] = useState(false);
  if (isWindows && code) {
    if (imageFailed) return <FlagBadge code={code} />;
    return (
      <img
        src={`/flags/${code.toLowerCase()}.svg`}
        alt={code}
        className="h-[0.82em] w-[1.12em] rounded-[2px] object-cover ring-1 ring-black/40"
        draggable={false}
        onError={() => setImageFailed(true)}
      />
    );
  }
  if (code && !pageDrawsFlags()) return <FlagBadge code={code} />;
  return <span className={emojiClass}>{flag}</span>;
}
