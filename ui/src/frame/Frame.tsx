import { ArrowDown, Layers, Minus, Power, Settings, Square, Wallet, X, type LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { LogoMark } from "../components/controls";
import { inlineText, PRODUCT_NAME, type StringKey, type Translate } from "../i18n/strings";
import { invoke } from "../lib/bridge";
import { cn } from "../lib/cn";
import { drawsWindowButtons, keepsSystemFrame } from "../lib/platform";
import type { SubscriptionRecord } from "../model/subscription";
import { subscriptionName } from "../model/subscription";
import type { ConnectionStatus, Screen, UpdateOffer, UpdatePhase } from "../state/app";

/** The shell's drag-region attribute; "true" means only presses on the element itself count. */
export const DRAG_REGION = { "data-brindlemar-drag-region": "true" } as const;

interface NavItem {
  screen: Screen;
  icon: LucideIcon;
  wideLabel: StringKey;
  narrowLabel: StringKey;
}

const NAV_ITEMS: NavItem[] = [
  { screen: "dashboard", icon: Power, wideLabel: "dashboard", narrowLabel: "dashboard" },
  { screen: "subscriptions", icon: Layers, wideLabel: "profiles", narrowLabel: "subscriptions" },
  { screen: "cabinet", icon: Wallet, wideLabel: "cabinet", narrowLabel: "cabinet" },
  { screen: "settings", icon: Settings, wideLabel: "settings", narrowLabel: "settings" },
];

export function navItems(withAccount: boolean): NavItem[] {
  return NAV_ITEMS.filter((item) => item.screen !== "cabinet" || withAccount);
}

interface NavButtonProps {
  item: NavItem;
  current: Screen;
  onScreen: (screen: Screen) => void;
  className: string;
  iconSize: number;
  label: string;
}

/** One entry of the side navigation (wide) or the tab bar (narrow); the current screen is marked. */
function NavButton({ item, current, onScreen, className, iconSize, label }: NavButtonProps) {
  const Icon = item.icon;
  const isCurrent = current === item.screen;
  return (
    <button
      type="button"
      data-screen={item.screen}
      className={cn(className, isCurrent && "act")}
      aria-current={isCurrent ? "page" : undefined}
      onClick={() => onScreen(item.screen)}
    >
      <Icon size={iconSize} />
      <span>{label}</span>
    </button>
  );
}

interface NavButtonsProps extends Omit<NavButtonProps, "item" | "label"> {
  withAccount: boolean;
  label: (item: NavItem) => string;
}

/** The navigation entries in order, the account entry only with an account. */
function NavButtons({ withAccount, label, ...button }: NavButtonsProps) {
  return navItems(withAccount).map((item) => (
    <NavButton key={item.screen} item={item} label={label(item)} {...button} />
  ));
}

export interface FrameProps {
  t: Translate;
  language: string;
  platform: string;
  status: ConnectionStatus;
  screen: Screen;
  onScreen: (screen: Screen) => void;
  subscriptions: SubscriptionRecord[];
  active: SubscriptionRecord | undefined;
  withAccount: boolean;
  onChooseSubscription: (id: string) => void;
  onAddSubscription: () => void;
  banner: ReactNode;
  children: ReactNode;
}

function daysLeft(sub: SubscriptionRecord | undefined): number | undefined {
  const days = sub?.traffic?.leftDays;
  return typeof days === "number" ? days : undefined;
}

async function windowControl(action: "min" | "max" | "close"): Promise<void> {
  const cmd = action === "close" ? "close" : action === "min" ? "minimize" : "toggle_maximize";
  await invoke(`plugin:window|${cmd}`, { label: "main" }).catch(() => undefined);
}

function WindowControls({ language }: { language: string }) {
  const buttons = [
    { action: "min" as const, icon: Minus, tip: inlineText(language, "minimize"), name: "Minimize" },
    { action: "max" as const, icon: Square, tip: inlineText(language, "maximize"), name: "Maximize" },
    { action: "close" as const, icon: X, tip: inlineText(language, "close"), name: "Close" },
  ];
  return (
    <div className="bmd-wctl" onMouseDown={(e) => e.stopPropagation()}>
      {buttons.map(({ action, icon: Icon, tip, name }) => (
        <button
          key={action}
          type="button"
          title={tip}
          aria-label={name}
          className={cn("bmd-wc", action === "close" && "bmd-wc-close")}
          onClick={() => void windowControl(action)}
        >
          <Icon size={action === "max" ? 12 : 15} />
        </button>
      ))}
    </div>
  );
}

export function WideFrame(props: FrameProps) {
  const { t, platform, status, screen, onScreen, subscriptions, active, withAccount } = props;
  const macos = platform === "macos";
  // The system frame above the page already names the window and moves it.
  const topBar = !keepsSystemFrame(platform);
  return (
    <div className={cn("bmd-root flex h-full w-full", topBar && "pt-[44px]")} data-layout="wide">
      {topBar && (
        <header
          className="bmd-topbar"
          data-testid="topbar"
          style={{ paddingLeft: macos ? 78 : 16 }}
          {...DRAG_REGION}
        >
          <span className="bmd-ttitle">{PRODUCT_NAME}</span>
          {drawsWindowButtons(platform) && <WindowControls language={props.language} />}
        </header>
      )}
      <aside className="bmd-side" data-testid="sidebar">
        <div className="bmd-slogo">
          <LogoMark logoUrl={active?.logoUrl ?? undefined} className="bmd-smark" />
          <div className="min-w-0 flex-1">
            <div className="bmd-sname">{subscriptionName(active, PRODUCT_NAME)}</div>
            <div className="bmd-svia">via {PRODUCT_NAME}</div>
          </div>
          <span className={cn("bmd-sstat", status === "connected" && "on")} data-testid="status-dot" />
        </div>
        <nav className="flex flex-col gap-1" data-testid="nav">
          <NavButtons
            withAccount={withAccount}
            current={screen}
            onScreen={onScreen}
            className="bmd-ni"
            iconSize={18}
            label={(item) => t(item.wideLabel)}
          />
        </nav>
        <div className="bmd-shead">{t("subscriptions").toUpperCase()}</div>
        <div className="bmd-sublist custom-scrollbar" data-testid="sublist">
          {subscriptions.map((sub) => {
            const name = subscriptionName(sub, "");
            const days = daysLeft(sub);
            const isActive = sub.id === active?.id;
            return (
              <button
                key={sub.id}
                type="button"
                data-sub={sub.id}
                className={cn("bmd-subm", isActive && "act")}
                onClick={() => props.onChooseSubscription(sub.id)}
              >
                {sub.logoUrl ? (
                  <LogoMark logoUrl={sub.logoUrl} className="bmd-subl" />
                ) : (
                  <span className="bmd-subl">{name ? name.charAt(0).toUpperCase() : "?"}</span>
                )}
                <span className="min-w-0 flex-1 truncate text-left">{name || "—"}</span>
                {days !== undefined && (
                  <span className="text-[11px] text-[var(--text-muted)]">
                    {days} {t("days")}
                  </span>
                )}
                <span className={cn("bmd-subdot", !isActive && "warn")} />
              </button>
            );
          })}
        </div>
        <button type="button" className="bmd-addb" onClick={props.onAddSubscription}>
          + {t("addSub")}
        </button>
      </aside>
      <main
        className={cn(
          "bmd-main custom-scrollbar min-w-0 flex-1 overflow-y-auto",
          // The dashboard's grid and the subscriptions screen bring their own padding.
          screen === "dashboard" && "overflow-hidden p-0",
          screen === "subscriptions" && "px-0",
        )}
        data-testid="main"
      >
        {props.banner}
        {props.children}
      </main>
    </div>
  );
}

export function NarrowFrame(props: FrameProps) {
  const { t, platform, status, screen, onScreen, active, withAccount } = props;
  const days = daysLeft(active);
  const macos = platform === "macos";
  return (
    <div className={cn("bm-root flex h-full w-full flex-col", macos && "pt-[30px]")} data-layout="narrow">
      {macos && <div className="fixed top-0 right-0 left-0 z-50 h-[30px]" data-testid="drag-strip" {...DRAG_REGION} />}
      <main
        className={cn(
          "custom-scrollbar min-h-0 flex-1 overflow-y-auto px-4",
          // These screens keep their top in place and scroll their own lower part.
          (screen === "dashboard" || screen === "subscriptions") && "flex flex-col overflow-hidden",
        )}
        style={{ paddingBottom: "calc(88px + var(--sab))" }}
        data-testid="main"
      >
        <div className="flex items-center gap-2.5 py-3">
          <LogoMark logoUrl={active?.logoUrl ?? undefined} />
          <span className="bm-name min-w-0 flex-1 truncate">{subscriptionName(active, PRODUCT_NAME)}</span>
          {days !== undefined && (
            <span className="bm-chip">
              <span className={cn("bm-dot", status !== "connected" && "off")} />
              {days} {t("days")}
            </span>
          )}
        </div>
        {props.banner}
        {props.children}
      </main>
      <nav className="bottom-nav-glass fixed right-4 bottom-2 left-4 z-40 flex" data-testid="tabbar">
        <NavButtons
          withAccount={withAccount}
          current={screen}
          onScreen={onScreen}
          className="bm-ti"
          iconSize={19}
          label={(item) => t(item.narrowLabel)}
        />
      </nav>
    </div>
  );
}

export interface UpdateBannerProps {
  t: Translate;
  offer: UpdateOffer | null;
  dismissed: boolean;
  phase: UpdatePhase;
  percent: number;
  onInstall: () => void;
  onDismiss: () => void;
}

/** The place of the update offer; the updater fills offer, phase and percent. */
export function UpdateBanner({ t, offer, dismissed, phase, percent, onInstall, onDismiss }: UpdateBannerProps) {
  if (!offer || dismissed) return null;
  const firstNote = offer.notes?.split("\n").find((line) => line.trim() !== "");
  return (
    <div className="glass-panel mb-4 flex items-center gap-3 rounded-2xl px-4 py-3" data-testid="update-banner">
      <ArrowDown size={18} className="shrink-0 text-[var(--accent)]" />
      <div className="min-w-0 flex-1">
        <div className="text-sm font-semibold">
          {t("updateAvailable")} · {offer.version}
        </div>
        {phase === "downloading" ? (
          <div className="mt-1.5 h-1.5 overflow-hidden rounded bg-[var(--bm-track)]">
            <div className="h-full bg-[var(--accent)]" style={{ width: `${Math.max(0, Math.min(100, percent))}%` }} />
          </div>
        ) : (
          firstNote && <div className="truncate text-xs text-[var(--text-dim)]">{firstNote}</div>
        )}
      </div>
      {phase === "downloading" ? (
        <span className="text-sm tabular-nums">{Math.round(percent)}%</span>
      ) : phase === "installing" ? (
        <span className="text-sm">{t("updateInstalling")}</span>
      ) : (
        <>
          <button type="button" className="btn-primary px-3 py-1.5 text-sm" onClick={onInstall}>
            {t("updateNow")}
          </button>
          <button type="button" aria-label="Close" className="text-[var(--text-dim)]" onClick={onDismiss}>
            <X size={16} />
          </button>
        </>
      )}
    </div>
  );
}
