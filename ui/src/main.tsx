import { MotionGlobalConfig } from "framer-motion";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ClientApp } from "./ClientApp";
import { watchFirstReadableFrame } from "./lib/frameProbe";
import { detectLite } from "./lib/platform";
import { markHiddenPage } from "./lib/visibility";
import "./styles.css";

// Lite mode is decided once, before the first render.
if (detectLite()) {
  document.documentElement.classList.add("lite");
  MotionGlobalConfig.skipAnimations = true;
}

markHiddenPage(document);

const rootElement = document.getElementById("root");
if (rootElement && new URLSearchParams(window.location.search).get("harness") === "servers") {
  // The browser runs reach the server list here until a screen holds it.
  void import("./servers/ServerListPage").then(({ ServerListPage }) => createRoot(rootElement).render(<ServerListPage />));
} else if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <ClientApp />
    </StrictMode>,
  );
  watchFirstReadableFrame();
}
