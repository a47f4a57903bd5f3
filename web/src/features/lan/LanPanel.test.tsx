import { afterEach, describe, expect, test, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { LanDevice } from "../../service";
import { LanPanel, type LanPanelService } from "./LanPanel";
import { LanTransferEngine } from "./lanTransfer";
import { FakeNetwork, FakeRelay, FakeStorage, signalEvent } from "./testing/lanTestDoubles";
import { lanTexts } from "./texts";

const texts = lanTexts.panel;

const devices: LanDevice[] = [
  { deviceId: "dev-b", name: "书房电脑", displayName: "林舟", platform: "LINUX" },
  { deviceId: "dev-c", name: "浏览器", displayName: "林舟", platform: "WEB" },
  { deviceId: "dev-d", name: "手机", displayName: "林舟", platform: "ANDROID" },
];

function engineWith(options: { peers?: boolean; storage?: boolean } = {}) {
  const relay = new FakeRelay();
  relay.deliver = false;
  const network = new FakeNetwork();
  let n = 0;
  const engine = new LanTransferEngine({
    createPeer: options.peers === false ? null : network.createPeer,
    storage: options.storage === false ? null : new FakeStorage(),
    newId: () => `t${++n}`,
  });
  engine.attachSocket(relay.socketFor("dev-a", engine));
  return { engine, relay };
}

function serviceWith(list: LanDevice[] = devices, visible = true) {
  const service: LanPanelService & { presence: number; fetches: number } = {
    presence: 0,
    fetches: 0,
    announcePresence: async () => {
      service.presence += 1;
      return visible;
    },
    fetchDevices: async () => {
      service.fetches += 1;
      return list;
    },
  };
  return service;
}

async function flush() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

const tile = () => screen.getByRole("button", { name: new RegExp(texts.chooseFiles) });

afterEach(() => {
  vi.useRealTimers();
});

describe("the local-network panel", () => {
  test("without a connection: a waiting notice, no devices, and a disabled tile", async () => {
    const { engine, relay } = engineWith();
    const service = serviceWith();
    render(<LanPanel online={false} onBack={() => {}} engine={engine} service={service} />);
    await flush();
    expect(screen.getByRole("dialog", { name: texts.title })).toBeTruthy();
    expect(screen.getByText(texts.waitingForServer)).toBeTruthy();
    expect(screen.getByText(texts.noDevices)).toBeTruthy();
    expect(screen.getByText(texts.noDevicesOffline)).toBeTruthy();
    expect(within(tile()).getByText(texts.needServer)).toBeTruthy();
    expect((tile() as HTMLButtonElement).disabled).toBe(true);
    expect(service.presence).toBe(0);
    expect(relay.log.at(-1)).toMatchObject({ kind: "presence", payload: "hidden" });
    expect(screen.queryByText(texts.unsupported)).toBeNull();
  });

  test("online: devices are listed with their icon by platform, and choosing one enables the tile", async () => {
    const { engine, relay } = engineWith();
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    expect(relay.log.at(-1)).toMatchObject({ kind: "presence", payload: "visible" });
    expect(within(tile()).getByText(texts.needDevice)).toBeTruthy();
    expect((tile() as HTMLButtonElement).disabled).toBe(true);
    const row = screen.getByRole("button", { name: /书房电脑/ });
    expect(within(row).getByText("林舟 · LINUX")).toBeTruthy();
    const icon = (name: RegExp) => screen.getByRole("button", { name }).querySelector("svg")!.getAttribute("class");
    expect(icon(/书房电脑/)).toContain("lucide-laptop");
    expect(icon(/浏览器/)).toContain("lucide-monitor");
    expect(icon(/手机/)).toContain("lucide-smartphone");
    fireEvent.click(row);
    expect(row.getAttribute("aria-pressed")).toBe("true");
    expect(within(tile()).getByText("发送给 林舟 · LINUX")).toBeTruthy();
    expect((tile() as HTMLButtonElement).disabled).toBe(false);
  });

  test("a refused presence sets the error line without fetching; the refresh repeats every 5 s", async () => {
    vi.useFakeTimers();
    const { engine } = engineWith();
    const service = serviceWith(devices, false);
    render(<LanPanel online onBack={() => {}} engine={engine} service={service} />);
    await flush();
    expect(screen.getByText(texts.devicesFailed)).toBeTruthy();
    expect(service.fetches).toBe(0);
    await act(async () => {
      vi.advanceTimersByTime(5_000);
    });
    await flush();
    expect(service.presence).toBe(2);
  });

  test("a refresh still waiting is not doubled, and going offline meanwhile turns visibility off at once", async () => {
    vi.useFakeTimers();
    const { engine, relay } = engineWith();
    let calls = 0;
    const service: LanPanelService = {
      announcePresence: () => {
        calls += 1;
        return new Promise<boolean>(() => {});
      },
      fetchDevices: async () => devices,
    };
    const view = render(<LanPanel online onBack={() => {}} engine={engine} service={service} />);
    await flush();
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(calls).toBe(1);
    expect(relay.log.at(-1)).toMatchObject({ kind: "presence", payload: "visible" });
    view.rerender(<LanPanel online={false} onBack={() => {}} engine={engine} service={service} />);
    await flush();
    expect(relay.log.at(-1)).toMatchObject({ kind: "presence", payload: "hidden" });
    expect(screen.getByText(texts.waitingForServer)).toBeTruthy();
  });

  test("three chosen files are offered in order; the second refused stops the third and shows why", async () => {
    const { engine } = engineWith();
    engine.setVisible(true);
    for (let i = 0; i < 3; i++) await engine.send(new File(["x"], `busy${i}`), "dev-b");
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: /书房电脑/ }));
    const input = screen.getByLabelText(texts.chooseFiles, { selector: "input" }) as HTMLInputElement;
    const files = ["one.txt", "two.txt", "three.txt"].map((name) => new File(["abc"], name));
    await act(async () => {
      fireEvent.change(input, { target: { files } });
    });
    await flush();
    expect(engine.list().map((r) => r.filename)).toEqual(["busy0", "busy1", "busy2", "one.txt"]);
    expect(screen.getByText(lanTexts.tooMany)).toBeTruthy();
    expect(input.value).toBe("");
  });

  test("a task card shows direction, device, progress and actions by state", async () => {
    const { engine } = engineWith();
    engine.setVisible(true);
    engine.handleSignal(
      signalEvent({
        targetDeviceId: "dev-a",
        senderDeviceId: "dev-gone",
        transferId: "in1",
        kind: "offer",
        payload: JSON.stringify({ sdp: "s", offer: { name: "照片.jpg", size: 2_000_000, mime: "image/jpeg" } }),
      }),
    );
    await engine.send(new File(["hello"], "out.txt"), "dev-b");
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    const list = screen.getByRole("list", { name: texts.tasksLabel });
    const incoming = within(list).getByRole("listitem", { name: "照片.jpg" });
    expect(within(incoming).getByText(`${texts.incoming} · ${texts.otherDevice}`)).toBeTruthy();
    expect(within(incoming).getByRole("button", { name: texts.accept })).toBeTruthy();
    expect(within(incoming).getByRole("button", { name: texts.reject })).toBeTruthy();
    expect(within(incoming).getByText("等待接收 · 0.00 KB / 2.00 MB")).toBeTruthy();
    const outgoing = within(list).getByRole("listitem", { name: "out.txt" });
    expect(within(outgoing).getByText(`${texts.outgoing} · 书房电脑`)).toBeTruthy();
    expect(within(outgoing).getByRole("button", { name: texts.cancel })).toBeTruthy();
    expect(outgoing.querySelector("progress")).toBeTruthy();

    // Speed shows only while bytes are moving.
    act(() => engine.update("in1", { status: "传输中", transferred: 1_000_000, speed: 250_000 }));
    expect(within(incoming).getByText("传输中 · 1.00 MB / 2.00 MB · 250 KB/s")).toBeTruthy();

    act(() => engine.cancel("in1"));
    expect(within(incoming).queryByRole("button", { name: texts.reject })).toBeNull();
    expect(incoming.querySelector("progress")).toBeNull();
    expect(incoming.querySelector(".lucide-circle-x")).toBeTruthy();
    expect(within(incoming).getByText("已取消 · 1.00 MB / 2.00 MB")).toBeTruthy();
    fireEvent.click(within(incoming).getByRole("button", { name: texts.discard }));
    expect(within(list).queryByRole("listitem", { name: "照片.jpg" })).toBeNull();
  });

  test("a finished download offers saving with its hint", async () => {
    const { engine } = engineWith();
    engine.setVisible(true);
    engine.handleSignal(
      signalEvent({
        targetDeviceId: "dev-a",
        senderDeviceId: "dev-b",
        transferId: "in1",
        kind: "offer",
        payload: JSON.stringify({ sdp: "s", offer: { name: "a.bin", size: 3, mime: "" } }),
      }),
    );
    const save = vi.fn(async () => {});
    engine.update("in1", { status: "已完成", accept: undefined, save, transferred: 3 });
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: texts.save }));
    expect(save).toHaveBeenCalledOnce();
    expect(screen.getByText(texts.savedHint)).toBeTruthy();
    expect(document.querySelector(".lucide-circle-check")).toBeTruthy();
  });

  test.each([
    [true, "已保存到下载文件夹：a (1).bin", "status"],
    [false, "保存到本机失败，请检查下载文件夹的剩余空间后重试", "alert"],
  ])("how a save ended shows on its card (stored: %s)", async (ok, text, role) => {
    const { engine } = engineWith();
    engine.setVisible(true);
    engine.handleSignal(
      signalEvent({
        targetDeviceId: "dev-a",
        senderDeviceId: "dev-b",
        transferId: "in1",
        kind: "offer",
        payload: JSON.stringify({ sdp: "s", offer: { name: "a.bin", size: 3, mime: "" } }),
      }),
    );
    engine.update("in1", { status: "已完成", accept: undefined, save: async () => {}, saved: { ok, text } });
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    const card = screen.getByRole("listitem", { name: "a.bin" });
    expect(within(card).getByRole(role).textContent).toBe(text);
  });

  test("a window without peer connections says so", async () => {
    const { engine } = engineWith({ peers: false });
    render(<LanPanel online onBack={() => {}} engine={engine} service={serviceWith()} />);
    await flush();
    expect(screen.getByText(texts.unsupported)).toBeTruthy();
  });

  test("the page's own engine in a browser window without RTCPeerConnection says so", async () => {
    expect((globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection).toBeUndefined();
    render(<LanPanel online={false} onBack={() => {}} service={serviceWith()} />);
    await flush();
    expect(screen.getByText(texts.unsupported)).toBeTruthy();
  });

  test("closing calls onBack", async () => {
    const { engine } = engineWith();
    const onBack = vi.fn();
    render(<LanPanel online={false} onBack={onBack} engine={engine} service={serviceWith()} />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: `关闭${texts.title}`, hidden: true }));
    expect(onBack).toHaveBeenCalledOnce();
  });
});
