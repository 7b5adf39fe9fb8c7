import { motion } from "framer-motion";
import { Megaphone } from "lucide-react";
import { useRef, useState } from "react";
import { validImageUrl } from "../theme/theme";
import { LAYER_ATTR, useLayerKeys } from "./dialogKeys";

export interface AnnouncementModalProps {
  text: string | null;
  imageUrl?: string;
  title: string;
  okLabel: string;
  onClose: () => void;
}

/** Provider text is shown as text only, its line breaks kept. */
export function AnnouncementModal({ text, imageUrl, title, okLabel, onClose }: AnnouncementModalProps) {
  const [imageFailed, setImageFailed] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useLayerKeys(panel, Boolean(text), { onClose });
  if (!text) return null;
  const image = validImageUrl(imageUrl);
  return (
    <div className="fixed inset-0 z-[150] flex items-center justify-center p-5" data-testid="announcement">
      <div className="absolute inset-0 bg-black/65 backdrop-blur-sm" onClick={onClose} />
      <motion.div
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        {...{ [LAYER_ATTR]: 150 }}
        onKeyDown={onKeyDown}
        className="glass-panel relative w-full max-w-[28rem] overflow-hidden rounded-[28px]"
        initial={{ scale: 0.92, y: 18 }}
        animate={{ scale: 1, y: 0 }}
        transition={{ type: "spring", stiffness: 300, damping: 26 }}
      >
        {image && !imageFailed && (
          <img src={image} alt="" className="max-h-[14rem] w-full object-cover" onError={() => setImageFailed(true)} />
        )}
        <div className="p-6">
          <div className="mb-3 flex items-center gap-3">
            <div className="flex h-11 w-11 items-center justify-center rounded-2xl bg-[var(--accent)]/15 text-[var(--accent)]">
              <Megaphone size={20} />
            </div>
            <div className="text-lg font-bold">{title}</div>
          </div>
          <div className="custom-scrollbar max-h-[42vh] overflow-y-auto text-sm whitespace-pre-line text-[var(--text-dim)]">
            {text}
          </div>
          <button type="button" className="btn-primary mt-5 w-full py-3" onClick={onClose}>
            {okLabel}
          </button>
        </div>
      </motion.div>
    </div>
  );
}
