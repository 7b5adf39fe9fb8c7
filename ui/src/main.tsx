import { MotionGlobalConfig } from "framer-motion";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ClientApp } from "./ClientApp";
import { detectLite } from "./lib/platform";
import "./styles.css";

// Lite mode is decided once, before the first render.
if (detectLite()) {
  document.documentElement.classList.add("lite");
  MotionGlobalConfig.skipAnimations = true;
}

const rootElement = document.getElementById("root");
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <ClientApp />
    </StrictMode>,
  );
}
