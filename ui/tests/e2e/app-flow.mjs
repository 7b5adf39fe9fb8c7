// The user's steps in the real program that the end-to-end runs share.
export const STATUS = "return document.body.dataset.status ?? null";
export const NODE_ROWS = "[data-testid=server-list] [data-node-id]:not([data-node-id=''])";
const rowIdOf = (name) => `return [...document.querySelectorAll(${JSON.stringify(NODE_ROWS)})].find((r) => r.querySelector(".bm-rname")?.textContent === ${JSON.stringify(name)})?.getAttribute("data-node-id") ?? null`;

// Pastes the subscription address on the welcome screen and waits for its `count` server rows.
export async function addSubscription(program, url, count) {
  await program.type("[data-testid=import-field]", url);
  await program.click("[data-testid=import-submit]");
  await program.waitFor('return document.querySelector("[data-testid=dashboard]") ? true : null', "the dashboard");
  await program.waitFor(`return document.querySelectorAll(${JSON.stringify(NODE_ROWS)}).length === ${count} || null`, `${count} server rows`);
}

// Selects the node's row, then connects with the orb; fails with the page's text on an error.
export async function connect(program, node) {
  const id = await program.execute(rowIdOf(node.name));
  if (!id) throw new Error(`no row named ${node.name}`);
  await program.click(`[data-node-id='${id}']`);
  await program.waitFor(`return document.querySelector("[data-node-id='${id}']")?.classList.contains("sel") || null`, `${node.name} selected`);
  await program.click("[data-testid=orb]");
  const outcome = await program
    .waitFor('return document.body.dataset.status === "connected" || (document.body.dataset.status === "error" ? { error: document.body.innerText.slice(0, 400) } : null)', `${node.name} connected`, 60_000)
    .catch(async (e) => {
      throw new Error(`${e.message}; status ${await program.execute(STATUS)}; page: ${(await program.execute("return document.body.innerText")).slice(0, 300)}`);
    });
  if (outcome !== true) throw new Error(`connect failed: ${JSON.stringify(outcome)}`);
}

export async function disconnect(program) {
  await program.click("[data-testid=orb]");
  await program.waitFor('return document.body.dataset.status === "disconnected" || null', "disconnected", 60_000);
}
