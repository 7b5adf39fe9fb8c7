import { CreditCard, History, Plus, RefreshCw, Sparkles, Wallet } from "lucide-react";
import { EmptyState, ScreenHeader, ToggleSwitch } from "../components/controls";
import { ModalSheet } from "../components/ModalSheet";
import type { Translate } from "../i18n/strings";
import type { AccountSession } from "../portal/account";
import type { Payment } from "../portal/client";
import { formatMoney } from "../portal/money";
import { activeSubscription, type AppModel } from "../state/app";
import { useStore } from "../state/store";
import { TariffCard, TopUpPanel } from "./AccountParts";

const HISTORY_ROWS = 15;

function paymentDate(createdAt: string | undefined, language: string): string {
  if (!createdAt) return "";
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return "";
  return date.toLocaleDateString(language === "en" ? "en-US" : "ru-RU");
}

function paymentLine(payment: Payment, language: string): string {
  const date = paymentDate(payment.createdAt, language);
  if (!payment.status) return date;
  return date ? `${date} · ${payment.status}` : payment.status;
}

export interface AccountScreenProps {
  app: AppModel;
  session: AccountSession;
  t: Translate;
  language: string;
}

export function AccountScreen({ app, session, t, language }: AccountScreenProps) {
  const account = useStore(session.state);
  const subscriptionUrl = activeSubscription(useStore(app.state))?.url;
  const { client, loading } = account;
  const money = (amount: number | undefined, currency?: string) =>
    formatMoney(amount, currency, client?.preferredCurrency);
  const subtitle = client?.telegramUsername
    ? `@${client.telegramUsername}`
    : (client?.email ?? "");
  const spin = loading ? "animate-spin" : undefined;

  return (
    <div className="mx-auto w-full max-w-2xl px-1 py-2" data-testid="account-screen">
      <ScreenHeader
        title={t("cabinet")}
        subtitle={subtitle}
        action={
          client && (
            <button
              type="button"
              title={t("refresh")}
              aria-label={t("refresh")}
              className="btn-ghost flex h-10 w-10 items-center justify-center"
              onClick={() => void session.refreshCabinetClient()}
            >
              <RefreshCw size={16} className={spin} />
            </button>
          )
        }
      />
      {loading && !client ? (
        <div className="py-16 text-center text-sm text-[var(--text-dim)]" data-testid="account-loading">
          {t("cabLoading")}
        </div>
      ) : client ? (
        <div className="flex max-w-xl flex-col gap-4">
          <div className="card flex items-center gap-4 p-5" data-testid="account-balance">
            <div className="min-w-0 flex-1">
              <div className="text-[11px] font-semibold tracking-wider text-[var(--text-dim)] uppercase">
                {t("cabBalance")}
              </div>
              <div className="mt-1 text-3xl font-extrabold tabular-nums">{money(client.balance)}</div>
            </div>
            <button
              type="button"
              className="btn-primary flex items-center gap-1.5 px-4 py-2.5 text-sm"
              data-testid="account-topup"
              onClick={() => void session.openTopUp()}
            >
              <Plus size={16} />
              {t("cabTopup")}
            </button>
          </div>
          <div className="card flex items-center gap-3 p-4">
            <Sparkles size={18} className="shrink-0 text-[var(--accent)]" />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-semibold">{t("cabAutoRenew")}</div>
              <div className="text-xs text-[var(--text-dim)]">{t("cabAutoRenewHint")}</div>
            </div>
            <ToggleSwitch
              on={client.autoRenewEnabled === true}
              onChange={() => void session.toggleAutoRenew(client.autoRenewEnabled !== true)}
            />
          </div>
          <section className="flex flex-col gap-2">
            <h2 className="flex items-center gap-2 text-sm font-bold">
              <CreditCard size={16} />
              {t("cabTariffs")}
            </h2>
            {account.tariffs.length === 0 ? (
              <div className="text-sm text-[var(--text-dim)]">{t("cabNoTariffs")}</div>
            ) : (
              account.tariffs.map((tariff, i) => (
                <TariffCard
                  key={String(tariff.id ?? i)}
                  tariff={tariff}
                  busy={account.buyingTariff !== null && account.buyingTariff === tariff.id}
                  onBuy={(chosen, optionId) => void session.buyTariff(chosen, optionId)}
                  money={money}
                  daysLabel={t("cabDays")}
                  devicesLabel={t("cabDevices")}
                />
              ))
            )}
          </section>
          {account.payments.length > 0 && (
            <section className="flex flex-col gap-2" data-testid="account-history">
              <h2 className="flex items-center gap-2 text-sm font-bold">
                <History size={16} />
                {t("cabHistory")}
              </h2>
              <div className="card divide-y divide-[var(--card-border)]">
                {account.payments.slice(0, HISTORY_ROWS).map((payment, i) => (
                  <div key={String(payment.id ?? i)} className="flex items-center gap-3 px-4 py-3" data-testid="payment-row">
                    <div className="min-w-0 flex-1">
                      <div className="truncate text-sm font-semibold">
                        {payment.description || payment.tariffName || payment.provider || t("cabTopup")}
                      </div>
                      <div className="text-xs text-[var(--text-dim)]">{paymentLine(payment, language)}</div>
                    </div>
                    <div className="text-sm font-bold tabular-nums">{money(payment.amount ?? 0, payment.currency)}</div>
                  </div>
                ))}
              </div>
            </section>
          )}
        </div>
      ) : (
        <div data-testid="account-empty">
          <EmptyState icon={<Wallet size={26} />} title={t("cabinet")} hint={t("cabNoAccount")} />
          <div className="flex justify-center">
            <button
              type="button"
              className="btn-ghost flex items-center gap-2 px-4 py-2 text-sm"
              onClick={() => {
                const endpoints = session.state.get().endpoints;
                if (endpoints && subscriptionUrl) void session.signInToCabinet(endpoints, subscriptionUrl);
              }}
            >
              <RefreshCw size={16} className={spin} />
              {t("refresh")}
            </button>
          </div>
        </div>
      )}
      <ModalSheet
        open={account.topUpOpen}
        onClose={() => session.closeTopUp()}
        icon={<Wallet size={20} />}
        title={t("cabTopupTitle")}
      >
        <TopUpPanel
          providers={account.providers}
          onPay={(provider, amount) => void session.startTopUp(provider, amount)}
          money={money}
          currency={client?.preferredCurrency || "rub"}
          amountLabel={t("cabAmount")}
          choiceLabel={t("cabChooseProvider")}
          noProvidersLabel={t("cabNoProviders")}
        />
      </ModalSheet>
    </div>
  );
}
