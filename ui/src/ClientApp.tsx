import { AnimatePresence, motion } from "framer-motion";
import { Link2 } from "lucide-react";
import { useEffect, useMemo } from "react";
import { AnnouncementModal } from "./components/AnnouncementModal";
import { LanguageToggle, ThemeToggle } from "./components/controls";
import { ModalSheet } from "./components/ModalSheet";
import { StoryViewer } from "./components/StoryViewer";
import { ToastHost } from "./components/Toast";
import { NarrowFrame, UpdateBanner, WideFrame, type FrameProps } from "./frame/Frame";
import { makeTranslate } from "./i18n/strings";
import { invoke } from "./lib/bridge";
import { cn } from "./lib/cn";
import { openExternal } from "./lib/opener";
import { isNarrow, presentation, resolvePlatform } from "./lib/platform";
import { AccountScreen, useAccountSession } from "./screens/AccountScreen";
import { watchServerChoice } from "./servers/watch";
import {
  activeSubscription,
  chooseSubscription,
  getAppModel,
  hasAccount,
  markStorySeen,
  patch,
  setScreen,
  toggleLanguage,
  toggleTheme,
  type AppModel,
} from "./state/app";
import { useStore } from "./state/store";
import { systemClock } from "./subscriptions/clock";
import { startSubscriptionMirror } from "./subscriptions/mirror";
import { applyProviderTheme, resolveProviderTheme, wantsLightClass } from "./theme/theme";

/** The interface's root: the frame around the current screen, and every sheet and overlay. */
export function ClientApp({ model }: { model?: AppModel }) {
  const app = useMemo(() => model ?? getAppModel(), [model]);
  const settings = useStore(app.settings);
  const state = useStore(app.state);
  const t = makeTranslate(settings.language);
  const active = activeSubscription(state);
  const themeText = active?.theme;
  const providerTheme = useMemo(() => resolveProviderTheme(themeText), [themeText]);
  const providerThemed = providerTheme !== undefined;
  const withAccount = hasAccount(active);
  const look = presentation(state.platform, state.narrow);
  const account = useAccountSession(app);

  // Every stored key is read here, in the first effect pass, before anything is written back.
  useEffect(() => app.settings.completeRead(), [app]);

  // The server choice follows the active subscription (first node when automatic choice is off,
  // a latency run when its set of nodes changes).
  useEffect(() => watchServerChoice(app), [app]);

  // The list reaches local storage at once and the back end's store after a pause; an empty local
  // list is restored from the store.
  useEffect(
    () =>
      startSubscriptionMirror({ app, invoke, clock: systemClock, watchExtra: () => app.state.get().selectedNodeId }),
    [app],
  );

  useEffect(() => {
    const onResize = () => patch(app, { narrow: isNarrow(window.innerWidth) });
    window.addEventListener("resize", onResize);
    onResize();
    return () => window.removeEventListener("resize", onResize);
  }, [app]);

  useEffect(() => {
    let live = true;
    void resolvePlatform().then((platform) => live && patch(app, { platform }));
    return () => {
      live = false;
    };
  }, [app]);

  useEffect(() => {
    document.documentElement.classList.toggle("pro", look.pro);
  }, [look.pro]);

  useEffect(() => {
    document.documentElement.classList.toggle("light", wantsLightClass(settings.theme, providerThemed));
  }, [settings.theme, providerThemed]);

  useEffect(() => {
    document.body.dataset.status = state.status;
  }, [state.status]);

  useEffect(() => {
    applyProviderTheme(providerTheme, document.documentElement, document.body);
  }, [providerTheme]);

  // The account screen falls back to the dashboard once its endpoints are gone.
  useEffect(() => {
    if (state.screen === "cabinet" && !withAccount) setScreen(app, "dashboard");
  }, [app, state.screen, withAccount]);

  const stories = useMemo(() => active?.stories ?? [], [active?.stories]);
  useEffect(() => {
    if (state.storyIndex !== null && !stories[state.storyIndex]) patch(app, { storyIndex: null });
  }, [app, state.storyIndex, stories]);

  const announcement =
    active?.announcement && active.announcement !== state.dismissedAnnouncement ? active.announcement : null;

  const frameProps: Omit<FrameProps, "children"> = {
    t,
    language: settings.language,
    platform: state.platform,
    status: state.status,
    screen: state.screen,
    onScreen: (screen) => setScreen(app, screen),
    subscriptions: state.subscriptions,
    active,
    withAccount,
    onChooseSubscription: (id) => chooseSubscription(app, id),
    onAddSubscription: () => patch(app, { importOpen: true }),
    banner: (
      <UpdateBanner
        t={t}
        offer={state.updateOffer}
        dismissed={state.updateDismissed}
        phase={state.updatePhase}
        percent={state.downloadPercent}
        onInstall={() => undefined}
        onDismiss={() => patch(app, { updateDismissed: true })}
      />
    ),
  };

  const screenRegion = (
    <AnimatePresence mode="wait">
      <motion.section
        key={state.screen}
        data-screen={state.screen}
        data-testid="screen"
        initial={state.screen === "dashboard" ? { opacity: 0 } : { opacity: 0, x: 16 }}
        animate={{ opacity: 1, x: 0 }}
        exit={state.screen === "dashboard" ? { opacity: 0 } : { opacity: 0, x: -16 }}
        transition={{ duration: state.screen === "dashboard" ? 0.3 : 0.25 }}
      >
        {state.screen === "cabinet" && <AccountScreen app={app} session={account} t={t} language={settings.language} />}
      </motion.section>
    </AnimatePresence>
  );

  const welcome = state.subscriptions.length === 0;

  return (
    <div className={cn("bm-app h-screen w-screen")} data-testid="client-app">
      {welcome ? (
        <section className="flex h-full flex-col" data-screen="welcome" data-testid="screen">
          {!providerThemed && (
            <div className="flex justify-end gap-2 p-4">
              <LanguageToggle language={settings.language} onToggle={() => toggleLanguage(app)} />
              <ThemeToggle theme={settings.theme} onToggle={() => toggleTheme(app)} />
            </div>
          )}
        </section>
      ) : look.wide ? (
        <WideFrame {...frameProps}>{screenRegion}</WideFrame>
      ) : (
        <NarrowFrame {...frameProps}>{screenRegion}</NarrowFrame>
      )}
      <ModalSheet
        open={state.importOpen}
        onClose={() => patch(app, { importOpen: false })}
        icon={<Link2 size={20} />}
        title={t("importTitle")}
        subtitle={t("importSub")}
      />
      <AnnouncementModal
        key={announcement ?? ""}
        text={announcement}
        imageUrl={active?.announcementImage ?? undefined}
        title={t("announcementTitle")}
        okLabel={t("gotIt")}
        onClose={() => patch(app, { dismissedAnnouncement: announcement })}
      />
      <StoryViewer
        stories={stories}
        index={state.storyIndex}
        onIndex={(storyIndex) => patch(app, { storyIndex })}
        onClose={() => patch(app, { storyIndex: null })}
        onSeen={(preview) => markStorySeen(app, preview)}
        onLink={(url) => void openExternal(url)}
      />
      <ToastHost />
    </div>
  );
}
