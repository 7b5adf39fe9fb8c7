import { motion } from "framer-motion";
import { Check, CircleAlert, X } from "lucide-react";
import { cn } from "../lib/cn";
import { getToast, hideToast, subscribeToast, type ToastKind } from "../lib/toast";
import { useStore } from "../state/store";

export interface ToastProps {
  text: string | null;
  kind: ToastKind;
  onClose: () => void;
}

export function Toast({ text, kind, onClose }: ToastProps) {
  if (text === null) return null;
  const error = kind === "error";
  return (
    <motion.div
      role="status"
      data-testid="toast"
      data-kind={kind}
      initial={{ opacity: 0, y: -20 }}
      animate={{ opacity: 1, y: 0 }}
      className={cn(
        "glass-panel fixed left-1/2 z-[200] flex -translate-x-1/2 items-center gap-3 rounded-2xl px-4 py-3",
        "w-[calc(100vw-3rem)] max-w-[28rem] sm:w-auto",
        error && "border-[var(--danger)]/40",
      )}
      style={{ top: "max(1.5rem, calc(var(--sat) + 10px))" }}
    >
      {error ? (
        <CircleAlert size={18} className="shrink-0 text-[var(--danger)]" />
      ) : (
        <Check size={18} className="shrink-0 text-[var(--success)]" />
      )}
      <span className="text-sm">{text}</span>
      <button type="button" aria-label="Close" className="ml-auto text-[var(--text-dim)]" onClick={onClose}>
        <X size={16} />
      </button>
    </motion.div>
  );
}

const toastStore = { get: getToast, subscribe: subscribeToast };

/** The toast bound to `showToast`. */
export function ToastHost() {
  const { text, kind } = useStore(toastStore);
  return <Toast key={text ?? ""} text={text} kind={kind} onClose={hideToast} />;
}
