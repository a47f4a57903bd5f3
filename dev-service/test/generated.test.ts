// The generated protocol code is committed; this fails when it no longer
// matches what the schema under proto/ generates.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../..");

test("committed generated protocol code matches the schema", () => {
  const out = mkdtempSync(path.join(tmpdir(), "vemora-gen-"));
  try {
    execFileSync("bash", [path.join(root, "proto/generate.sh"), out], { stdio: "pipe" });
    const pairs = [
      [
        path.join(out, "dev-service/vemora/v1/envelope_pb.ts"),
        path.join(root, "dev-service/src/gen/vemora/v1/envelope_pb.ts"),
      ],
      [path.join(out, "web/vemora/v1/envelope_pb.ts"), path.join(root, "web/src/service/gen/vemora/v1/envelope_pb.ts")],
    ];
    for (const [fresh, committed] of pairs) {
      assert.equal(
        readFileSync(committed, "utf8"),
        readFileSync(fresh, "utf8"),
        `${path.relative(root, committed)} is stale: run proto/generate.sh`,
      );
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
