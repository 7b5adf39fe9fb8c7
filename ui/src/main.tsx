import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ClientApp } from "./ClientApp";
import "./styles.css";

const rootElement = document.getElementById("root");
if (rootElement) {
  createRoot(rootElement).render(
    <StrictMode>
      <ClientApp />
    </StrictMode>,
  );
}
