// The test-only page of the browser runs: the server list alone, built apart from the program's
// bundle (vite.harness.config.ts), so that no test page ships in the program.
import { createRoot } from "react-dom/client";
import "./harness.css";
import { ServerListPage } from "./ServerListPage";

const rootElement = document.getElementById("root");
if (rootElement) createRoot(rootElement).render(<ServerListPage />);
