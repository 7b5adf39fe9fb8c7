// Every fixed text of the interface in both languages; no placeholders, no markup.

export type Language = "ru" | "en";

const ENTRIES = {
  dashboard: ["Подключение", "Connection"],
  subscriptions: ["Подписки", "Subscriptions"],
  profiles: ["Профили", "Profiles"],
  cabinet: ["Кабинет", "Account"],
  settings: ["Настройки", "Settings"],
  addSub: ["Добавить подписку", "Add subscription"],
  days: ["дн.", "d"],
  importTitle: ["Новая подписка", "New subscription"],
  importSub: ["Вставьте ссылку от провайдера", "Paste your provider's link"],
  announcementTitle: ["Объявление", "Announcement"],
  gotIt: ["Понятно", "Got it"],
  updateAvailable: ["Доступно обновление", "Update available"],
  updateNow: ["Обновить", "Update"],
  updateInstalling: ["Установка, перезапуск…", "Installing, restarting…"],
  statusProtected: ["ПОДКЛЮЧЕНО", "CONNECTED"],
  statusUnprotected: ["НЕ ПОДКЛЮЧЕНО", "NOT CONNECTED"],
  statusConnecting: ["ПОДКЛЮЧАЕМСЯ", "CONNECTING"],
  statusError: ["ОШИБКА", "ERROR"],
  tapConnect: ["Нажмите, чтобы подключиться", "Tap to connect"],
  tapDisconnect: ["Нажмите, чтобы отключиться", "Tap to disconnect"],
  connectingHint: ["Подключаемся… нажмите, чтобы отменить", "Connecting… tap to cancel"],
  errorHint: ["Не удалось подключиться. Попробуйте снова.", "Couldn't connect. Try again."],
  connect: ["Подключить", "Connect"],
  disconnect: ["Отключить", "Disconnect"],
  cancel: ["Отмена", "Cancel"],
  autoBest: ["Авто · быстрейший", "Auto · fastest"],
  ksBannerTitle: ["Kill-switch активен", "Kill-switch active"],
  ksBannerText: ["Соединение потеряно — весь трафик заблокирован. Подключитесь заново.", "Connection lost — all traffic is blocked. Reconnect to restore."],
  ksReconnect: ["Переподключиться", "Reconnect"],
  connectFirst: ["Сначала добавьте подписку", "Add a subscription first"],
  welcomeTitle: ["Добро пожаловать", "Welcome"],
  welcomeSub: ["Вставьте ссылку подписки от вашего VPN-провайдера — и всё готово.", "Paste your VPN provider's subscription link — that's all it takes."],
  step1: ["Вставьте ссылку подписки", "Paste subscription link"],
  step2: ["Выберите сервер", "Pick a server"],
  step3: ["Нажмите на щит", "Tap the shield"],
  subUrlPlaceholder: ["Вставьте ссылку подписки…", "Paste subscription link…"],
  pasteFromClipboard: ["Вставить из буфера", "Paste from clipboard"],
  getStarted: ["Продолжить", "Continue"],
  clipboardEmpty: ["Буфер обмена пуст", "Clipboard is empty"],
  active: ["Активна", "Active"],
  refresh: ["Обновить", "Refresh"],
  sortPing: ["По пингу", "By ping"],
  website: ["Сайт", "Website"],
  bot: ["Бот", "Bot"],
  subscription: ["Подписка", "Subscription"],
  rename: ["Переименовать", "Rename"],
  copy: ["Копировать", "Copy"],
  delete: ["Удалить", "Delete"],
  copied: ["Ссылка скопирована", "Link copied"],
  profileName: ["Название профиля…", "Profile name…"],
  save: ["Сохранить", "Save"],
  confirmDelete: ["Удалить подписку?", "Delete subscription?"],
  deleteWarning: ["Это действие нельзя отменить. Серверы этой подписки исчезнут.", "This can't be undone. This subscription's servers will disappear."],
  yesDelete: ["Удалить", "Delete"],
  servers: ["Серверы", "Servers"],
  searchLoc: ["Поиск локации…", "Search location…"],
  fastest: ["Быстрейший", "Fastest"],
  tunnelModeTitle: ["Режим туннеля", "Tunnel mode"],
  modeProxy: ["Прокси", "Proxy"],
  modeTun: ["TUN (полный VPN)", "TUN (full VPN)"],
  modeProxyHint: ["Через VPN идут только приложения, уважающие системный прокси (браузеры и т.п.). Прав администратора не требует.", "Only apps that respect the system proxy (browsers etc.) go through the VPN. No admin rights needed."],
  modeTunHint: ["Системный VPN — через тоннель идут ВСЕ приложения, и можно выбрать какие именно. При подключении спросит пароль администратора (macOS/Windows). Ловит и игры/приложения, игнорирующие прокси.", "System-wide VPN — ALL apps go through the tunnel, and you can pick which ones. Asks for an admin password on connect (macOS/Windows). Also catches games/apps that ignore proxies."],
  modeTunHintLinux: ["Системный VPN — через тоннель идут ВСЕ приложения, и можно выбрать какие именно. При подключении спросит пароль администратора через polkit (нужны пакет pkexec и агент polkit рабочего стола). Ловит и игры/приложения, игнорирующие прокси.", "System-wide VPN — ALL apps go through the tunnel, and you can pick which ones. Asks for an admin password on connect through polkit (needs the pkexec package and your desktop's polkit agent). Also catches games/apps that ignore proxies."],
  splitModeLabel: ["Что пускать через VPN", "What goes through the VPN"],
  splitAllExcept: ["Все, кроме выбранных", "All except selected"],
  splitOnly: ["Только выбранные", "Only selected"],
  splitExceptHint: ["Весь трафик через VPN, кроме отмеченных приложений — они идут напрямую.", "All traffic via VPN, except the checked apps — those go direct."],
  splitOnlyHint: ["Через VPN идут только отмеченные приложения, остальное — напрямую.", "Only the checked apps go through the VPN, everything else direct."],
  appsLabel: ["Приложения", "Apps"],
  clearAll: ["Сбросить", "Clear"],
  searchApp: ["Поиск приложения…", "Search app…"],
  appsLoading: ["Загрузка списка приложений…", "Loading app list…"],
  catConnection: ["Подключение", "Connection"],
  killSwitchLabel: ["Kill-switch", "Kill-switch"],
  killSwitchHint: ["Блокировать весь трафик, если VPN разорвётся — ничего не утечёт мимо туннеля.", "Block all traffic if the VPN drops — nothing leaks outside the tunnel."],
  autoReconnectLabel: ["Автопереподключение", "Auto-reconnect"],
  autoReconnectHint: ["Автоматически восстанавливать соединение, если сервер отвалился.", "Automatically restore the connection if the server drops."],
  connectOnLaunch: ["Подключаться при запуске", "Connect on launch"],
  autostartLabel: ["Запуск при старте ОС", "Launch at system startup"],
  autostartHint: ["Открывать приложение автоматически при входе в систему", "Open the app automatically when you sign in"],
  routingTitle: ["Маршрутизация", "Routing"],
  allowLan: ["Разрешить LAN", "Allow LAN"],
  ipPrefLabel: ["Предпочитаемый IP", "Preferred IP"],
  routeDomainStrategy: ["Стратегия доменов", "Domain strategy"],
  catAntiDpi: ["Анти-DPI", "Anti-DPI"],
  fragmentLabel: ["Фрагментирование TLS", "TLS fragmentation"],
  fragmentHint: ["Режет TLS-пакеты на части — обходит DPI-блокировки провайдера", "Splits TLS packets — bypasses ISP DPI blocking"],
  muxLabel: ["Mux (мультиплексирование)", "Mux (multiplexing)"],
  pingTypeLabel: ["Тип пинга", "Ping type"],
  pingTypeHint: ["Как мерить пинг серверов. TCP — коннект к порту ноды; GET/HEAD — HTTP-запрос до эндпоинта. Всегда бьёт в реальный адрес:порт ноды. QUIC-ноды (hysteria2/korvantide) пингуются QUIC-пробой.", "How to measure server ping. TCP — connect to the node's port; GET/HEAD — HTTP request to the endpoint. Always hits the node's real address:port. QUIC nodes (hysteria2/korvantide) are pinged with a QUIC probe."],
  autoUpdateLabel: ["Авто-обновление", "Auto-update"],
  autoUpdateEvery: ["Интервал от провайдера", "Interval from provider"],
  autoUpdateHours: ["ч", "h"],
  hwidSend: ["Отправлять HWID", "Send HWID"],
  catAbout: ["О прил.", "About"],
  theme: ["Тема", "Theme"],
  dark: ["Тёмная", "Dark"],
  light: ["Светлая", "Light"],
  language: ["Язык", "Language"],
  russian: ["Русский", "Russian"],
  english: ["English", "English"],
  resetBtn: ["Сбросить настройки", "Reset settings"],
  resetDone: ["Настройки сброшены", "Settings reset"],
  cabBalance: ["Баланс", "Balance"],
  cabTopup: ["Пополнить", "Top up"],
  cabTariffs: ["Тарифы", "Plans"],
  cabAutoRenew: ["Автопродление", "Auto-renew"],
  cabAutoRenewHint: ["Автоматически продлевать тариф с баланса", "Renew the plan automatically from balance"],
  cabHistory: ["История платежей", "Payment history"],
  cabNoAccount: ["Кабинет доступен для подписок этого провайдера. Добавьте свою ссылку-подписку — баланс и тарифы подтянутся сами.", "The account is available for this provider's subscriptions. Add your subscription link — balance and plans load automatically."],
  cabLoading: ["Загружаем кабинет…", "Loading account…"],
  cabDays: ["дн.", "days"],
  cabDevices: ["устр.", "dev."],
  cabNoTariffs: ["Нет доступных тарифов", "No plans available"],
  cabTopupTitle: ["Пополнить баланс", "Top up balance"],
  cabAmount: ["Сумма", "Amount"],
  cabChooseProvider: ["Способ оплаты", "Payment method"],
  cabNoProviders: ["Способы оплаты не настроены", "No payment methods configured"],
  cabBought: ["Готово! Тариф активирован.", "Done! Plan activated."],
  cabInsufficient: ["Недостаточно средств. Пополните баланс.", "Not enough funds. Top up your balance."],
  cabTopupOpened: ["Страница оплаты открыта в браузере", "Payment page opened in browser"],
  cabPayErr: ["Не удалось создать платёж", "Failed to create payment"],
  updateFailed: ["Не удалось обновить", "Update failed"],
} as const satisfies Record<string, readonly [string, string]>;

export type StringKey = keyof typeof ENTRIES;
export type StringTable = Record<StringKey, string>;

function column(index: 0 | 1): StringTable {
  const table = {} as StringTable;
  for (const key of Object.keys(ENTRIES) as StringKey[]) table[key] = ENTRIES[key][index];
  return table;
}

/** The table, one entry per language with the same keys. */
export const STRINGS: Record<Language, StringTable> = { ru: column(0), en: column(1) };

/** A stored language other than "en" reads as the default Russian. */
export function languageOf(value: string): Language {
  return value === "en" ? "en" : "ru";
}

export type Translate = (key: StringKey) => string;

/** The lookup for one language; rebuilt by the root on every render so a switch shows at once. */
export function makeTranslate(language: string): Translate {
  const table = STRINGS[languageOf(language)];
  return (key) => table[key];
}

/** Texts the screens choose inline by language (Russian, then English). */
const INLINE = {
  support: ["Поддержка", "Support"],
  version: ["Версия", "Version"],
  ofInfinity: ["из ∞", "of ∞"],
  until: ["до", "until"],
  autostartFailed: ["Не удалось изменить автозапуск", "Couldn't change autostart"],
  screenFailed: ["Не удалось показать этот экран", "Couldn't show this screen"],
  subscriptionsUnsaved: [
    "Не удалось сохранить подписки в store/subscriptions.json (папка данных программы). Они сохранены локально, запись повторится автоматически.",
    "Couldn't save subscriptions to store/subscriptions.json (the app's data folder). They are kept locally; saving will be retried automatically.",
  ],
  minimize: ["Свернуть", "Minimize"],
  maximize: ["Развернуть", "Maximize"],
  close: ["Закрыть", "Close"],
} as const satisfies Record<string, readonly [string, string]>;

export type InlineKey = keyof typeof INLINE;

export function inlineText(language: string, key: InlineKey): string {
  return INLINE[key][languageOf(language) === "ru" ? 0 : 1];
}

/** Texts that are the same in both languages. */
export const PRODUCT_NAME = "BRINDLEMAR";
export const STORY_MORE = "Подробнее";
export const SOUND_ON_LABEL = "Включить звук";
export const SOUND_OFF_LABEL = "Выключить звук";

/** Dates in the locale's default digit form. */
export function formatDate(language: string, date: Date): string {
  return date.toLocaleDateString(languageOf(language) === "ru" ? "ru-RU" : "en-US");
}
