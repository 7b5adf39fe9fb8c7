import { act, useRef, type ReactNode } from "react";
import { describe, expect, it, vi } from "vitest";
import { topLayer, useLayerKeys, type LayerKeys } from "../../src/components/dialogKeys";
import { mountEach } from "./react-root";

const view = mountEach();

describe("topLayer", () => {
  // Each layer as [name, stacking order], in document order.
  it.each<[string, [string, number][], string | null]>([
    ["no layer", [], null],
    ["one layer", [["sheet", 100]], "sheet"],
    ["the higher order wins over a later lower one", [["sheet", 100], ["viewer", 70]], "sheet"],
    ["the higher order wins over an earlier lower one", [["viewer", 70], ["sheet", 100]], "sheet"],
    ["two equal layers: the later one", [["first", 100], ["second", 100]], "second"],
    ["equal top layers around a lower one: the last of them", [["first", 100], ["viewer", 70], ["third", 100]], "third"],
  ])("%s", (_name, layers, expected) => {
    for (const [name, order] of layers) {
      const el = document.createElement("div");
      el.setAttribute("data-layer", String(order));
      el.dataset.name = name;
      view.container.append(el);
    }
    expect(topLayer(document)?.dataset.name ?? null).toBe(expected);
  });
});

function Layer({ name, order, open, keys, children }: { name: string; order: number; open: boolean; keys: LayerKeys; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const { onKeyDown } = useLayerKeys(ref, open, keys);
  if (!open) return null;
  return (
    <div ref={ref} data-layer={order} data-name={name} tabIndex={-1} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}

const press = (target: Element, key: string, shiftKey = false) => {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  act(() => void target.dispatchEvent(event));
  return event.defaultPrevented;
};
const focused = () => document.activeElement?.getAttribute("data-id") ?? document.activeElement?.getAttribute("data-name") ?? null;
const byId = (id: string) => view.container.querySelector(`[data-id=${id}]`) as HTMLElement;

function render(open: boolean, keys: LayerKeys, children: ReactNode) {
  act(() =>
    view.root.render(
      <>
        <button data-id="opener">open</button>
        <Layer name="sheet" order={100} open={open} keys={keys}>
          {children}
        </Layer>
      </>,
    ),
  );
}

const CONTROLS = (
  <>
    <input data-id="field" />
    <button data-id="ok">OK</button>
    <textarea data-id="notes" />
    <input data-id="check" type="checkbox" />
    <button data-id="disabled" disabled>
      no
    </button>
    <button data-id="cancel">Cancel</button>
  </>
);

describe("useLayerKeys", () => {
  it("moves the focus in on opening and back to the opener on closing", () => {
    const keys = { onClose: () => undefined };
    render(false, keys, CONTROLS);
    byId("opener").focus();
    render(true, keys, CONTROLS);
    expect(focused()).toBe("field");
    render(false, keys, CONTROLS);
    expect(focused()).toBe("opener");
  });

  it.each([
    ["a field marked autofocus", <><button data-id="first">1</button><input data-id="wanted" data-autofocus="" /></>, "wanted"],
    ["no control: the layer itself", <p>text</p>, "sheet"],
  ])("the focus on opening goes to %s", (_name, children, expected) => {
    render(true, { onClose: () => undefined }, children);
    expect(focused()).toBe(expected);
  });

  // From the focused control, the key pressed: where the focus is after it, and whether the hook
  // moved it itself (the browser's own Tab moves it between inner controls).
  it.each<[string, string, boolean, string, boolean]>([
    ["Tab from the last control wraps to the first", "cancel", false, "field", true],
    ["Shift+Tab from the first control wraps to the last, past the disabled one", "field", true, "cancel", true],
    ["Tab between inner controls is left to the browser", "field", false, "field", false],
    ["Shift+Tab between inner controls is left to the browser", "cancel", true, "cancel", false],
  ])("%s", (_name, from, shift, to, handled) => {
    render(true, { onClose: () => undefined }, CONTROLS);
    byId(from).focus();
    expect(press(byId(from), "Tab", shift)).toBe(handled);
    expect(focused()).toBe(to);
  });

  it.each<[string, string, string, string[]]>([
    ["Esc in a field closes", "field", "Escape", ["close"]],
    ["Esc on a button closes", "ok", "Escape", ["close"]],
    ["Enter in a text field submits", "field", "Enter", ["submit"]],
    ["Enter on a button is the button's own", "ok", "Enter", []],
    ["Enter in a multi-line text is a new line", "notes", "Enter", []],
    ["Enter on a checkbox does not submit", "check", "Enter", []],
    ["an arrow goes to the layer's own keys", "ok", "ArrowRight", ["key ArrowRight"]],
  ])("%s", (_name, from, key, expected) => {
    const seen: string[] = [];
    const keys: LayerKeys = {
      onClose: () => seen.push("close"),
      onSubmit: () => seen.push("submit"),
      onKey: (k) => k.startsWith("Arrow") && seen.push(`key ${k}`) > 0,
    };
    render(true, keys, CONTROLS);
    press(byId(from), key);
    expect(seen).toEqual(expected);
  });

  it("a key with the focus outside every layer reaches only the top one", () => {
    const closed = vi.fn<(name: string) => void>();
    act(() =>
      view.root.render(
        <>
          <Layer name="first" order={100} open keys={{ onClose: () => closed("first") }}>
            <button data-id="a">A</button>
          </Layer>
          <Layer name="second" order={100} open keys={{ onClose: () => closed("second") }}>
            <button data-id="b">B</button>
            <button data-id="c">C</button>
          </Layer>
        </>,
      ),
    );
    (document.activeElement as HTMLElement | null)?.blur();
    expect(press(document.body, "Escape")).toBe(true);
    expect(closed.mock.calls).toEqual([["second"]]);
    expect(press(document.body, "Tab", true)).toBe(true);
    expect(focused()).toBe("c");
  });
});
