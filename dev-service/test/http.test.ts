import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { RunningService } from "../src/service.ts";
import { TestSocket, call, conversationOf, signIn, startTestService } from "./helpers.ts";

describe("CORS", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService();
  });
  after(() => svc.close());

  test("the asset origin and loopback http origins are allowed with credentials, others are not", async () => {
    const cases: [string, boolean][] = [
      ["vemora://app", true],
      ["http://127.0.0.1:5173", true],
      ["http://localhost:4173", true],
      ["http://localhost", true],
      ["https://127.0.0.1:5173", false],
      ["http://127.0.0.1.example.com", false],
      ["http://localhost:5173.evil", false],
      ["vemora://other", false],
      ["null", false],
    ];
    for (const [origin, allowed] of cases) {
      const preflight = await call(svc, "OPTIONS", "/auth/login", {
        headers: {
          Origin: origin,
          "Access-Control-Request-Method": "POST",
          "Access-Control-Request-Headers": "authorization, content-type",
        },
      });
      const plain = await call(svc, "POST", "/auth/pow/challenge", { body: {}, headers: { Origin: origin } });
      if (allowed) {
        assert.equal(preflight.status, 204, origin);
        assert.equal(preflight.headers.get("access-control-allow-origin"), origin);
        assert.equal(preflight.headers.get("access-control-allow-credentials"), "true");
        assert.match(preflight.headers.get("access-control-allow-methods")!, /PATCH/);
        assert.match(preflight.headers.get("access-control-allow-headers")!, /authorization/i);
        assert.equal(plain.headers.get("access-control-allow-origin"), origin);
        assert.equal(plain.headers.get("access-control-allow-credentials"), "true");
      } else {
        assert.equal(preflight.status, 403, origin);
        assert.equal(preflight.headers.get("access-control-allow-origin"), null, origin);
        assert.equal(plain.headers.get("access-control-allow-origin"), null, origin);
      }
    }
  });

  test("refusals carry the CORS headers too, so the page can read the error code", async () => {
    const reply = await call(svc, "GET", "/contacts", { headers: { Origin: "vemora://app" } });
    assert.equal(reply.status, 401);
    assert.equal(reply.headers.get("access-control-allow-origin"), "vemora://app");
  });
});

describe("test control", () => {
  let svc: RunningService;
  before(async () => {
    svc = await startTestService({ seed: "demo" });
  });
  after(() => svc.close());

  test("a route made to fail answers the chosen status and code, the given number of times", async () => {
    const s = await signIn(svc, "10001");
    await call(svc, "POST", "/__control/fail", {
      body: { method: "GET", path: "/conversations/*/messages", status: 503, error: "maintenance", times: 2 },
    });
    const c = conversationOf(svc, "DIRECT", "10001", "10002");
    for (let i = 0; i < 2; i++) {
      const reply = await call(svc, "GET", `/conversations/${c}/messages`, { token: s.token });
      assert.deepEqual([reply.status, reply.json.error], [503, "maintenance"]);
    }
    assert.equal((await call(svc, "GET", `/conversations/${c}/messages`, { token: s.token })).status, 200);
    assert.equal(
      (await call(svc, "GET", "/conversations", { token: s.token })).status,
      200,
      "other routes are untouched",
    );
  });

  test("a stalled route answers once the rules are cleared", async () => {
    await call(svc, "POST", "/__control/stall", { body: { path: "/auth/pow/challenge" } });
    let answered = false;
    const pending = call(svc, "POST", "/auth/pow/challenge", { body: {} }).then((r) => {
      answered = true;
      return r;
    });
    // A request to the control itself goes through, and the stalled one is still waiting after it.
    await call(svc, "GET", "/__control/rules");
    assert.equal(answered, false);
    await call(svc, "DELETE", "/__control/rules");
    assert.equal((await pending).status, 200);

    // One that drops ends unanswered and is never handled.
    const s = await signIn(svc, "10003");
    await call(svc, "POST", "/__control/stall", {
      body: { method: "PUT", path: "/auth/profile", drop: true, times: 1 },
    });
    const dropped = call(svc, "PUT", "/auth/profile", { token: s.token, body: { displayName: "不该改", avatarId: 2 } });
    // Taken by the rule (used up) before the stall is ended.
    while ((await call(svc, "GET", "/__control/rules")).json.rules.length > 0)
      await new Promise((r) => setTimeout(r, 10));
    await call(svc, "DELETE", "/__control/rules");
    await assert.rejects(dropped);
    assert.notEqual(svc.state.usersByNumber.get("10003")!.displayName, "不该改");
  });

  test("the realtime socket's handshake fails or stalls by the same rules", async () => {
    await call(svc, "POST", "/__control/fail", { body: { path: "/ws", status: 500, times: 1 } });
    await assert.rejects(TestSocket.open(svc), /Unexpected server response: 500/);
    await call(svc, "POST", "/__control/stall", { body: { path: "/ws", times: 1 } });
    let opened = false;
    const pending = TestSocket.open(svc).then((socket) => ((opened = true), socket));
    // Held by the rule (used up once the handshake reached it), not merely not there yet.
    while ((await call(svc, "GET", "/__control/rules")).json.rules.length > 0)
      await new Promise((r) => setTimeout(r, 10));
    assert.equal(opened, false);
    await call(svc, "DELETE", "/__control/rules");
    (await pending).close();
    // Used up: the next one opens at once.
    (await TestSocket.open(svc)).close();
  });

  test("posting as another user pushes the message, and the request log names what was called", async () => {
    const su = await signIn(svc, "10002");
    const socket = await TestSocket.signedIn(svc, su.token);
    await call(svc, "DELETE", "/__control/requests");
    const c = conversationOf(svc, "DIRECT", "10001", "10002");
    const posted = await call(svc, "POST", "/__control/post", {
      body: { as: "10001", conversationId: c, text: "来自测试" },
    });
    const frame = await socket.next((e) => e.body.case === "newMessage");
    if (frame.body.case !== "newMessage") assert.fail("no message");
    assert.equal(frame.body.value.id, posted.json.message.id);
    await call(svc, "GET", "/contacts", { token: su.token });
    const log = (await call(svc, "GET", "/__control/requests")).json.requests;
    assert.deepEqual(
      log.map((e: any) => [e.method, e.path, e.status, e.userId]),
      [["GET", "/api/v1/contacts", 200, su.userId]],
    );
    socket.close();
  });

  test("without the flag there is no control interface", async () => {
    const plain = await startTestService({ testControl: false });
    try {
      assert.equal((await call(plain, "GET", "/__control/state")).status, 404);
    } finally {
      await plain.close();
    }
  });
});

describe("local network presence", () => {
  test("a device is listed to the user's other devices while it is visible and connected", async () => {
    const svc = await startTestService({ seed: "demo" });
    try {
      const a = await signIn(svc, "10001", { deviceId: "desk" });
      const b = await signIn(svc, "10001", { deviceId: "lap" });
      const other = await signIn(svc, "10002");
      const presence = (s: typeof a) => call(svc, "POST", "/lan/presence", { token: s.token, body: { visible: true } });
      const devices = async (s: typeof a) => (await call(svc, "GET", "/lan/devices", { token: s.token })).json.devices;
      assert.equal((await presence(b)).json.visible, false, "no realtime connection yet");
      const sockets = [
        await TestSocket.signedIn(svc, a.token),
        await TestSocket.signedIn(svc, b.token),
        await TestSocket.signedIn(svc, other.token),
      ];
      for (const s of [a, b, other]) assert.equal((await presence(s)).json.visible, true);
      assert.deepEqual(await devices(a), [
        { deviceId: "lap", name: "Linux (test)", displayName: "林舟", platform: "LINUX" },
      ]);
      assert.deepEqual((await devices(other)).length, 0);
      svc.clock.advance(15_000);
      assert.deepEqual(await devices(a), [], "presence runs out");
      for (const s of sockets) s.close();
    } finally {
      await svc.close();
    }
  });
});

test("npm start's entry point serves the demo on the given port and prints the accounts", async () => {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const child = spawn(
    process.execPath,
    [
      "--import",
      "tsx",
      "src/main.ts",
      "--port",
      "0",
      "--seed",
      "demo",
      "--pow-difficulty",
      "2",
      "--seq-base",
      "9007199254740993",
    ],
    {
      cwd: root,
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  try {
    let out = "";
    const url = await new Promise<string>((resolve, reject) => {
      child.stdout.on("data", (d) => {
        out += d;
        const m = /on (http:\/\/127\.0\.0\.1:\d+\/api\/v1)/.exec(out);
        if (m && out.includes("10004")) resolve(m[1]!);
      });
      child.on("exit", (code) => reject(new Error(`exited with ${code}: ${out}`)));
    });
    assert.match(out, /10001 \/ vemora-demo \/ 林舟/);
    const challenge = (await (await fetch(`${url}/auth/pow/challenge`, { method: "POST", body: "{}" })).json()) as {
      difficulty: number;
    };
    assert.equal(challenge.difficulty, 2);
  } finally {
    child.kill("SIGTERM");
  }
});

test("npm start refuses unknown options and seeds", async () => {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  for (const args of [
    ["--bogus"],
    ["--seed", "nope", "--port", "0"],
    ["--pow-difficulty", "x"],
    ["--seq-base", "18446744073709551615"],
  ]) {
    const child = spawn(process.execPath, ["--import", "tsx", "src/main.ts", ...args], { cwd: root, stdio: "ignore" });
    const code = await new Promise<number | null>((resolve) => child.on("exit", resolve));
    assert.notEqual(code, 0, args.join(" "));
  }
});
