// Mutation runs over the interface's sources (scripts/mutate chooses the files). Each mutant is
// type-checked first, then only the tests that reach its code run against it.
export default {
  testRunner: "vitest",
  vitest: { configFile: "vite.config.ts" },
  checkers: ["typescript"],
  tsconfigFile: "tsconfig.json",
  coverageAnalysis: "perTest",
  mutate: ["src/**/*.ts", "src/**/*.tsx", "!src/**/*.test.ts", "!src/**/*.test.tsx"],
  ignorePatterns: ["dist", "reports", "test-results"],
  reporters: ["clear-text", "json", "progress"],
  clearTextReporter: { reportMutants: false, reportTests: false, allowEmojis: false },
  jsonReporter: { fileName: "reports/mutation/mutation.json" },
  // The machine is shared with other builds.
  concurrency: 3,
  tempDirName: ".stryker-tmp",
  cleanTempDir: "always",
};
