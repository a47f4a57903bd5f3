import { afterEach, describe, expect, test, vi } from "vitest";
import {
  argumentText,
  currentWindow,
  deliverHostEvent,
  errorAnswer,
  invoke,
  isDesktopHost,
  jsonAnswer,
  listen,
  rawAnswer,
  setHostTransport,
  type HostAnswer,
  type HostRequest,
  type HostTransport,
} from "./index";

afterEach(() => {
  setHostTransport(null);
  vi.unstubAllGlobals();
});

function answerWith(kind: string | null, body: BodyInit, status = 200): Response {
  const headers = new Headers();
  if (kind) headers.set("x-vemora-answer", kind);
  return new Response(body, { status, headers });
}

describe("the wire to the desktop host", () => {
  test("JSON and raw calls are POSTed to the command's address with their content type and headers", async () => {
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => answerWith("json", "null"));
    vi.stubGlobal("fetch", fetchMock);

    await invoke("read_downloaded_file", { userId: "u", fileId: "f", start: 0, end: 4 });
    const bytes = new Uint8Array([1, 2, 3]);
    // Header names go out in lower case whatever the caller wrote.
    await invoke("raw_command", bytes, { headers: { "X-Vemora-Filename": "a%20b.txt" } });
    await invoke("get_device_name");

    const [jsonUrl, jsonInit] = fetchMock.mock.calls[0]!;
    expect(jsonUrl).toBe("vemora-ipc://app/read_downloaded_file");
    expect(jsonInit.method).toBe("POST");
    expect(jsonInit.body).toBe('{"userId":"u","fileId":"f","start":0,"end":4}');
    expect((jsonInit.headers as Record<string, string>)["Content-Type"]).toBe("application/json");

    const [, rawInit] = fetchMock.mock.calls[1]!;
    expect(rawInit.body).toBe(bytes);
    expect(rawInit.headers).toEqual({ "x-vemora-filename": "a%20b.txt", "Content-Type": "application/octet-stream" });

    expect(fetchMock.mock.calls[2]![1].body).toBe("{}");
  });

  test.each([
    { form: "json", body: '{"a":[1,"二"]}', resolves: { a: [1, "二"] } },
    { form: "json", body: "null", resolves: null },
    { form: "json", body: "false", resolves: false },
    { form: "error", body: "文件不存在", rejects: "文件不存在" },
    { form: null, body: "", rejects: "the host answered without an answer form (status 200)" },
  ])("a $form answer $body", async ({ form, body, resolves, rejects }) => {
    vi.stubGlobal("fetch", async () => answerWith(form, body));
    const call = invoke("cmd");
    if (rejects !== undefined) await expect(call).rejects.toBe(rejects);
    else await expect(call).resolves.toEqual(resolves);
  });

  test("a raw answer resolves with its bytes as an ArrayBuffer", async () => {
    vi.stubGlobal("fetch", async () => answerWith("raw", new Uint8Array([0, 255, 7])));
    const value = await invoke("read_attachment_range", { handle: "h", start: 0, end: 3 });
    expect(value).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(value)]).toEqual([0, 255, 7]);
  });

  test("a failed fetch rejects with a text, not an Error", async () => {
    vi.stubGlobal("fetch", async () => {
      throw new TypeError("Load failed");
    });
    const reason = await invoke("cmd").catch((error: unknown) => error);
    expect(reason).toBe("Load failed");
  });
});

describe("the host's page extension as the wire", () => {
  afterEach(() => {
    delete window.__vemoraBridge;
  });

  test("with its global there, calls go through it as the scheme would carry them, and fetch is not used", async () => {
    const fetchMock = vi.fn();
    vi.stubGlobal("fetch", fetchMock);
    const calls: unknown[][] = [];
    const answers: HostAnswer[] = [
      jsonAnswer({ a: 1 }),
      rawAnswer(new Uint8Array([9, 8])),
      errorAnswer("command `x` not allowed for this window"),
    ];
    window.__vemoraBridge = {
      call: async (...args) => {
        calls.push(args);
        return answers.shift()!;
      },
    };
    const bytes = new Uint8Array([1, 2, 3]);

    await expect(invoke("some_command", { id: 1n })).resolves.toEqual({ a: 1 });
    const raw = await invoke("raw_command", bytes, { headers: { "X-Vemora-Filename": "a.txt" } });
    await expect(invoke("x")).rejects.toBe("command `x` not allowed for this window");

    expect(fetchMock).not.toHaveBeenCalled();
    expect([...new Uint8Array(raw as ArrayBuffer)]).toEqual([9, 8]);
    expect(calls).toEqual([
      ["some_command", "application/json", {}, '{"id":1}'],
      ["raw_command", "application/octet-stream", { "x-vemora-filename": "a.txt" }, bytes],
      ["x", "application/json", {}, "{}"],
    ]);
  });

  test("a call the extension refuses rejects with its text, as a refused fetch does", async () => {
    window.__vemoraBridge = {
      call: () => Promise.reject(new TypeError("the calling page is not on the application's origin")),
    };
    await expect(invoke("cmd")).rejects.toBe("the calling page is not on the application's origin");
  });

  test("without its global (or with something else under its name), calls go to the scheme", async () => {
    const fetchMock = vi.fn(async () => answerWith("json", "7"));
    vi.stubGlobal("fetch", fetchMock);
    await expect(invoke("cmd")).resolves.toBe(7);
    (window as unknown as Record<string, unknown>).__vemoraBridge = { call: "not a function" };
    await expect(invoke("cmd")).resolves.toBe(7);
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});

describe("arguments", () => {
  test("bigints are written with every digit; other values as JSON.stringify writes them", () => {
    expect(argumentText({ start: 9223372036854775807n, end: 18446744073709551615n, list: [-5n] })).toBe(
      '{"start":9223372036854775807,"end":18446744073709551615,"list":[-5]}',
    );
    // A text that looks like the internal mark stays a text.
    expect(argumentText({ text: "\u0000abc:12", n: 1n })).toBe('{"text":"\\u0000abc:12","n":1}');
    expect(argumentText(undefined)).toBe("{}");
  });

  test("a header value outside visible ASCII is refused before anything is sent", async () => {
    const call = vi.fn<HostTransport["call"]>(async () => jsonAnswer(null));
    setHostTransport({ call });
    await expect(
      invoke("copy_file_to_clipboard", new Uint8Array(1), { headers: { "x-vemora-filename": "文件" } }),
    ).rejects.toMatch(/x-vemora-filename/);
    expect(call).not.toHaveBeenCalled();
  });
});

describe("a fake host through the seam", () => {
  function fakeHost(answers: Record<string, (request: HostRequest) => ReturnType<HostTransport["call"]>>) {
    const requests: HostRequest[] = [];
    setHostTransport({
      call: async (request) => {
        requests.push(request);
        const answer = answers[request.command];
        return answer ? answer(request) : errorAnswer(`command ${request.command} not found`);
      },
    });
    return requests;
  }

  test("answers and window operations go through the fake, and the page counts as hosted", async () => {
    expect(isDesktopHost()).toBe(false);
    const requests = fakeHost({
      is_focused: async () => jsonAnswer(true),
      minimize: async () => jsonAnswer(null),
      read_attachment_range: async () => rawAnswer(new Uint8Array([9])),
    });
    expect(isDesktopHost()).toBe(true);
    await expect(currentWindow.isFocused()).resolves.toBe(true);
    await expect(currentWindow.minimize()).resolves.toBeNull();
    expect(new Uint8Array(await invoke("read_attachment_range", { handle: "h", start: 0, end: 1 }))).toEqual(
      new Uint8Array([9]),
    );
    await expect(currentWindow.close()).rejects.toBe("command close not found");
    expect(requests.map((r) => r.command)).toEqual(["is_focused", "minimize", "read_attachment_range", "close"]);
  });

  test("events reach the handlers of their name until unlistened", async () => {
    let nextId = 1;
    const requests = fakeHost({
      listen: async () => jsonAnswer(nextId++),
      unlisten: async () => jsonAnswer(null),
    });
    const first: unknown[] = [];
    const focus: boolean[] = [];
    const stopFirst = await listen("message-notifications-updated", (payload) => first.push(payload));
    const stopThrowing = await listen("message-notifications-updated", () => {
      throw new Error("handler fault");
    });
    const stopFocus = await currentWindow.onFocusChanged((focused) => focus.push(focused));
    const consoleError = vi.spyOn(console, "error").mockImplementation(() => {});

    // The host's own entry point is the frozen receiver on the window.
    window.__vemoraHost!.receive("message-notifications-updated", [{ id: "n1" }]);
    deliverHostEvent("window-focus-changed", { focused: false });
    deliverHostEvent("unrelated", 1);
    expect(first).toEqual([[{ id: "n1" }]]);
    expect(focus).toEqual([false]);
    expect(consoleError).toHaveBeenCalledTimes(1);

    stopFirst();
    stopThrowing();
    stopFocus();
    deliverHostEvent("message-notifications-updated", "again");
    expect(first).toHaveLength(1);
    await vi.waitFor(() => expect(requests.filter((r) => r.command === "unlisten")).toHaveLength(3));
    expect(requests[0]!.body).toBe('{"event":"message-notifications-updated"}');
    expect(requests.find((r) => r.command === "unlisten")!.body).toBe(
      '{"event":"message-notifications-updated","id":1}',
    );
    expect(() => {
      (window as unknown as Record<string, unknown>).__vemoraHost = {};
    }).toThrow();
  });

  test("a refused subscription rejects with the host's text and registers nothing", async () => {
    fakeHost({ listen: async () => errorAnswer("command `listen` not allowed for this window") });
    const heard: unknown[] = [];
    await expect(listen("x", (p) => heard.push(p))).rejects.toBe("command `listen` not allowed for this window");
    deliverHostEvent("x", 1);
    expect(heard).toEqual([]);
  });
});
