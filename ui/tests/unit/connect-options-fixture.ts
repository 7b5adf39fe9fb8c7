import type { ConnectOptions } from "../../src/config/connectOptions";

/** The routing part of the connect options when nothing is stored, written out as the tests expect
 *  it rather than taken from the code under test. */
export const DEFAULT_ROUTING: ConnectOptions["routing"] = {
  globalProxy: true,
  domainStrategy: "IPIfNonMatch",
  routeOrder: "block-proxy-direct",
  directSites: [],
  directIp: [],
  proxySites: [],
  proxyIp: [],
  blockSites: [],
  blockIp: [],
};

/** The connect options when nothing is stored. */
export const STORED_DEFAULTS: ConnectOptions = { ipPref: "auto", mux: false, routing: DEFAULT_ROUTING };
