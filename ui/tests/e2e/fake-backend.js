// A stand-in back end for browser runs: answers the bridge's commands from the page's fixture and
// records every call. Loaded as a classic script before the interface's module.
(function () {
  "use strict";
  var fixture = window.__BRINDLEMAR_FIXTURE__ || {};
  var params = new URLSearchParams(window.location.search);
  if (params.has("seed")) {
    window.localStorage.clear();
    var stored = fixture.localStorage || {};
    Object.keys(stored).forEach(function (key) {
      window.localStorage.setItem(key, stored[key]);
    });
  }
  var answers = Object.assign(
    {
      get_platform: "macos",
      get_device_hwid: "FAKE-HWID-0001",
      store_get: null,
      store_set: null,
      update_tray: null,
      notify: null,
      "plugin:app|version": "1.0.0",
      "plugin:event|unlisten": null,
      "plugin:autostart|is_enabled": false,
      "plugin:deep-link|get_current": null,
      "plugin:opener|open_url": null,
      "plugin:window|minimize": null,
      "plugin:window|toggle_maximize": null,
      "plugin:window|close": null,
      "plugin:vpn|write_widget": null,
    },
    fixture.answers || {},
  );
  var errors = [];
  window.__BRINDLEMAR_ERRORS__ = errors;
  window.addEventListener("error", function (e) {
    errors.push(String(e.message || e.error));
  });
  window.addEventListener("unhandledrejection", function (e) {
    errors.push("unhandled rejection: " + String(e.reason));
  });
  var calls = [];
  var nextEvent = 1;
  window.__BRINDLEMAR_CALLS__ = calls;
  window.__BRINDLEMAR_TRANSPORT__ = {
    invoke: function (cmd, args) {
      var call = { cmd: cmd, args: JSON.parse(JSON.stringify(args || {})), ok: true };
      calls.push(call);
      if (cmd === "plugin:event|listen") return Promise.resolve(nextEvent++);
      if (cmd === "cabinet_request" && fixture.cabinet) {
        // The portal by method and path; an address it does not know answers 404.
        var route = fixture.cabinet[String(args.method) + " " + new URL(args.url).pathname];
        var body = route ? route.body : "";
        return Promise.resolve({ status: route ? route.status : 404, body: typeof body === "string" ? body : JSON.stringify(body) });
      }
      if (Object.prototype.hasOwnProperty.call(answers, cmd)) {
        return Promise.resolve(JSON.parse(JSON.stringify(answers[cmd])));
      }
      call.ok = false;
      return Promise.reject("Command " + cmd + " not found");
    },
  };
})();
