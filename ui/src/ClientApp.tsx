import { useEffect } from "react";
import { cn } from "./lib/cn";

/** The interface's root; the screens fill its regions. */
export function ClientApp() {
  useEffect(() => {
    document.body.dataset.status = "disconnected";
  }, []);
  return (
    <div className={cn("bm-app", "flex h-screen w-screen flex-col")} data-testid="client-app">
      <main className="bm-main flex-1" />
    </div>
  );
}
