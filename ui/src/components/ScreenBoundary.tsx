import { Component, type ErrorInfo, type ReactNode } from "react";

/**
 * Holds a fault of one screen inside its own region: the screen shows `message`, while the frame,
 * the tray and the connection, which live outside it, go on. A new screen mounts a new boundary.
 */
export class ScreenBoundary extends Component<{ message: string; children: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("screen failed", error, info.componentStack);
  }

  render(): ReactNode {
    if (!this.state.failed) return this.props.children;
    return (
      <div role="alert" data-testid="screen-error" className="bm-panel m-4 p-4 text-sm">
        {this.props.message}
      </div>
    );
  }
}
