import type { NodeRecord } from "../../src/model/node";

/** A plain node named "Node ID" at nID.example:443, with `fields` over it. */
export const node = (id: string, fields: Partial<NodeRecord> = {}): NodeRecord => ({
  id,
  name: `Node ${id}`,
  type: "vless",
  rawLink: "",
  address: `n${id}.example`,
  port: 443,
  ...fields,
});
