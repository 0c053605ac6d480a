// Lints the page scripts and styles of app/assets and the page fixtures of the tests.
import css from "@eslint/css";
import js from "@eslint/js";
import globals from "globals";

export default [
  {
    ignores: ["**/node_modules/**", "app/assets/vendor/**", "build*/**"],
  },
  {
    files: ["app/assets/**/*.js", "tests/fixtures/pages/**/*.js", "bench/pages/**/*.js"],
    ...js.configs.recommended,
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, qt: "readonly", QWebChannel: "readonly" },
    },
    rules: {
      ...js.configs.recommended.rules,
      eqeqeq: ["error", "always", { null: "ignore" }],
      "no-var": "off",
      "prefer-const": "error",
      "no-unused-vars": ["error", { caughtErrors: "none" }],
      "no-implicit-globals": "error",
    },
  },
  {
    files: ["app/assets/js/theme.js"],
    languageOptions: { sourceType: "script" },
  },
  {
    files: ["app/assets/**/*.css"],
    language: "css/css",
    plugins: { css },
    rules: {
      ...css.configs.recommended.rules,
      // The custom properties live in ovra.css; page style sheets use them.
      "css/no-invalid-properties": ["error", { allowUnknownVariables: true }],
      "css/use-baseline": ["error", { available: "newly" }],
    },
  },
];
