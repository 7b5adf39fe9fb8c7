/// <reference types="vitest/config" />
import { defineConfig, type Plugin } from "vite";
import tailwindcss from "@tailwindcss/vite";
import { brotliCompressSync, gzipSync } from "node:zlib";

// Prints the compressed size of the bundle's JavaScript and CSS; the frame's goal is < 250 KB of JS.
function bundleSize(): Plugin {
  return {
    name: "brindlemar-bundle-size",
    apply: "build",
    generateBundle(_options, bundle) {
      const totals = { js: { raw: 0, gzip: 0, br: 0 }, css: { raw: 0, gzip: 0, br: 0 } };
      for (const item of Object.values(bundle)) {
        const kind = item.fileName.endsWith(".js") ? "js" : item.fileName.endsWith(".css") ? "css" : null;
        if (!kind) continue;
        const data = Buffer.from(item.type === "chunk" ? item.code : item.source);
        totals[kind].raw += data.length;
        totals[kind].gzip += gzipSync(data, { level: 9 }).length;
        totals[kind].br += brotliCompressSync(data).length;
      }
      const kb = (n: number) => `${(n / 1024).toFixed(1)} KB`;
      for (const kind of ["js", "css"] as const) {
        const t = totals[kind];
        console.log(`bundle ${kind}: ${kb(t.raw)} raw, ${kb(t.gzip)} gzip, ${kb(t.br)} brotli`);
      }
    },
  };
}

export default defineConfig({
  plugins: [tailwindcss(), bundleSize()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // WebKitGTK 2.40+ and current Chromium both take ES2022 modules.
    target: "es2022",
    rollupOptions: {
      onwarn(warning, warn) {
        // Libraries mark their modules "use client"; meaningless in a client-only bundle.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/unit/**/*.test.ts", "tests/unit/**/*.test.tsx"],
    // A test or hook that waits too long fails by name; one that blocks its thread is ended by
    // the hang guard a little later, also by name.
    testTimeout: 10_000,
    hookTimeout: 10_000,
    teardownTimeout: 10_000,
    setupFiles: ["tests/setup/hang-guard.ts"],
    provide: { hangLimitMs: 30_000 },
  },
});
