import { AnimatePresence, motion } from "framer-motion";
import { Link2 } from "lucide-react";
import { lazy, Suspense, useDeferredValue, useEffect, useMemo } from "react";
import { AnnouncementModal } from "./components/AnnouncementModal";
import { ModalSheet } from "./components/ModalSheet";
import { ScreenBoundary } from "./components/ScreenBoundary";
import { StoryViewer } from "./components/StoryViewer";
import { ToastHost } from "./components/Toast";
import { ConsentSheet } from "./deeplink/ConsentSheet";
import { createConsentQueue } from "./deeplink/consent";
import { rootDeepLinkActions, type DeepLinkActions } from "./deeplink/wiring";
import { NarrowFrame, UpdateBanner, WideFrame, type FrameProps } from "./frame/Frame";
import { useFramePainted } from "./frame/framePainted";
import { inlineText, makeTranslate } from "./i18n/strings";
import { cn } from "./lib/cn";
import { openExternal } from "./lib/opener";
import { presentation } from "./lib/platform";
import { hasAccount } from "./portal/endpoints";
import { Dashboard } from "./screens/Dashboard";
import { ImportForm } from "./screens/ImportForm";
import { DeleteSheet, RenameSheet } from "./screens/SubscriptionSheets";
import { WelcomeScreen } from "./screens/WelcomeScreen";
import {
  activeSubscription,
  chooseSubscription,
  getAppModel,
  markStorySeen,
  patch,
  setScreen,
  toggleLanguage,
  toggleTheme,
  type AppModel,
} from "./state/app";
import { useStore } from "./state/store";
import { resolveProviderTheme } from "./theme/theme";
import { installUpdate } from "./updates/updates";
import { startRoot } from "./wiring/root";
import { createAppServices, type AppServices } from "./wiring/services";

// Only the welcome screen, the frame and the dashboard are in the start bundle; the other screens
// load when first opened, so the first frame waits for none of their code.
const SubscriptionsScreen = lazy(() => import("./screens/SubscriptionsScreen").then((m) => ({ default: m.SubscriptionsScreen })));
const SettingsScreen = lazy(() => import("./screens/SettingsScreen").then((m) => ({ default: m.SettingsScreen })));
const AccountScreen = lazy(() => import("./screens/AccountScreen").then((m) => ({ default: m.AccountScreen })));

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
  const providerThemed = useMemo(() => resolveProviderTheme(themeText) !== undefined, [themeText]);
  const withAccount = hasAccount(active);
  const look = presentation(state.platform, state.narrow);
  const account = services.account;

  // The services, links, server choice, platform, update schedule and the page's look run
  // outside React from here on; the root only renders.
  useEffect(() => startRoot({ app, services, deepLinks: linkActions, consent }), [app, services, linkActions, consent]);

  const stories = useMemo(() => active?.stories ?? [], [active?.stories]);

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
        <ScreenBoundary message={inlineText(settings.language, "screenFailed")}>
          {state.screen === "dashboard" && <Dashboard app={app} actions={actions} wide={look.wide} />}
          <Suspense fallback={null}>
            {state.screen === "subscriptions" && <SubscriptionsScreen app={app} actions={actions} wide={look.wide} />}
            {state.screen === "settings" && <SettingsScreen app={app} />}
            {state.screen === "cabinet" && <AccountScreen app={app} session={account} t={t} language={settings.language} />}
          </Suspense>
        </ScreenBoundary>
      </motion.section>
    </AnimatePresence>
  );

  // The first list leaves the welcome screen for the frame in a background render, so that the
  // import's own frame stays short and the frame's large first render is done in slices; the form
  // stays busy until then. Back to the welcome screen it goes at once.
  const hasList = state.subscriptions.length > 0;
  const frameReady = useDeferredValue(hasList);
  const welcome = !hasList || !frameReady;
  useFramePainted(app, !welcome);
  const importForm = {
    text: state.importText,
    onText: (text: string) => actions.setImportText(text),
    busy: state.busy || (hasList && welcome),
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
