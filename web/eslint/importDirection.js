// Which part of the client may import which. The client's source is cut into
// units: each top-level folder of src/ (app, host, service, crypto, kit, lib,
// styles) and each feature folder (features/<name>). A file may import its own
// unit freely; another unit only when its own unit's row below allows it, and
// the units behind a barrel only through that barrel (their index).
import path from "node:path";

/** Allowed targets per importing unit; "feature" stands for any feature. */
export const allowedTargets = {
  main: ["app", "styles"],
  app: ["feature", "host", "service", "crypto", "kit", "lib", "styles"],
  feature: ["feature", "host", "service", "crypto", "kit", "lib"],
  crypto: ["host", "service", "lib"],
  service: ["host", "lib"],
  host: ["lib"],
  kit: ["lib"],
  lib: [],
  styles: [],
};

/** Units used only through their index. */
const barrelled = new Set(["feature", "host", "service", "crypto"]);

/** The unit of a path relative to src/, or null outside the units (setup files, type declarations). */
export function unitOf(relative) {
  const parts = relative.split(/[\\/]/);
  if (parts.length === 1 && parts[0].startsWith("main.")) return { kind: "main", name: "main", depth: 1 };
  if (parts[0] === "features") {
    if (parts.length < 2) return null;
    return { kind: "feature", name: `features/${parts[1]}`, depth: 2 };
  }
  if (!(parts[0] in allowedTargets) || parts[0] === "main" || parts[0] === "feature") return null;
  return { kind: parts[0], name: parts[0], depth: 1 };
}

function isIndex(relative, unit) {
  const inside = relative.split(/[\\/]/).slice(unit.depth);
  return inside.length === 0 || (inside.length === 1 && /^index(\.[jt]sx?)?$/.test(inside[0]));
}

const testFile = /\.test\.[jt]sx?$/;

/**
 * Why `fromFile` may not import `specifier`, or null when it may; `fromFile` is relative to src/. A test may
 * reach behind a barrel (to mock one module of a unit) but keeps to the directions.
 */
export function importProblem(fromFile, specifier) {
  if (!specifier.startsWith(".")) return null;
  const from = unitOf(fromFile);
  if (!from) return null;
  const target = path.posix.normalize(path.posix.join(path.posix.dirname(fromFile), specifier));
  if (target.startsWith("..")) return `${specifier} lies outside the client's source`;
  const to = unitOf(target);
  if (!to || to.name === from.name) return null;
  if (!allowedTargets[from.kind].includes(to.kind)) return `${from.name} may not import ${to.name}`;
  if (barrelled.has(to.kind) && !isIndex(target, to) && !testFile.test(fromFile))
    return `${to.name} is used only through its index`;
  return null;
}

export const importDirectionRule = {
  meta: {
    type: "problem",
    docs: { description: "the client's parts import each other only in the allowed directions" },
    schema: [{ type: "object", properties: { root: { type: "string" } }, additionalProperties: false }],
    messages: { wrong: "{{problem}}" },
  },
  create(context) {
    const root = context.options[0]?.root;
    const relative = path.relative(root, context.filename).split(path.sep).join("/");
    if (relative.startsWith("..")) return {};
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const problem = importProblem(relative, source.value);
      if (problem) context.report({ node: source, messageId: "wrong", data: { problem } });
    };
    return {
      ImportDeclaration: check,
      ExportAllDeclaration: check,
      ExportNamedDeclaration: check,
      ImportExpression: check,
    };
  },
};
