import { useState } from "react";

export interface FlagIconProps {
  flag: string | null;
  code: string | null;
  isWindows: boolean;
  emojiClass?: string;
}

/** A country flag: the emoji, or on Windows (which draws no flag emoji) an image with a badge fallback. */
export function FlagIcon({ flag, code, isWindows, emojiClass }: FlagIconProps) {
  const [imageFailed, setImageFailed] = useState(false);
  if (isWindows && code) {
    if (imageFailed) {
      return (
        <span className="inline-flex h-[0.9em] items-center rounded-[3px] bg-[var(--bm-track)] px-[0.2em] font-mono text-[0.55em] font-bold">
          {code}
        </span>
      );
    }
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
  return <span className={emojiClass}>{flag}</span>;
}
