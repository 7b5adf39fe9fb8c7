// The tray menu's texts as a status notifier host reads them: the program's exported dbusmenu on
// the session bus, through GLib's gdbus tool.
import { execFileSync } from "node:child_process";

const gdbus = (args, env) => execFileSync("/usr/bin/gdbus", args, { env, encoding: "utf8", timeout: 10_000 });

// The labels of the menu's top-level entries (separators have none), in order.
export function trayLabels(env, busName = "com.brindlemar.app") {
  const tree = gdbus(["introspect", "--session", "--dest", busName, "--object-path", "/org/ayatana/NotificationItem", "--recurse"], env);
  const menuPath = [...tree.matchAll(/^\s*node (\/\S+\/Menu) \{/gm)].map((m) => m[1])[0];
  if (!menuPath) throw new Error(`no exported tray menu on ${busName}:\n${tree.slice(0, 800)}`);
  const layout = gdbus(["call", "--session", "--dest", busName, "--object-path", menuPath, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"], env);
  return [...layout.matchAll(/'label': <'((?:[^'\\]|\\.)*)'>/g)].map((m) => m[1].replace(/\\(.)/g, "$1"));
}
