import type { ReactNode } from "react";
import { SegmentedControl } from "../components/controls";
import { inlineText, makeTranslate, PRODUCT_NAME } from "../i18n/strings";
import { cn } from "../lib/cn";
import { presentation } from "../lib/platform";
import type { Settings } from "../settings/settings";
import { setAutostart } from "../device/startAtLogin";
import { activeSubscription, patch, resetSettings, toggleLanguage, type AppModel } from "../state/app";
import { useStore } from "../state/store";
import { resolveProviderTheme } from "../theme/theme";
import { SettingsAppPicker } from "./SettingsAppPicker";
import { CompactSwitch, SettingsPanel, SettingsRow, SettingsSection } from "./SettingsControls";
import { autoUpdateHint, hwidPreview, modeHint, toggleApp } from "./settingsView";

type SwitchKey = { [K in keyof Settings]: Settings[K] extends boolean ? K : never }[keyof Settings];

/** The user's settings in six sections; every control acts at once, nothing asks to save. */
export function SettingsScreen({ app }: { app: AppModel }) {
  const settings = useStore(app.settings);
  const state = useStore(app.state);
  const t = makeTranslate(settings.language);
  const look = presentation(state.platform, state.narrow);
  const active = activeSubscription(state);
  const providerThemed = resolveProviderTheme(active?.theme) !== undefined;
  const tun = settings.tunnel_mode === "tun";
  const update = (changes: Partial<Settings>) => app.settings.update(changes);

  const toggle = (key: SwitchKey, label: string, hint?: ReactNode, mono = false) => (
    <SettingsRow label={label} hint={hint} row={key} mono={mono}>
      <CompactSwitch on={settings[key]} label={label} setting={key} onChange={(on) => update({ [key]: on })} />
    </SettingsRow>
  );

  return (
    <div className="mx-auto flex w-full max-w-[720px] flex-col gap-[14px] py-5" data-testid="settings">
      <h1 className="bm-stitle">{t("settings")}</h1>

      {!look.mobile && (
        <SettingsSection label={t("tunnelModeTitle")} section="tunnel">
          <SettingsPanel>
            <div className="px-4 py-3">
              <SegmentedControl
                options={[
                  { value: "proxy", label: t("modeProxy") },
                  { value: "tun", label: t("modeTun") },
                ]}
                value={settings.tunnel_mode}
                onChange={(tunnel_mode) => update({ tunnel_mode })}
              />
              <p className="bm-sub2 mt-2" data-testid="mode-hint">
                {t(modeHint(tun, state.platform))}
              </p>
            </div>
            {tun && state.platform !== "ios" && (
              <div className="px-4 py-3" data-testid="split">
                <div className="mb-2 text-[13.5px] font-semibold">{t("splitModeLabel")}</div>
                <SegmentedControl
                  options={[
                    { value: "except", label: t("splitAllExcept") },
                    { value: "only", label: t("splitOnly") },
                  ]}
                  value={settings.tun_only_selected ? "only" : "except"}
                  onChange={(choice) => update({ tun_only_selected: choice === "only" })}
                />
                <p className="bm-sub2 mt-2 mb-3">
                  {t(settings.tun_only_selected ? "splitOnlyHint" : "splitExceptHint")}
                </p>
                <SettingsAppPicker
                  t={t}
                  apps={state.installedApps}
                  chosen={settings.tun_apps}
                  search={state.appSearch}
                  onSearch={(appSearch) => patch(app, { appSearch })}
                  onToggle={(exec) => update({ tun_apps: toggleApp(settings.tun_apps, exec) })}
                  onClear={() => update({ tun_apps: [] })}
                />
              </div>
            )}
          </SettingsPanel>
        </SettingsSection>
      )}

      <SettingsSection label={t("catConnection")} section="connection">
        <SettingsPanel>
          {toggle("kill_switch", t("killSwitchLabel"), t("killSwitchHint"))}
          {toggle("auto_reconnect", t("autoReconnectLabel"), t("autoReconnectHint"))}
          {toggle("connect_on_launch", t("connectOnLaunch"))}
          {!look.mobile && (
            <SettingsRow label={t("autostartLabel")} hint={t("autostartHint")} row="autostart">
              <CompactSwitch
                on={state.autostart}
                label={t("autostartLabel")}
                setting="autostart"
                onChange={(on) => void setAutostart(app, on)}
              />
            </SettingsRow>
          )}
        </SettingsPanel>
      </SettingsSection>

      <SettingsSection label={t("routingTitle")} section="routing">
        <SettingsPanel>
          {toggle("allow_lan", t("allowLan"))}
          <SettingsRow
            label={t("ipPrefLabel")}
            row="ip_pref"
            below={
              <SegmentedControl
                options={[
                  { value: "auto", label: "Auto" },
                  { value: "ipv4", label: "IPv4" },
                  { value: "ipv6", label: "IPv6" },
                ]}
                value={settings.ip_pref}
                onChange={(ip_pref) => update({ ip_pref })}
              />
            }
          />
          <SettingsRow
            label={t("routeDomainStrategy")}
            row="route_domain_strategy"
            below={
              <SegmentedControl
                options={[
                  { value: "AsIs", label: "AsIs" },
                  { value: "IPIfNonMatch", label: "IPIfNonMatch" },
                  { value: "IPOnDemand", label: "IPOnDemand" },
                ]}
                value={settings.route_domain_strategy}
                onChange={(route_domain_strategy) => update({ route_domain_strategy })}
              />
            }
          />
        </SettingsPanel>
      </SettingsSection>

      <SettingsSection label={t("catAntiDpi")} section="antidpi">
        <SettingsPanel>
          {toggle("fragment", t("fragmentLabel"), t("fragmentHint"))}
          {toggle("mux", t("muxLabel"))}
          <SettingsRow
            label={t("pingTypeLabel")}
            hint={t("pingTypeHint")}
            row="ping_type"
            below={
              <SegmentedControl
                options={[
                  { value: "tcp", label: "TCP" },
                  { value: "get", label: "GET" },
                  { value: "head", label: "HEAD" },
                ]}
                value={settings.ping_type}
                onChange={(ping_type) => update({ ping_type })}
              />
            }
          />
        </SettingsPanel>
      </SettingsSection>

      <SettingsSection label={t("subscription")} section="subscription">
        <SettingsPanel>
          {toggle("auto_update", t("autoUpdateLabel"), autoUpdateHint(t, active?.updateInterval))}
          {toggle(
            "send_hwid",
            t("hwidSend"),
            state.deviceHwid ? (
              <span data-testid="hwid">{hwidPreview(state.deviceHwid)}</span>
            ) : undefined,
            true,
          )}
        </SettingsPanel>
      </SettingsSection>

      <SettingsSection label={t("catAbout")} section="about">
        <SettingsPanel>
          {!providerThemed && (
            <SettingsRow label={t("theme")} row="theme">
              <div className="flex gap-1.5">
                {(["dark", "light"] as const).map((theme) => (
                  <button
                    key={theme}
                    type="button"
                    data-theme-choice={theme}
                    aria-pressed={settings.theme === theme}
                    className={cn("bm-seg", settings.theme === theme && "on")}
                    onClick={() => update({ theme })}
                  >
                    {t(theme)}
                  </button>
                ))}
              </div>
            </SettingsRow>
          )}
          <button
            type="button"
            className="bm-srw flex items-center justify-between gap-3"
            data-row="language"
            onClick={() => toggleLanguage(app)}
          >
            <span className="bm-slabel">{t("language")}</span>
            <span className="bm-sval">
              {t(settings.language === "en" ? "english" : "russian")}
              <span className="bm-chev" aria-hidden>
                ›
              </span>
            </span>
          </button>
          <SettingsRow label={inlineText(settings.language, "version")} row="version">
            <span className="bm-sval" data-testid="version">
              {state.appVersion}
            </span>
          </SettingsRow>
        </SettingsPanel>
      </SettingsSection>

      <SettingsPanel>
        <button
          type="button"
          className="bm-srw bm-danger"
          data-row="reset"
          onClick={() => resetSettings(app)}
        >
          {t("resetBtn")}
        </button>
      </SettingsPanel>

      <p className="bm-verline" data-testid="version-line">
        {`${PRODUCT_NAME} ${state.appVersion} · sing-box + xray-core`}
      </p>
    </div>
  );
}
