import { motion } from "framer-motion";
import { useEffect } from "react";
import { BrandIcon, LanguageToggle, ThemeToggle } from "../components/controls";
import type { StringKey, Translate } from "../i18n/strings";
import { ImportForm, type ImportFormProps } from "./ImportForm";
import { DASHBOARD_TEXT_STYLES, pageIdleScheduler, SHEET_TEXT_STYLES, warmTextStyles } from "./textWarmup";

const EASE = [0.16, 1, 0.3, 1] as const;
const STEPS: StringKey[] = ["step1", "step2", "step3"];

// The soft glow behind the icon, drawn with the falloff a blur would give it: a blur filter here
// would be run again for every blink of the address field's caret.
const glowAt = (share: number) => `color-mix(in srgb, var(--accent-glow) ${share}%, transparent)`;
const GLOW = `radial-gradient(closest-side, ${glowAt(50)}, ${glowAt(36)} 30%, ${glowAt(17)} 55%, ${glowAt(5)} 80%, transparent)`;

export interface WelcomeScreenProps {
  t: Translate;
  theme: string;
  language: string;
  /** A provider theme hides the theme switch. */
  providerThemed: boolean;
  onToggleTheme: () => void;
  onToggleLanguage: () => void;
  form: Omit<ImportFormProps, "t">;
}

/** Shown instead of the frame while there is no subscription: asks for the first link. */
export function WelcomeScreen({ t, theme, language, providerThemed, onToggleTheme, onToggleLanguage, form }: WelcomeScreenProps) {
  // The dashboard comes next, and a sheet opened from it: their fonts are made while the user
  // finds the link.
  useEffect(() => warmTextStyles(document, [...DASHBOARD_TEXT_STYLES, ...SHEET_TEXT_STYLES], pageIdleScheduler()), []);
  return (
    <section className="custom-scrollbar flex h-full flex-col overflow-y-auto" data-screen="welcome" data-testid="screen">
      <div className="flex justify-end gap-2 p-4">
        {!providerThemed && <ThemeToggle theme={theme} label={t("dark")} onToggle={onToggleTheme} />}
        <LanguageToggle language={language} onToggle={onToggleLanguage} />
      </div>
      <div className="flex flex-1 flex-col items-center justify-center px-6 pb-10">
        <div className="flex w-full max-w-[430px] flex-col items-center text-center">
          <motion.div
            className="flex flex-col items-center"
            initial={{ opacity: 0, y: 18 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.55, ease: EASE }}
          >
            <div className="relative mb-6 h-[92px] w-[92px]">
              <div className="absolute -inset-[88px] rounded-full" style={{ background: GLOW }} />
              <div className="relative h-full w-full overflow-hidden rounded-[28px]" data-testid="welcome-icon">
                <BrandIcon />
              </div>
            </div>
            <h1 className="text-[30px] leading-tight font-extrabold tracking-tight" data-testid="welcome-title">
              {t("welcomeTitle")}
            </h1>
            <p className="mt-2 max-w-[320px] text-[14.5px] text-[var(--text-dim)]">{t("welcomeSub")}</p>
          </motion.div>
          <motion.div
            className="mt-7 w-full"
            initial={{ opacity: 0, y: 16 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.55, ease: EASE, delay: 0.08 }}
          >
            <ImportForm t={t} {...form} />
          </motion.div>
          <motion.ol
            className="mt-8 grid w-full grid-cols-3 gap-3"
            data-testid="welcome-steps"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            transition={{ duration: 0.5, delay: 0.35 }}
          >
            {STEPS.map((key, i) => (
              <li key={key} className="flex flex-col items-center gap-2">
                <span className="flex h-8 w-8 items-center justify-center rounded-full bg-[var(--accent)]/15 text-sm font-bold text-[var(--accent)]">
                  {i + 1}
                </span>
                <span className="text-[12px] leading-snug text-[var(--text-dim)]">{t(key)}</span>
              </li>
            ))}
          </motion.ol>
        </div>
      </div>
    </section>
  );
}
