import { ChevronRight, RefreshCw } from "lucide-react";
import { useState } from "react";
import { cn } from "../lib/cn";
import type { PaymentProvider, Tariff } from "../portal/client";
import { amountDigits, tariffOffer, topUpAmount } from "../portal/offer";

type Money = (amount: number | undefined, currency?: string) => string;

export interface TariffCardProps {
  tariff: Tariff;
  busy: boolean;
  onBuy: (tariff: Tariff, optionId: unknown) => void;
  money: Money;
  daysLabel: string;
  devicesLabel: string;
}

/** One tariff bought from the balance: the main price, and a button for each further option. */
export function TariffCard({ tariff, busy, onBuy, money, daysLabel, devicesLabel }: TariffCardProps) {
  const offer = tariffOffer(tariff);
  const facts = [
    offer.durationDays ? `${offer.durationDays} ${daysLabel}` : null,
    tariff.deviceLimit ? `${tariff.deviceLimit} ${devicesLabel}` : null,
  ].filter((part): part is string => part !== null);
  return (
    <div className="card flex flex-col gap-3 p-4" data-testid="tariff-card" data-tariff={String(tariff.id ?? "")}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="truncate font-bold">{tariff.name}</div>
          {facts.length > 0 && <div className="mt-0.5 text-xs text-[var(--text-dim)]">{facts.join(" · ")}</div>}
          {tariff.description && (
            <div className="mt-1 line-clamp-2 text-sm text-[var(--text-dim)]">{tariff.description}</div>
          )}
        </div>
        <button
          type="button"
          className="btn-primary flex shrink-0 items-center gap-1.5 px-4 py-2 text-sm"
          disabled={busy}
          data-testid="tariff-buy"
          onClick={() => onBuy(tariff, offer.optionId)}
        >
          {busy && <RefreshCw size={14} className="animate-spin" />}
          {money(offer.price, tariff.currency)}
        </button>
      </div>
      {offer.more.length > 0 && (
        <div className="flex flex-wrap gap-2">
          {offer.more.map((option, i) => (
            <button
              key={String(option.id ?? i)}
              type="button"
              className="btn-ghost px-3 py-1.5 text-xs"
              disabled={busy}
              data-testid="tariff-option"
              onClick={() => onBuy(tariff, option.id)}
            >
              {option.durationDays} {daysLabel} · {money(option.price, tariff.currency)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

const PRESETS = [100, 300, 500, 1000];

export interface TopUpPanelProps {
  providers: PaymentProvider[];
  onPay: (provider: PaymentProvider, amount: number) => void;
  money: Money;
  currency: string;
  amountLabel: string;
  choiceLabel: string;
  noProvidersLabel: string;
}

/** The amount and the payment methods of a top-up. */
export function TopUpPanel({ providers, onPay, money, currency, amountLabel, choiceLabel, noProvidersLabel }: TopUpPanelProps) {
  const [amountText, setAmountText] = useState("300");
  if (providers.length === 0) {
    return <div className="py-6 text-center text-sm text-[var(--text-dim)]">{noProvidersLabel}</div>;
  }
  const amount = topUpAmount(amountText);
  return (
    <div className="flex flex-col gap-3" data-testid="topup-panel">
      <label className="text-xs font-semibold text-[var(--text-dim)]" htmlFor="bm-topup-amount">
        {amountLabel}
      </label>
      <input
        id="bm-topup-amount"
        className="rounded-2xl border border-[var(--card-border)] bg-[var(--input-bg)] px-4 py-3 text-lg font-bold outline-none"
        value={amountText}
        inputMode="numeric"
        spellCheck={false}
        onChange={(e) => setAmountText(amountDigits(e.target.value))}
      />
      <div className="flex gap-2">
        {PRESETS.map((value) => (
          <button
            key={value}
            type="button"
            data-preset={value}
            aria-pressed={amountText !== "" && Number(amountText) === value}
            className={cn(
              "flex-1 rounded-xl border px-2 py-2 text-sm font-semibold",
              amountText !== "" && Number(amountText) === value
                ? "border-[var(--accent)] bg-[var(--accent)] text-white"
                : "border-[var(--card-border)] text-[var(--text-dim)]",
            )}
            onClick={() => setAmountText(String(value))}
          >
            {money(value, currency)}
          </button>
        ))}
      </div>
      <div className="mt-2 text-xs font-semibold text-[var(--text-dim)]">{choiceLabel}</div>
      <div className="flex flex-col gap-2">
        {providers.map((provider) => (
          <button
            key={provider.key}
            type="button"
            className="card flex items-center justify-between px-4 py-3 text-left text-sm font-semibold"
            data-provider={provider.key}
            onClick={() => onPay(provider, amount)}
          >
            <span>{provider.label}</span>
            <ChevronRight size={16} className="text-[var(--text-dim)]" />
          </button>
        ))}
      </div>
    </div>
  );
}
