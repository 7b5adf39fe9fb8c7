// Node records and share links: the link reader and the provider-configuration reader, under
// one module name.

export * from "./shareLinkReader";
export * from "./providerConfig";
