// A stand-in back end for browser runs: answers the bridge's commands from the page's fixture and
// records every call. Loaded as a classic script before the interface's module.
(function () {
  "use strict";
  const fixture = window.__BRINDLEMAR_FIXTURE__ || {};
  const params = new URLSearchParams(window.location.search);
  if (params.has("seed")) {
    window.localStorage.clear();
    const stored = fixture.localStorage || {};
    Object.keys(stored).forEach(function (key) {
      window.localStorage.setItem(key, stored[key]);
    });
  }
  // The interface language of a run, over what the fixture stores.
  if (params.has("language")) window.localStorage.setItem("language", String(params.get("language")));
  const answers = Object.assign(
    {
      get_platform: "macos",
      get_device_hwid: "FAKE-HWID-0001",
      store_get: null,
      store_set: null,
      update_tray: null,
      notify: null,
      "plugin:app|version": "1.0.0",
      "plugin:autostart|is_enabled": false,
      // No update on offer: the check answers null.
      "plugin:updater|check": null,
      "plugin:deep-link|get_current": null,
      "plugin:opener|open_url": null,
      "plugin:window|minimize": null,
      "plugin:window|toggle_maximize": null,
      "plugin:window|close": null,
      "plugin:window|set_background_color": null,
      "plugin:vpn|write_widget": null,
    },
    fixture.answers || {},
  );
  const errors = [];
  window.__BRINDLEMAR_ERRORS__ = errors;
  window.addEventListener("error", function (e) {
    errors.push(String(e.message || e.error));
  });
  window.addEventListener("unhandledrejection", function (e) {
    errors.push("unhandled rejection: " + String(e.reason));
  });
  const calls = [];
  let nextEvent = 1;
  let listeners = [];
  // Counters of the statistics interface grow by the same step on every poll: steady speeds.
  const traffic = { up: 0, down: 0 };
  let clipboard = fixture.clipboard === undefined ? null : fixture.clipboard;
  window.__BRINDLEMAR_CALLS__ = calls;
  // Sends a back-end event to every listener the page registered for it.
  window.__BRINDLEMAR_EMIT__ = function (event, payload) {
    listeners
      .filter(function (l) {
        return l.event === event;
      })
      .forEach(function (l) {
        window.__BRINDLEMAR_IPC__.runCallback(l.handler, { event: event, id: l.id, payload: payload === undefined ? null : payload });
      });
    return listeners.filter(function (l) {
      return l.event === event;
    }).length;
  };
  window.__BRINDLEMAR_CLIPBOARD__ = function () {
    return clipboard;
  };
  const builtIn = {
    // The portal by method and path; an address it does not know answers 404.
    cabinet_request: function (args) {
      if (!fixture.cabinet) throw "Command cabinet_request not found";
      const route = fixture.cabinet[String(args.method) + " " + new URL(args.url).pathname];
      const body = route ? route.body : "";
      return { status: route ? route.status : 404, body: typeof body === "string" ? body : JSON.stringify(body) };
    },
    "plugin:event|listen": function (args) {
      const id = nextEvent++;
      listeners.push({ event: args.event, handler: args.handler, id: id });
      return id;
    },
    "plugin:event|unlisten": function (args) {
      listeners = listeners.filter(function (l) {
        return l.id !== args.eventId;
      });
      return null;
    },
    xray_traffic: function () {
      traffic.up += 24 * 1024;
      traffic.down += 512 * 1024;
      return [traffic.up, traffic.down];
    },
    "plugin:clipboard-manager|read_text": function () {
      if (typeof clipboard !== "string") throw "The clipboard contains no text";
      return clipboard;
    },
    "plugin:clipboard-manager|write_text": function (args) {
      clipboard = args.text;
      return null;
    },
  };
  window.__BRINDLEMAR_TRANSPORT__ = {
    invoke: function (cmd, args) {
      const call = { cmd: cmd, args: JSON.parse(JSON.stringify(args || {})), ok: true };
      calls.push(call);
      const delay = (fixture.delays || {})[cmd] || 0;
      const answer = function () {
        if (Object.prototype.hasOwnProperty.call(builtIn, cmd) && !Object.prototype.hasOwnProperty.call(answers, cmd)) {
          try {
            return Promise.resolve(builtIn[cmd](call.args));
          } catch (e) {
            call.ok = false;
            return Promise.reject(e);
          }
        }
        if (Object.prototype.hasOwnProperty.call(answers, cmd)) {
          return Promise.resolve(JSON.parse(JSON.stringify(answers[cmd])));
        }
        call.ok = false;
        return Promise.reject("Command " + cmd + " not found");
      };
      if (delay > 0) {
        return new Promise(function (resolve) {
          setTimeout(resolve, delay);
        }).then(answer);
      }
      return answer();
    },
  };
})();
