import { PenLine, Trash2 } from "lucide-react";
import { ModalSheet } from "../components/ModalSheet";
import type { Translate } from "../i18n/strings";

export interface RenameSheetProps {
  t: Translate;
  open: boolean;
  text: string;
  onText: (text: string) => void;
  onSave: () => void;
  onCancel: () => void;
}

export function RenameSheet({ t, open, text, onText, onSave, onCancel }: RenameSheetProps) {
  return (
    <ModalSheet open={open} onClose={onCancel} onSubmit={onSave} icon={<PenLine size={20} />} title={t("rename")}>
      <div className="flex flex-col gap-3" data-testid="rename-sheet">
        <input
          type="text"
          data-testid="rename-field"
          className="h-14 rounded-2xl border border-[var(--card-border)] bg-[var(--input-bg)] px-4 text-[15px] text-[var(--text-main)] outline-none focus:border-[var(--accent)]"
          value={text}
          placeholder={t("profileName")}
          spellCheck={false}
          autoFocus
          onChange={(e) => onText(e.target.value)}
        />
        <div className="grid grid-cols-2 gap-2.5">
          <button type="button" className="btn-ghost h-12 text-sm font-semibold" data-testid="rename-cancel" onClick={onCancel}>
            {t("cancel")}
          </button>
          <button type="button" className="btn-primary h-12 text-sm" data-testid="rename-save" onClick={onSave}>
            {t("save")}
          </button>
        </div>
      </div>
    </ModalSheet>
  );
}

export interface DeleteSheetProps {
  t: Translate;
  open: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function DeleteSheet({ t, open, onConfirm, onCancel }: DeleteSheetProps) {
  return (
    <ModalSheet
      open={open}
      onClose={onCancel}
      danger
      icon={<Trash2 size={20} className="text-[var(--danger)]" />}
      title={t("confirmDelete")}
      subtitle={t("deleteWarning")}
    >
      <div className="grid grid-cols-2 gap-2.5" data-testid="delete-sheet">
        <button type="button" className="btn-ghost h-12 text-sm font-semibold" data-testid="delete-cancel" onClick={onCancel}>
          {t("cancel")}
        </button>
        <button type="button" className="h-12 rounded-2xl bg-[var(--danger)] text-sm font-bold text-white" data-testid="delete-confirm" onClick={onConfirm}>
          {t("yesDelete")}
        </button>
      </div>
    </ModalSheet>
  );
}
