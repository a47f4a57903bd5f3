import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import { importDirectionRule } from "./eslint/importDirection.js";

const here = path.dirname(fileURLToPath(import.meta.url));

export default tseslint.config(
  { ignores: ["dist/", "node_modules/", "src/service/gen/"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    languageOptions: { globals: { ...globals.browser } },
    plugins: { "react-hooks": reactHooks, client: { rules: { "import-direction": importDirectionRule } } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      // The client is not built by the React Compiler, and its "latest value in a ref" and DOM-node-in-state
      // idioms are sound without it; these rules only hold code to the compiler's model.
      "react-hooks/refs": "off",
      "react-hooks/immutability": "off",
      "react-hooks/set-state-in-effect": "off",
      "react-hooks/preserve-manual-memoization": "off",
      "react-hooks/exhaustive-deps": "error",
      "client/import-direction": ["error", { root: path.join(here, "src") }],
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
      "@typescript-eslint/consistent-type-imports": [
        "error",
        { fixStyle: "inline-type-imports", disallowTypeAnnotations: false },
      ],
      eqeqeq: ["error", "always"],
      "no-console": ["error", { allow: ["error", "warn"] }],
    },
  },
  {
    // Host commands are called by name only in host/'s wrappers.
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/host/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^|/)host(/index)?$",
              importNames: ["invoke"],
              message: "Call the host through its typed wrappers (host/<area>.ts), not invoke by name.",
            },
          ],
        },
      ],
    },
  },
  {
    // The bridge and the service client are plain modules: no React, no screens.
    files: ["src/host/**", "src/service/**"],
    rules: {
      "no-restricted-imports": [
        "error",
        {
          patterns: [
            {
              regex: "(^react($|/))|(^react-dom)|(^lucide-react)|(^@testing-library/react)",
              message: "host/ and service/ never import React.",
            },
          ],
        },
      ],
    },
  },
  {
    files: ["e2e/**/*.mjs", "vite.config.ts", "eslint.config.js", "eslint/**/*.js"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
