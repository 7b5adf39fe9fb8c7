// Tests that drive the built program (build/brindlemar-invoke); CTest runs them after the build.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  root: fileURLToPath(new URL("../..", import.meta.url)),
  test: {
    environment: "node",
    include: ["tests/integration/**/*.test.ts"],
    // A hang bound only: each case starts the program several times, which a busy machine can take
    // a minute or more to do (CTest's limit on the whole run is the outer bound).
    testTimeout: 300_000,
  },
});
