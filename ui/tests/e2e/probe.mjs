// Page-side measurements, the same for Chromium and WebKitGTK.

function frameProbe() {
  const q = (sel) => document.querySelector(sel);
  const box = (sel) => {
    const el = q(sel);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, width: r.width, height: r.height, bottom: window.innerHeight - r.bottom, right: window.innerWidth - r.right };
  };
  const css = (sel, prop) => {
    const el = q(sel);
    return el ? getComputedStyle(el).getPropertyValue(prop) : null;
  };
  const icon = q("[data-testid=sidebar] img[alt=BRINDLEMAR], main img[alt=BRINDLEMAR]");
  return {
    innerWidth: window.innerWidth,
    layout: q("[data-layout]")?.getAttribute("data-layout") ?? null,
    clientApp: !!q("#root [data-testid=client-app]"),
    status: document.body.dataset.status ?? null,
    htmlClasses: [...document.documentElement.classList].sort(),
    bodyBg: getComputedStyle(document.body).backgroundColor,
    accent: getComputedStyle(document.documentElement).getPropertyValue("--accent").trim(),
    inlineAccent: document.documentElement.style.getPropertyValue("--accent"),
    themed: document.body.hasAttribute("data-themed"),
    bgImage: document.body.hasAttribute("data-bg-image"),
    sidebar: box("[data-testid=sidebar]"),
    topbar: box("[data-testid=topbar]"),
    topbarDrag: q("[data-testid=topbar]")?.getAttribute("data-brindlemar-drag-region") ?? null,
    topbarPaddingLeft: css("[data-testid=topbar]", "padding-left"),
    topbarTitle: q("[data-testid=topbar] .bmd-ttitle")?.textContent ?? null,
    windowButtons: document.querySelectorAll("[data-testid=topbar] button").length,
    nav: [...document.querySelectorAll("[data-testid=nav] [data-screen], [data-testid=tabbar] [data-screen]")].map((b) => b.textContent),
    sidebarHeading: q(".bmd-shead")?.textContent ?? null,
    subscriptionEntries: document.querySelectorAll("[data-testid=sublist] [data-sub]").length,
    tabbar: box("[data-testid=tabbar]"),
    dragStrip: box("[data-testid=drag-strip]"),
    dragStripAttr: q("[data-testid=drag-strip]")?.getAttribute("data-brindlemar-drag-region") ?? null,
    mainPaddingBottom: css("[data-layout=narrow] [data-testid=main]", "padding-bottom"),
    brandIcon: icon ? { loaded: icon.complete && icon.naturalWidth > 0, naturalWidth: icon.naturalWidth, src: icon.getAttribute("src") } : null,
    errors: window.__BRINDLEMAR_ERRORS__ ?? ["fake back end missing"],
    failedCalls: (window.__BRINDLEMAR_CALLS__ || []).filter((c) => !c.ok).map((c) => c.cmd),
  };
}

export const FRAME_PROBE = `return (${frameProbe.toString()})()`;
export const frameProbeFn = frameProbe;

/** The wide frame at 1240 x 820 as both engines must show it. */
export function wideFrameChecks(p, expect) {
  expect(p.clientApp, true, "client-app root");
  expect(p.layout, "wide", "layout");
  expect(p.status, "disconnected", "body data-status");
  expect(p.htmlClasses.includes("pro"), true, "html.pro");
  expect(p.htmlClasses.includes("light"), false, "no html.light");
  expect(p.bodyBg, "rgb(13, 15, 19)", "dark body background");
  expect(p.sidebar?.width, 232, "sidebar width");
  expect(p.sidebar?.y, 44, "sidebar below the top bar");
  expect(p.topbar?.height, 44, "top bar height");
  expect(p.topbar?.y, 0, "top bar at the top");
  expect(p.topbarDrag, "true", "top bar is a drag region");
  expect(p.topbarPaddingLeft, "78px", "room for the macOS window buttons");
  expect(p.topbarTitle, "BRINDLEMAR", "top bar title");
  expect(p.windowButtons, 0, "no window buttons on macOS");
  expect(JSON.stringify(p.nav), JSON.stringify(["Подключение", "Профили", "Настройки"]), "navigation labels");
  expect(p.sidebarHeading, "ПОДПИСКИ", "sidebar heading");
  expect(p.subscriptionEntries, 8, "subscription entries");
  expect(p.tabbar, null, "no tab bar");
  expect(p.brandIcon?.loaded, true, "brand icon loaded");
  expect(p.brandIcon?.naturalWidth, 1024, "brand icon size");
  expect(/^\/assets\/brand-icon-[\w-]+\.png$/.test(p.brandIcon?.src ?? ""), true, "brand icon address");
  expect(JSON.stringify(p.failedCalls), "[]", "no failed back-end calls");
  expect(JSON.stringify(p.errors), "[]", "no script errors");
}
