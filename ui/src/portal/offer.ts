// What a tariff card offers: the main price and the further price options.

import type { PriceOption, Tariff } from "./client";

export interface TariffOffer {
  price: number | undefined;
  durationDays: number | undefined;
  /** The option bought by the main button; none buys the tariff itself. */
  optionId: PriceOption["id"] | undefined;
  /** The second and later offered options, each with a button of its own. */
  more: PriceOption[];
}

export function tariffOffer(tariff: Tariff): TariffOffer {
  const options = Array.isArray(tariff.priceOptions) ? tariff.priceOptions.filter((o) => o && o.showInMain !== false) : [];
  const first = options[0];
  return {
    price: first?.price ?? tariff.price,
    durationDays: first?.durationDays ?? tariff.durationDays,
    optionId: first?.id,
    more: options.slice(1),
  };
}

/** The top-up field keeps digits only; the amount paid is a whole number, at least 1. */
export function amountDigits(text: string): string {
  return text.replace(/[^0-9]/g, "");
}

export function topUpAmount(text: string): number {
  return Math.max(1, Math.round(Number(amountDigits(text)) || 0));
}
