// Browser cases of the account screen against the fake portal: signed in, the top-up sheet and
// the signed-out empty state, each with a screenshot.

const calls = (page, cmd) => page.evaluate((c) => window.__BRINDLEMAR_CALLS__.filter((x) => x.cmd === c).map((x) => x.args), cmd);

export async function accountTests(run, page, origin) {
  const open = async (fixture) => {
    await page.setViewportSize({ width: 1240, height: 820 });
    await page.goto(`${origin}/?platform=macos&fixture=${fixture}&seed=1`);
    await page.waitForSelector("[data-testid=client-app]");
    await page.click("[data-testid=nav] [data-screen=cabinet]");
  };

  await run.test("account signed in: balance, plans and history", async (expect) => {
    await open("account");
    await page.waitForSelector("[data-testid=account-history]");
    const view = await page.evaluate(() => ({
      balance: document.querySelector("[data-testid=account-balance]")?.textContent,
      tariffs: [...document.querySelectorAll("[data-testid=tariff-card]")].map((c) => c.getAttribute("data-tariff")),
      buy: [...document.querySelectorAll("[data-testid=tariff-buy]")].map((b) => b.textContent),
      options: [...document.querySelectorAll("[data-testid=tariff-option]")].map((b) => b.textContent),
      rows: document.querySelectorAll("[data-testid=payment-row]").length,
      subtitle: document.querySelector("[data-testid=account-screen] h1 + p")?.textContent,
      switchOn: document.querySelector("[data-testid=account-screen] [role=switch]")?.getAttribute("aria-checked"),
      storage: JSON.stringify({ ...localStorage }),
    }));
    expect(view.balance?.includes("1250 ₽"), true, "balance in roubles");
    expect(JSON.stringify(view.tariffs), JSON.stringify(["1", "2"]), "hidden plan dropped");
    expect(JSON.stringify(view.buy), JSON.stringify(["199 ₽", "399 ₽"]), "main prices");
    expect(JSON.stringify(view.options), JSON.stringify(["90 дн. · 1090 ₽", "365 дн. · 3990 ₽"]), "further options");
    expect(view.rows, 3, "history rows");
    expect(view.subtitle, "@ocean_user", "subtitle");
    expect(view.switchOn, "true", "auto-renew switch");
    expect(view.storage.includes("fixture-token"), false, "token not in local storage");
    const signIn = (await calls(page, "cabinet_request")).find((a) => a.url.endsWith("/auth/by-subscription"));
    expect(signIn?.url, "https://cabinet.example.test/api/client/auth/by-subscription", "sign-in address from the origin");
    expect(signIn?.body, JSON.stringify({ subscriptionUrl: "https://sub.example/s/acc" }), "sign-in body");
    await page.screenshot({ path: run.artifact("account-signed-in.png") });
  });

  await run.test("top-up sheet: digits only, providers by flag, page opened in the browser", async (expect) => {
    await page.click("[data-testid=account-topup]");
    await page.waitForSelector("[data-testid=topup-panel]");
    await page.fill("#bm-topup-amount", "");
    await page.type("#bm-topup-amount", "7a5b0");
    const view = await page.evaluate(() => ({
      amount: /** @type {HTMLInputElement | null} */ (document.querySelector("#bm-topup-amount"))?.value,
      providers: [...document.querySelectorAll("[data-provider]")].map((b) => b.getAttribute("data-provider")),
    }));
    expect(view.amount, "750", "letters removed");
    expect(JSON.stringify(view.providers), JSON.stringify(["yookassa", "cryptopay"]), "only boolean flags, in table order");
    await page.click("[data-testid=topup-panel] [data-preset='500']");
    const preset = await page.evaluate(() => ({
      amount: /** @type {HTMLInputElement | null} */ (document.querySelector("#bm-topup-amount"))?.value,
      marked: [...document.querySelectorAll("[data-preset][aria-pressed=true]")].map((b) => b.getAttribute("data-preset")),
    }));
    expect(preset.amount, "500", "a preset fills the field");
    expect(JSON.stringify(preset.marked), JSON.stringify(["500"]), "the matching preset is marked");
    // The sheet's blurred layer repaints a frame late; let two frames pass before the picture.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: run.artifact("account-topup.png") });
    await page.click("[data-provider=yookassa]");
    await page.waitForSelector("[data-testid=topup-panel]", { state: "detached" });
    const pay = (await calls(page, "cabinet_request")).find((a) => a.url.endsWith("/yookassa/create-payment"));
    expect(pay?.body, JSON.stringify({ amount: 500, currency: "rub" }), "top-up body");
    expect(pay?.token, "fixture-token", "top-up carries the token");
    const opened = await calls(page, "plugin:opener|open_url");
    expect(JSON.stringify(opened), JSON.stringify([{ url: "https://pay.example.test/checkout/77" }]), "payment page through the opener");
  });

  await run.test("account signed out: the empty state", async (expect) => {
    await open("accountEmpty");
    await page.waitForSelector("[data-testid=account-empty]");
    const text = await page.evaluate(() => document.querySelector("[data-testid=account-empty]")?.textContent ?? "");
    expect(text.includes("Кабинет доступен для подписок этого провайдера"), true, "hint shown");
    await page.screenshot({ path: run.artifact("account-empty.png") });
  });
}
