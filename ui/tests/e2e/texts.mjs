// Browser cases of the screens' words: each screen, sheet and toast in Russian and in English, read
// as the user sees them (visible text, placeholders, tooltips and accessible names), against the
// texts the interface must show. A wrong or missing text fails under its key's name.
//
// Uses only goto, click and evaluate of the page, so the same cases run in Chromium through
// Playwright and in WebKitGTK through the WebDriver page of webkit-page.mjs.

// The wanted texts the page does not show now. A text counts as shown when it is the text of a
// visible element (its own text nodes or its whole text), or its placeholder, tooltip or
// accessible name. Self-contained: it runs in the page.
function missingTexts(wanted) {
  const shown = new Set();
  const add = (value) => {
    const text = (value ?? "").replace(/\s+/g, " ").trim();
    if (text) shown.add(text);
  };
  for (const el of document.body.querySelectorAll("*")) {
    if (el.closest("[data-warmup]") || el.getClientRects().length === 0) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || Number(style.opacity) === 0) continue;
    add([...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(""));
    add(el.textContent);
    for (const name of ["placeholder", "title", "aria-label"]) add(el.getAttribute(name));
  }
  return wanted.filter((text) => !shown.has(text));
}

const q = (selector) => `[data-testid=${selector}]`;

// Each view: the fixture it opens (or, with `continues`, the state the view before it left), the
// clicks that reach it (each waits for its element first), and the texts it shows as
// [key, Russian, English]. Upper-cased section labels are listed as shown.
const VIEWS = [
  {
    name: "welcome screen",
    fixture: "welcome",
    texts: [
      ["welcomeTitle", "Добро пожаловать", "Welcome"],
      ["welcomeSub", "Вставьте ссылку подписки от вашего VPN-провайдера — и всё готово.", "Paste your VPN provider's subscription link — that's all it takes."],
      ["step1", "Вставьте ссылку подписки", "Paste subscription link"],
      ["step2", "Выберите сервер", "Pick a server"],
      ["step3", "Нажмите на щит", "Tap the shield"],
      ["subUrlPlaceholder", "Вставьте ссылку подписки…", "Paste subscription link…"],
      ["pasteFromClipboard", "Вставить из буфера", "Paste from clipboard"],
      ["getStarted", "Продолжить", "Continue"],
      ["dark", "Тёмная", "Dark"],
      ["language toggle", "RU", "EN"],
    ],
  },
  {
    name: "welcome screen, empty clipboard",
    fixture: "emptyClipboard",
    clicks: [q("paste-button")],
    texts: [["clipboardEmpty", "Буфер обмена пуст", "Clipboard is empty"]],
  },
  {
    name: "dashboard",
    fixture: "screens",
    texts: [
      ["dashboard", "Подключение", "Connection"],
      ["profiles", "Профили", "Profiles"],
      ["settings", "Настройки", "Settings"],
      ["subscriptions (sidebar heading)", "ПОДПИСКИ", "SUBSCRIPTIONS"],
      ["addSub", "+ Добавить подписку", "+ Add subscription"],
      ["statusUnprotected", "НЕ ПОДКЛЮЧЕНО", "NOT CONNECTED"],
      ["tapConnect", "Нажмите, чтобы подключиться", "Tap to connect"],
      ["servers", "СЕРВЕРЫ", "SERVERS"],
      ["searchLoc", "Поиск локации…", "Search location…"],
      ["autoBest (list)", "Авто", "Auto"],
      ["fastest", "Быстрейший", "Fastest"],
      ["active", "Активна", "Active"],
      ["refresh", "Обновить", "Refresh"],
      ["sortPing", "По пингу", "By ping"],
      ["website", "Сайт", "Website"],
      ["bot", "Бот", "Bot"],
      ["subscription", "Подписка", "Subscription"],
      ["support link", "Поддержка", "Support"],
    ],
  },
  {
    name: "dashboard, connected",
    fixture: "screens",
    continues: true,
    clicks: [q("orb")],
    texts: [["statusProtected", "ПОДКЛЮЧЕНО", "CONNECTED"]],
  },
  {
    name: "announcement",
    fixture: "keyboard",
    texts: [
      ["announcementTitle", "Объявление", "Announcement"],
      ["gotIt", "Понятно", "Got it"],
    ],
  },
  {
    name: "new-subscription sheet",
    fixture: "screens",
    clicks: [`${q("sidebar")} .bmd-addb`],
    texts: [
      ["importTitle", "Новая подписка", "New subscription"],
      ["importSub", "Вставьте ссылку от провайдера", "Paste your provider's link"],
      ["subUrlPlaceholder", "Вставьте ссылку подписки…", "Paste subscription link…"],
    ],
  },
  {
    name: "subscriptions screen",
    fixture: "screens",
    clicks: ["[data-screen=subscriptions]"],
    texts: [
      ["rename", "Переименовать", "Rename"],
      ["copy", "Копировать", "Copy"],
      ["delete", "Удалить", "Delete"],
      ["refresh", "Обновить", "Refresh"],
    ],
  },
  {
    name: "link copied",
    fixture: "screens",
    continues: true,
    clicks: ["[data-action=copy]"],
    texts: [["copied", "Ссылка скопирована", "Link copied"]],
  },
  {
    name: "rename sheet",
    fixture: "screens",
    continues: true,
    clicks: ["[data-action=rename]"],
    texts: [
      ["rename", "Переименовать", "Rename"],
      ["profileName", "Название профиля…", "Profile name…"],
      ["save", "Сохранить", "Save"],
      ["cancel", "Отмена", "Cancel"],
    ],
  },
  {
    name: "delete sheet",
    fixture: "screens",
    continues: true,
    clicks: [q("rename-cancel"), "[data-action=delete]"],
    texts: [
      ["confirmDelete", "Удалить подписку?", "Delete subscription?"],
      ["deleteWarning", "Это действие нельзя отменить. Серверы этой подписки исчезнут.", "This can't be undone. This subscription's servers will disappear."],
      ["yesDelete", "Удалить", "Delete"],
      ["cancel", "Отмена", "Cancel"],
    ],
  },
  {
    name: "settings screen in proxy mode",
    fixture: "settings",
    clicks: ["[data-screen=settings]"],
    texts: [
      ["settings", "Настройки", "Settings"],
      ["tunnelModeTitle", "РЕЖИМ ТУННЕЛЯ", "TUNNEL MODE"],
      ["modeProxy", "Прокси", "Proxy"],
      ["modeTun", "TUN (полный VPN)", "TUN (full VPN)"],
      ["modeProxyHint", "Через VPN идут только приложения, уважающие системный прокси (браузеры и т.п.). Прав администратора не требует.", "Only apps that respect the system proxy (browsers etc.) go through the VPN. No admin rights needed."],
      ["catConnection", "ПОДКЛЮЧЕНИЕ", "CONNECTION"],
      ["killSwitchLabel", "Kill-switch", "Kill-switch"],
      ["killSwitchHint", "Блокировать весь трафик, если VPN разорвётся — ничего не утечёт мимо туннеля.", "Block all traffic if the VPN drops — nothing leaks outside the tunnel."],
      ["autoReconnectLabel", "Автопереподключение", "Auto-reconnect"],
      ["autoReconnectHint", "Автоматически восстанавливать соединение, если сервер отвалился.", "Automatically restore the connection if the server drops."],
      ["connectOnLaunch", "Подключаться при запуске", "Connect on launch"],
      ["autostartLabel", "Запуск при старте ОС", "Launch at system startup"],
      ["autostartHint", "Открывать приложение автоматически при входе в систему", "Open the app automatically when you sign in"],
      ["routingTitle", "МАРШРУТИЗАЦИЯ", "ROUTING"],
      ["allowLan", "Разрешить LAN", "Allow LAN"],
      ["ipPrefLabel", "Предпочитаемый IP", "Preferred IP"],
      ["routeDomainStrategy", "Стратегия доменов", "Domain strategy"],
      ["catAntiDpi", "АНТИ-DPI", "ANTI-DPI"],
      ["fragmentLabel", "Фрагментирование TLS", "TLS fragmentation"],
      ["fragmentHint", "Режет TLS-пакеты на части — обходит DPI-блокировки провайдера", "Splits TLS packets — bypasses ISP DPI blocking"],
      ["muxLabel", "Mux (мультиплексирование)", "Mux (multiplexing)"],
      ["pingTypeLabel", "Тип пинга", "Ping type"],
      [
        "pingTypeHint",
        "Как мерить пинг серверов. TCP — коннект к порту ноды; GET/HEAD — HTTP-запрос до эндпоинта. Всегда бьёт в реальный адрес:порт ноды. QUIC-ноды (hysteria2/korvantide) пингуются QUIC-пробой.",
        "How to measure server ping. TCP — connect to the node's port; GET/HEAD — HTTP request to the endpoint. Always hits the node's real address:port. QUIC nodes (hysteria2/korvantide) are pinged with a QUIC probe.",
      ],
      ["subscription", "ПОДПИСКА", "SUBSCRIPTION"],
      ["autoUpdateLabel", "Авто-обновление", "Auto-update"],
      ["autoUpdateEvery, autoUpdateHours", "Интервал от провайдера: 12 ч", "Interval from provider: 12 h"],
      ["hwidSend", "Отправлять HWID", "Send HWID"],
      ["catAbout", "О ПРИЛ.", "ABOUT"],
      ["theme", "Тема", "Theme"],
      ["dark", "Тёмная", "Dark"],
      ["light", "Светлая", "Light"],
      ["language", "Язык", "Language"],
      ["russian, english", "Русский", "English"],
      ["version row", "Версия", "Version"],
      ["resetBtn", "Сбросить настройки", "Reset settings"],
    ],
  },
  {
    name: "settings screen in TUN mode, all except the chosen apps",
    fixture: "settings",
    continues: true,
    clicks: [`${q("settings")} [role=radio]:nth-child(2)`],
    texts: [
      ["modeTunHint", "Системный VPN — через тоннель идут ВСЕ приложения, и можно выбрать какие именно. При подключении спросит пароль администратора (macOS/Windows). Ловит и игры/приложения, игнорирующие прокси.", "System-wide VPN — ALL apps go through the tunnel, and you can pick which ones. Asks for an admin password on connect (macOS/Windows). Also catches games/apps that ignore proxies."],
      ["splitModeLabel", "Что пускать через VPN", "What goes through the VPN"],
      ["splitAllExcept", "Все, кроме выбранных", "All except selected"],
      ["splitOnly", "Только выбранные", "Only selected"],
      ["splitExceptHint", "Весь трафик через VPN, кроме отмеченных приложений — они идут напрямую.", "All traffic via VPN, except the checked apps — those go direct."],
      ["searchApp", "Поиск приложения…", "Search app…"],
    ],
  },
  {
    name: "settings screen in TUN mode, only the chosen apps",
    fixture: "settings",
    continues: true,
    clicks: [`${q("split")} [role=radio]:nth-child(2)`],
    texts: [["splitOnlyHint", "Через VPN идут только отмеченные приложения, остальное — напрямую.", "Only the checked apps go through the VPN, everything else direct."]],
  },
  {
    name: "settings reset",
    fixture: "settings",
    continues: true,
    clicks: ["[data-row=reset]"],
    texts: [["resetDone", "Настройки сброшены", "Settings reset"]],
  },
  {
    name: "account screen",
    fixture: "account",
    clicks: ["[data-testid=nav] [data-screen=cabinet]"],
    texts: [
      ["cabinet", "Кабинет", "Account"],
      ["cabBalance", "Баланс", "Balance"],
      ["cabTopup", "Пополнить", "Top up"],
      ["cabTariffs", "Тарифы", "Plans"],
      ["cabAutoRenew", "Автопродление", "Auto-renew"],
      ["cabAutoRenewHint", "Автоматически продлевать тариф с баланса", "Renew the plan automatically from balance"],
      ["cabHistory", "История платежей", "Payment history"],
    ],
  },
  {
    name: "top-up sheet",
    fixture: "account",
    continues: true,
    clicks: [q("account-topup")],
    texts: [
      ["cabTopupTitle", "Пополнить баланс", "Top up balance"],
      ["cabAmount", "Сумма", "Amount"],
      ["cabChooseProvider", "Способ оплаты", "Payment method"],
    ],
  },
  {
    name: "top-up refused by the portal",
    fixture: "account",
    continues: true,
    clicks: ["[data-provider=cryptopay]"],
    texts: [["cabPayErr", "Не удалось создать платёж", "Failed to create payment"]],
  },
  {
    name: "account screen without an account",
    fixture: "accountEmpty",
    clicks: ["[data-testid=nav] [data-screen=cabinet]"],
    texts: [
      [
        "cabNoAccount",
        "Кабинет доступен для подписок этого провайдера. Добавьте свою ссылку-подписку — баланс и тарифы подтянутся сами.",
        "The account is available for this provider's subscriptions. Add your subscription link — balance and plans load automatically.",
      ],
    ],
  },
];

/**
 * Runs the page function `fn` of `arg` until `done` holds for its answer (at most `ms`); answers
 * the last answer.
 * @param {any} page
 * @param {(arg: any) => any} fn
 * @param {any} [arg]
 * @param {(answer: any) => boolean} [done]
 */
async function until(page, fn, arg, done = Boolean, ms = 10_000) {
  let answer = await page.evaluate(fn, arg);
  for (const end = Date.now() + ms; !done(answer) && Date.now() < end; ) {
    await new Promise((r) => setTimeout(r, 100));
    answer = await page.evaluate(fn, arg);
  }
  return answer;
}

export async function textTests(run, page, origin) {
  for (const language of ["ru", "en"]) {
    for (const view of VIEWS) {
      await run.test(`texts: ${view.name}, ${language}`, async (expect) => {
        if (!view.continues) {
          await page.goto(`${origin}/?platform=macos&fixture=${view.fixture}&seed=1&language=${language}`);
          expect(await until(page, () => document.querySelector("[data-testid=client-app]") !== null), true, "the interface started");
        }
        for (const selector of view.clicks ?? []) {
          const found = await until(page, (s) => document.querySelector(s) !== null, selector);
          expect(found, true, `${selector} is on screen`);
          if (!found) return;
          await page.click(selector);
        }
        const wanted = view.texts.map(([, ru, en]) => (language === "ru" ? ru : en));
        // Screens load their code when first shown and toasts come after a call: wait until
        // every text is there, then name the ones that never came.
        const missing = new Set(await until(page, missingTexts, wanted, (m) => m.length === 0));
        for (const [key, ru, en] of view.texts) {
          const text = language === "ru" ? ru : en;
          expect(!missing.has(text), true, `${key} shows ${JSON.stringify(text)}`);
        }
      });
    }
  }
}
