// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { suppressContextMenu } from "../../src/lib/platform";

function press(target: Element): boolean {
  const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("context menu", () => {
  let remove: (() => void) | undefined;
  afterEach(() => {
    remove?.();
    document.body.innerHTML = "";
  });

  it("keeps the web view's menu only inside text fields", () => {
    document.body.innerHTML = `
      <input id="input"><textarea id="area"></textarea>
      <div contenteditable="true"><b id="inEditable">x</b></div>
      <div contenteditable="false" id="notEditable">x</div>
      <header id="bar"><span id="title">T</span></header><button id="button">b</button>`;
    remove = suppressContextMenu(document);
    const cases: [string, boolean][] = [
      ["input", false],
      ["area", false],
      ["inEditable", false],
      ["notEditable", true],
      ["title", true],
      ["button", true],
    ];
    for (const [id, cancelled] of cases) expect([id, press(document.getElementById(id)!)]).toEqual([id, cancelled]);
  });

  it("leaves every menu alone once removed", () => {
    document.body.innerHTML = `<span id="t">t</span>`;
    suppressContextMenu(document)();
    expect(press(document.getElementById("t")!)).toBe(false);
  });
});
