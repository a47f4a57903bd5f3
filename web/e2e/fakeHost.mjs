// A stand-in for the desktop host's command bridge, injected into a page
// before any of its scripts run. It speaks the bridge's answer forms (JSON
// text, raw bytes, error text) through the page module's test seam
// (window.__VEMORA_TEST_HOST__), keeps a log of every call, answers
// `listen` with subscription ids and pushes events through the receiver the
// page module installs (window.__vemoraHost.receive).
//
// Answers: per command, a fixed answer ({ json: value } | { raw: base64 } |
// { error: text }) set with setAnswer, or a Node-side handler given to
// installFakeHost that returns such an answer (or undefined for the fixed
// one). Commands without either answer JSON null.

function pageSide() {
  const calls = [];
  const answers = Object.create(null);
  const listening = new Map();
  let nextId = 1;

  const toBase64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };
  const fromBase64 = (text) => {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  };
  const toHostAnswer = (answer) => {
    if (answer && typeof answer === "object") {
      if ("error" in answer) return { kind: "error", text: String(answer.error) };
      if ("raw" in answer) return { kind: "raw", bytes: fromBase64(answer.raw) };
      if ("json" in answer) return { kind: "json", text: JSON.stringify(answer.json ?? null) };
    }
    return { kind: "json", text: "null" };
  };

  const fake = {
    calls,
    answers,
    listening,
    emit(event, payload) {
      if (![...listening.values()].includes(event)) return false;
      window.__vemoraHost?.receive(event, payload);
      return true;
    },
  };

  window.__fakeHost = fake;
  window.__VEMORA_TEST_HOST__ = {
    async call(request) {
      const entry = {
        command: request.command,
        contentType: request.contentType,
        headers: { ...request.headers },
      };
      if (typeof request.body === "string") {
        entry.args = JSON.parse(request.body);
        // The text as sent: JSON.parse above rounds integers beyond 2^53.
        entry.text = request.body;
      } else {
        entry.bytes = toBase64(request.body);
        entry.size = request.body.byteLength;
      }
      calls.push(entry);
      if (request.command === "listen") {
        const id = nextId++;
        listening.set(id, entry.args.event);
        return { kind: "json", text: String(id) };
      }
      if (request.command === "unlisten") {
        listening.delete(entry.args.id);
        return { kind: "json", text: "null" };
      }
      let answer;
      if (typeof window.__fakeHostHandle === "function") answer = await window.__fakeHostHandle(entry);
      if (answer === undefined || answer === null) answer = answers[request.command];
      return toHostAnswer(answer);
    },
  };
}

/**
 * Installs the fake host in `page` (before navigation). `handler(call)` runs
 * in Node for every call and may return an answer.
 */
export async function installFakeHost(page, { handler, answers = {} } = {}) {
  if (handler) {
    await page.exposeFunction("__fakeHostHandle", async (entry) => (await handler(entry)) ?? undefined);
  }
  await page.addInitScript(pageSide);
  if (Object.keys(answers).length > 0) {
    await page.addInitScript((preset) => Object.assign(window.__fakeHost.answers, preset), answers);
  }
  return {
    /** Every call so far, in order: { command, args | bytes+size, headers, contentType }. */
    calls: () => page.evaluate(() => window.__fakeHost.calls.slice()),
    commands: async () => await page.evaluate(() => window.__fakeHost.calls.map((call) => call.command)),
    clear: () => page.evaluate(() => void window.__fakeHost.calls.splice(0)),
    setAnswer: (command, answer) =>
      page.evaluate(
        ([name, value]) => {
          window.__fakeHost.answers[name] = value;
        },
        [command, answer],
      ),
    /** Pushes a host event to the page; resolves false when nobody listens to it. */
    emit: (event, payload) => page.evaluate(([name, value]) => window.__fakeHost.emit(name, value), [event, payload]),
  };
}
