import { AnimatePresence, motion } from "framer-motion";
import { X } from "lucide-react";
import { useRef, type ReactNode } from "react";
import { cn } from "../lib/cn";
import { layerPanel, useLayerKeys } from "./dialogKeys";

export interface ModalSheetProps {
  open: boolean;
  onClose: () => void;
  icon: ReactNode;
  title: string;
  subtitle?: string;
  children?: ReactNode;
  danger?: boolean;
  /** Run by Enter in a text field of the sheet. */
  onSubmit?: () => void;
}

export function ModalSheet({ open, onClose, icon, title, subtitle, children, danger, onSubmit }: ModalSheetProps) {
  const panel = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useLayerKeys(panel, open, { onClose, onSubmit });
  return (
    <AnimatePresence>
      {open && (
        // Only the backdrop fades: the panel is opaque from its first frame, so its content can be
        // read at once while it grows into place.
        <motion.div className="fixed inset-0 z-[100] flex items-center justify-center p-5" exit={{ opacity: 0 }}>
          <motion.div
            data-testid="sheet-backdrop"
            className="absolute inset-0 bg-black/55 backdrop-blur-sm"
            onClick={onClose}
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
          />
          <motion.div
            {...layerPanel(panel, 100, title, onKeyDown)}
            className="glass-panel relative flex w-full max-w-[28rem] flex-col rounded-[28px] p-6"
            style={{ maxHeight: "calc(100dvh - 2.5rem - var(--kb))" }}
            initial={{ scale: 0.94, y: 16 }}
            animate={{ scale: 1, y: 0 }}
            exit={{ scale: 0.94, y: 16 }}
            transition={{ type: "spring", stiffness: 300, damping: 26 }}
          >
            <button
              type="button"
              aria-label="Close"
              className="absolute top-4 right-4 text-[var(--text-dim)]"
              onClick={onClose}
            >
              <X size={18} />
            </button>
            <div className="mb-4 flex items-center gap-3 pr-8">
              <div
                className={cn(
                  "flex h-11 w-11 shrink-0 items-center justify-center rounded-2xl",
                  danger
                    ? "bg-[var(--danger)]/15 text-[var(--danger)]"
                    : "bg-[var(--accent)]/15 text-[var(--accent)]",
                )}
              >
                {icon}
              </div>
              <div className="min-w-0">
                <div className="text-lg font-bold">{title}</div>
                {subtitle && <div className="max-w-[280px] text-sm text-[var(--text-dim)]">{subtitle}</div>}
              </div>
            </div>
            <div className="custom-scrollbar min-h-0 overflow-y-auto">{children}</div>
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>
  );
}
