// Type-aware linting of the interface: TypeScript's recommended rules and React's hook rules.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

/** A lower layer's rule: of the other source folders it imports only these. */
const importsOnly = (folders) => ({
  "no-restricted-imports": [
    "error",
    { patterns: [{ regex: `^\\.\\./(?!(${folders.join("|")})/)`, message: `imports only ${folders.join(", ")}` }] },
  ],
});

export default tseslint.config(
  { ignores: ["dist/", "dist-harness/", "node_modules/", ".stryker-tmp*/", "reports/"] },
  {
    files: ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}", "bench/**/*.ts", "tests/e2e/**/*.{mjs,js}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    // The model is pure: whoever needs the back end hands it the bridge's invoke.
    files: ["src/model/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            { group: ["**/lib/bridge"], message: "the model takes invoke from its caller" },
            { group: ["react", "react-dom", "react-dom/*"], message: "the model holds no React" },
          ],
        },
      ],
    },
  },
  // The settings store sits below the app state, and the app state below every module that reads it.
  { files: ["src/settings/**/*.{ts,tsx}"], rules: importsOnly(["lib", "i18n", "model"]) },
  { files: ["src/state/**/*.{ts,tsx}"], rules: importsOnly(["lib", "i18n", "model", "settings"]) },
);
