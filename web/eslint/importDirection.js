// Which part of the client may import which. The client's source is cut into
// units: each top-level folder of src/ (app, host, service, crypto, kit, lib,
// styles) and each feature folder (features/<name>). A file may import its own
// unit freely; another unit only when its own unit's row below allows it, and
// the units behind a barrel only through that barrel (their index). Features
// may import each other, but only one way: an import that closes a loop
// between features (A imports B while B, directly or through other features,
// imports A) is refused, so two features never come to depend on each other.
import fs from "node:fs";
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

const specifierPattern =
  /\b(?:import|export)\b[^"';]*?\bfrom\s*["']([^"']+)["']|\bimport\s*\(\s*["']([^"']+)["']\s*\)|\bimport\s+["']([^"']+)["']/g;

/** The relative specifiers a source text imports or re-exports. */
export function importedSpecifiers(text) {
  const found = [];
  for (const match of text.matchAll(specifierPattern)) {
    const specifier = match[1] ?? match[2] ?? match[3];
    if (specifier.startsWith(".")) found.push(specifier);
  }
  return found;
}

/**
 * The features each feature imports, from `files` (path relative to src/ → the specifiers it imports). Tests
 * count: they keep to the directions too.
 */
export function featureGraph(files) {
  const graph = new Map();
  for (const [file, specifiers] of files) {
    const from = unitOf(file);
    if (!from || from.kind !== "feature") continue;
    for (const specifier of specifiers) {
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(file), specifier));
      const to = unitOf(target);
      if (!to || to.kind !== "feature" || to.name === from.name) continue;
      if (!graph.has(from.name)) graph.set(from.name, new Set());
      graph.get(from.name).add(to.name);
    }
  }
  return graph;
}

/** A way from feature `start` to feature `goal` through `graph` (the names along it), or null. */
export function featurePath(graph, start, goal) {
  const cameFrom = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const name = queue.shift();
    if (name === goal) {
      const way = [];
      for (let at = goal; at !== null; at = cameFrom.get(at)) way.unshift(at);
      return way;
    }
    for (const next of graph.get(name) ?? []) {
      if (!cameFrom.has(next)) {
        cameFrom.set(next, name);
        queue.push(next);
      }
    }
  }
  return null;
}

/** Why feature `from` may not import feature `to` in `graph`, or null. */
export function featureLoopProblem(graph, from, to) {
  const back = featurePath(graph, to, from);
  return back ? `${from} may not import ${to}: ${back.join(" imports ")}` : null;
}

const sourceFile = /\.[jt]sx?$/;
const readFiles = new Map();

/**
 * The imports of every source file under `root`/features, as the files now stand on disk. A file is read
 * again only when it changed, so one lint run reads each file once.
 */
function featureFilesOnDisk(root) {
  const files = new Map();
  const walk = (dir) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (sourceFile.test(entry.name)) {
        let stamp;
        try {
          stamp = fs.statSync(full).mtimeMs;
        } catch {
          continue;
        }
        let known = readFiles.get(full);
        if (!known || known.stamp !== stamp) {
          let text = "";
          try {
            text = fs.readFileSync(full, "utf8");
          } catch {
            // A file that vanished meanwhile imports nothing.
          }
          known = { stamp, specifiers: importedSpecifiers(text) };
          readFiles.set(full, known);
        }
        files.set(path.relative(root, full).split(path.sep).join("/"), known.specifiers);
      }
    }
  };
  walk(path.join(root, "features"));
  return files;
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
    let graph = null;
    const loopProblem = (specifier) => {
      const from = unitOf(relative);
      if (!specifier.startsWith(".") || from?.kind !== "feature") return null;
      const to = unitOf(path.posix.normalize(path.posix.join(path.posix.dirname(relative), specifier)));
      if (to?.kind !== "feature" || to.name === from.name) return null;
      graph ??= featureGraph(featureFilesOnDisk(root));
      return featureLoopProblem(graph, from.name, to.name);
    };
    const check = (node) => {
      const source = node.source;
      if (!source || source.type !== "Literal" || typeof source.value !== "string") return;
      const problem = importProblem(relative, source.value) ?? loopProblem(source.value);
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
