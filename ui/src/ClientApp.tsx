import { AnimatePresence, motion } from "framer-motion";
import { Link2 } from "lucide-react";
import { useEffect, useMemo } from "react";
import { AnnouncementModal } from "./components/AnnouncementModal";
import { ModalSheet } from "./components/ModalSheet";
import { StoryViewer } from "./components/StoryViewer";
import { ToastHost } from "./components/Toast";
import { ConsentSheet } from "./deeplink/ConsentSheet";
import { createConsentQueue } from "./deeplink/consent";
import { rootDeepLinkActions, startDeepLinks, type DeepLinkActions } from "./deeplink/wiring";
import { NarrowFrame, UpdateBanner, WideFrame, type FrameProps } from "./frame/Frame";
import { makeTranslate } from "./i18n/strings";
import { cn } from "./lib/cn";
import { openExternal } from "./lib/opener";
import { isNarrow, presentation, resolvePlatform, suppressContextMenu } from "./lib/platform";
import { AccountScreen, useAccountSession } from "./screens/AccountScreen";
import { Dashboard } from "./screens/Dashboard";
import { ImportForm } from "./screens/ImportForm";
import { DeleteSheet, RenameSheet } from "./screens/SubscriptionSheets";
import { SubscriptionsScreen } from "./screens/SubscriptionsScreen";
import { WelcomeScreen } from "./screens/WelcomeScreen";
import { SettingsScreen } from "./screens/SettingsScreen";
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
import { readDeviceInfo } from "./settings/deviceInfo";
import { readAutostart } from "./settings/startAtLogin";
import { useStore } from "./state/store";
import { applyProviderTheme, resolveProviderTheme, wantsLightClass } from "./theme/theme";
import { createAppServices, type AppServices } from "./wiring/services";
import { checkForUpdate, installUpdate, startUpdateSchedule } from "./updates/updates";

/** The interface's root: the frame around the current screen, and every sheet and overlay. */
export function ClientApp({
  model,
  services: given,
  deepLinks,
}: {
  model?: AppModel;
  services?: AppServices;
  deepLinks?: DeepLinkActions;
}) {
  const app = useMemo(() => model ?? getAppModel(), [model]);
  const services = useMemo(() => given ?? createAppServices(app), [app, given]);
  const { actions } = services;
  const linkActions = useMemo(
    () => deepLinks ?? rootDeepLinkActions(app, services.controller, actions.addSubscription),
    [app, deepLinks, services, actions],
  );
  const consent = useMemo(() => createConsentQueue(), []);
  const consentRequest = useStore(consent.current);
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

  // The controller's listeners and start-up actions, the live status and the subscription services
  // (the store mirror: the list reaches local storage at once and the back end's store after a
  // pause; an empty local list is restored from the store).
  useEffect(() => services.start(), [services]);
  // Links of the brindlemar scheme, from the start-up and while the program runs.
  useEffect(() => startDeepLinks(app, linkActions, consent), [app, linkActions, consent]);

  // The server choice follows the active subscription (first node when automatic choice is off,
  // a latency run when its set of nodes changes).
  useEffect(() => watchServerChoice(app), [app]);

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

  // Shown by the settings screen: the device identity, the version and the start-at-login state.
  useEffect(() => {
    void readDeviceInfo(app);
    void readAutostart(app);
  }, [app]);
  // The update checks run only where the shell can install an update (Windows, macOS).
  useEffect(() => startUpdateSchedule(state.platform, () => void checkForUpdate(app)), [app, state.platform]);

  useEffect(() => {
    document.documentElement.classList.toggle("pro", look.pro);
  }, [look.pro]);

  useEffect(() => (look.mobile ? undefined : suppressContextMenu(document)), [look.mobile]);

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
        onInstall={() => void installUpdate(app, t("updateFailed"))}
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
        className={cn(
          (state.screen === "dashboard" || state.screen === "subscriptions") &&
            (look.wide ? "h-full min-h-0" : "flex min-h-0 flex-1 flex-col"),
        )}
      >
        {state.screen === "dashboard" && <Dashboard app={app} actions={actions} wide={look.wide} />}
        {state.screen === "subscriptions" && <SubscriptionsScreen app={app} actions={actions} wide={look.wide} />}
        {state.screen === "settings" && <SettingsScreen app={app} />}
        {state.screen === "cabinet" && <AccountScreen app={app} session={account} t={t} language={settings.language} />}
      </motion.section>
    </AnimatePresence>
  );

  const welcome = state.subscriptions.length === 0;
  const importForm = {
    text: state.importText,
    onText: (text: string) => actions.setImportText(text),
    busy: state.busy,
    onSubmit: () => actions.addSubscription(state.importText, true),
    onPaste: () => actions.pasteFromClipboard(),
  };

  return (
    <div className={cn("bm-app h-screen w-screen")} data-testid="client-app">
      {welcome ? (
        <WelcomeScreen
          t={t}
          theme={settings.theme}
          language={settings.language}
          providerThemed={providerThemed}
          onToggleTheme={() => toggleTheme(app)}
          onToggleLanguage={() => toggleLanguage(app)}
          form={importForm}
        />
      ) : look.wide ? (
        <WideFrame {...frameProps}>{screenRegion}</WideFrame>
      ) : (
        <NarrowFrame {...frameProps}>{screenRegion}</NarrowFrame>
      )}
      {/* The welcome screen shows no sheet: its own form is the import form. */}
      <ModalSheet
        open={!welcome && state.importOpen}
        onClose={() => patch(app, { importOpen: false })}
        icon={<Link2 size={20} />}
        title={t("importTitle")}
        subtitle={t("importSub")}
      >
        <ImportForm t={t} {...importForm} />
      </ModalSheet>
      <RenameSheet
        t={t}
        open={!welcome && state.renameOpen}
        text={state.renameText}
        onText={(text) => actions.setRenameText(text)}
        onSave={() => actions.commitRename()}
        onCancel={() => actions.cancelRename()}
      />
      <DeleteSheet t={t} open={!welcome && state.deleteOpen} onConfirm={() => actions.confirmDelete()} onCancel={() => actions.cancelDelete()} />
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
      <ConsentSheet request={consentRequest} language={settings.language} onAnswer={(allowed) => consent.answer(allowed)} />
      <ToastHost />
    </div>
  );
}
