import path from "node:path";
import { ESLint } from "eslint";
import { describe, expect, test } from "vitest";
import { featureGraph, featureLoopProblem, importedSpecifiers, importProblem } from "./importDirection.js";

test.each([
  // Within one unit anything goes.
  ["features/chat/ChatPane.tsx", "./list/MessageList", null],
  ["features/chat/list/MessageList.tsx", "../texts", null],
  // A feature uses the shared layers and other features through their index.
  ["features/chat/ChatPane.tsx", "../../host", null],
  ["features/chat/ChatPane.tsx", "../../service/index", null],
  ["features/chat/ChatPane.tsx", "../../kit/Modal", null],
  ["features/chat/ChatPane.tsx", "../../lib/seq", null],
  ["features/chat/ChatPane.tsx", "../composer", null],
  ["features/chat/list/MessageList.tsx", "../../../features/voice/index", null],
  ["features/chat/ChatPane.tsx", "../composer/Composer", "features/composer is used only through its index"],
  ["features/chat/ChatPane.tsx", "../../service/api", "service is used only through its index"],
  ["features/chat/ChatPane.tsx", "../../app/AuthenticatedApp", "features/chat may not import app"],
  // The app composes everything, still through the indexes.
  ["app/AppRoot.tsx", "../features/auth", null],
  ["app/AppRoot.tsx", "../features/auth/SignInPage", "features/auth is used only through its index"],
  // The lower layers never reach up.
  ["kit/Modal.tsx", "../lib/ellipsis", null],
  ["kit/Modal.tsx", "../service", "kit may not import service"],
  ["lib/seq.ts", "../kit", "lib may not import kit"],
  ["host/files.ts", "../service", "host may not import service"],
  ["service/api.ts", "../features/lock", "service may not import features/lock"],
  ["service/device.ts", "../host", null],
  ["crypto/pow.ts", "../service", null],
  // Tests may mock one module behind a barrel, never against the direction.
  ["app/AppRoot.test.tsx", "../service/api", null],
  ["lib/helpers.test.ts", "../service/api", "lib may not import service"],
  // Packages and files outside the units are not this rule's business.
  ["kit/Modal.tsx", "react", null],
  ["test-setup.ts", "./service/api", null],
  ["lib/seq.ts", "../../e2e/harness", "../../e2e/harness lies outside the client's source"],
])("%s importing %s", (file, specifier, problem) => {
  expect(importProblem(file, specifier)).toBe(problem);
});

test("the imports of a source text, packages left out", () => {
  const text = [
    'import { a, type B } from "../a";',
    'import type {\n  C,\n  D,\n} from "../../c/index";',
    'export * from "./model";',
    'export { e } from "./e";',
    'import "./side-effect.css";',
    'const f = await import("../f");',
    'import { useState } from "react";',
    "const text = `not an import`;",
  ].join("\n");
  expect(importedSpecifiers(text)).toEqual(["../a", "../../c/index", "./model", "./e", "./side-effect.css", "../f"]);
});

describe("features import each other one way only", () => {
  const graph = featureGraph(
    new Map([
      ["features/composer/Composer.tsx", ["../chat", "../../kit", "./caret"]],
      ["features/chat/ChatPane.tsx", ["../conversations", "../transfer"]],
      ["features/transfer/registry.ts", ["../conversations"]],
      ["features/conversations/engine.ts", ["../notifications", "../../service"]],
      ["features/conversations/engine.test.ts", ["./testing/fakeService"]],
      ["app/AuthenticatedApp.tsx", ["../features/chat", "../features/notifications"]],
    ]),
  );

  test.each([
    ["features/notifications", "features/conversations", "features/conversations imports features/notifications"],
    [
      "features/notifications",
      "features/composer",
      "features/composer imports features/chat imports features/conversations imports features/notifications",
    ],
    ["features/conversations", "features/chat", "features/chat imports features/conversations"],
    ["features/conversations", "features/notifications", null],
    ["features/composer", "features/transfer", null],
    ["features/lock", "features/notifications", null],
    ["features/notifications", "features/lock", null],
  ])("%s importing %s", (from, to, way) => {
    expect(featureLoopProblem(graph, from, to)).toBe(way ? `${from} may not import ${to}: ${way}` : null);
  });

  test("the app, which imports every feature, is not a feature", () => {
    expect(graph.has("app")).toBe(false);
    expect([...graph.keys()].sort()).toEqual([
      "features/chat",
      "features/composer",
      "features/conversations",
      "features/transfer",
    ]);
  });
});

test.each([
  ["src/features/chat/ChatPane.tsx", 'import { invoke } from "../../host";\nvoid invoke;\n', "no-restricted-imports"],
  ["src/features/chat/ChatPane.tsx", 'import { cacheMessages } from "../../host";\nvoid cacheMessages;\n', null],
  ["src/host/files.ts", 'import { invoke } from "./invoke";\nvoid invoke;\n', null],
  ["src/service/api.ts", 'import { useState } from "react";\nvoid useState;\n', "no-restricted-imports"],
  ["src/host/window.ts", 'import { createRoot } from "react-dom/client";\nvoid createRoot;\n', "no-restricted-imports"],
  ["src/kit/Modal.tsx", 'import { useState } from "react";\nvoid useState;\n', null],
  ["src/kit/Modal.tsx", 'import { api } from "../service";\nvoid api;\n', "client/import-direction"],
  // The engine raises cards through the notifications feature, which therefore knows nothing of the engine.
  [
    "src/features/notifications/preferences.ts",
    'import type { ConversationModel } from "../conversations";\nexport type M = ConversationModel;\n',
    "client/import-direction",
  ],
  [
    "src/features/conversations/engine.ts",
    'import { shouldNotify } from "../notifications";\nvoid shouldNotify;\n',
    null,
  ],
])(
  "the configuration on %s: %s",
  async (file, code, rule) => {
    const eslint = new ESLint({ cwd: path.resolve(__dirname, "..") });
    const [result] = await eslint.lintText(code, { filePath: path.resolve(__dirname, "..", file) });
    expect(result!.messages.map((m) => m.ruleId)).toEqual(rule ? [rule] : []);
    // The first case loads ESLint and its plugins, which takes seconds on a busy machine.
  },
  30_000,
);
