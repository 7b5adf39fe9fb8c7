import { MotionGlobalConfig } from "framer-motion";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ClientApp } from "./ClientApp";
import { watchFirstReadableFrame } from "./lib/frameProbe";
import { detectLite, resolvePlatform } from "./lib/platform";
import { markHiddenPage } from "./lib/visibility";
import { getAppModel } from "./state/app";
import { paintStartLook } from "./wiring/page";
import "./styles.css";

// Lite mode is decided once, before the first render.
if (detectLite()) {
  document.documentElement.classList.add("lite");
  MotionGlobalConfig.skipAnimations = true;
}

markHiddenPage(document);

const rootElement = document.getElementById("root");
if (rootElement) {
  watchFirstReadableFrame();
  // The frame, the update checks and the widget feed depend on the platform: it is learnt before
  // anything is drawn or started (one answer of the shell), and with it the stored look.
  void resolvePlatform().then((platform) => {
    const app = getAppModel(platform);
    paintStartLook(app);
    createRoot(rootElement).render(
      <StrictMode>
        <ClientApp model={app} />
      </StrictMode>,
    );
  });
}
