// @vitest-environment node
import { describe, expect, test, vi } from "vitest";
import { DraftBook, isDuplicateAttachment } from "./drafts";
import { isFileCachedLocally, mimeFromFileName, toBlob } from "./fileBridge";

function native(name: string, size: number, fill = 1, extra: { error?: string } = {}) {
  return {
    name,
    size,
    type: mimeFromFileName(name),
    lastModified: 0,
    ...extra,
    release: vi.fn(),
    slice: (a: number, b: number) => ({ arrayBuffer: async () => new Uint8Array(b - a).fill(fill).buffer }),
  };
}

function book(services: Partial<ConstructorParameters<typeof DraftBook>[1]> = {}) {
  let urls = 0;
  const revoked: string[] = [];
  const b = new DraftBook(() => {}, {
    digest: async (f) => `${f.name}:${f.size}:${new Uint8Array(await f.slice(0, 1).arrayBuffer())[0]}`,
    toBlob: (f) => toBlob(f),
    createObjectURL: () => `blob:${++urls}`,
    revokeObjectURL: (u) => void revoked.push(u),
    randomUuid: () => `a${Math.random()}`,
    ...services,
  });
  return { b, revoked };
}

describe("attachment drafts", () => {
  test("the same file twice keeps one and says so; two different files of one name and size are both kept", async () => {
    const { b } = book();
    const first = native("a.bin", 10);
    await b.add("c", [first]);
    const again = native("a.bin", 10);
    await b.add("c", [again]);
    expect(b.get("c").attachments).toHaveLength(1);
    expect(b.get("c").notice).toBe("已添加该文件：a.bin");
    expect(again.release).toHaveBeenCalled();
    await b.add("c", [native("a.bin", 10, 2)]);
    expect(b.get("c").attachments).toHaveLength(2);
  });

  test("empty files and failed clipboard entries are refused with their texts and released", async () => {
    const { b } = book();
    const empty = native("e.txt", 0);
    await b.add("c", [empty]);
    expect(b.get("c").notice).toBe("请选择不超过 1.10 TB 的非空文件");
    expect(empty.release).toHaveBeenCalled();
    await b.add("c", [native("dir", 0, 1, { error: "暂不支持发送文件夹，请先压缩为文件" })]);
    expect(b.get("c").notice).toBe("暂不支持发送文件夹，请先压缩为文件");
    expect(b.get("c").checking).toBe(0);
  });

  test("an image of exactly 20 MiB gets a preview, one byte more none", async () => {
    const { b } = book({ toBlob: async () => new Blob([]) });
    await b.add("c", [native("p.png", 20 * 1024 * 1024), native("q.png", 20 * 1024 * 1024 + 1)]);
    const [p, q] = b.get("c").attachments;
    expect(p!.url).toBeDefined();
    expect(q!.url).toBeUndefined();
  });

  test("a draft taken while a check runs is never counted down: the new draft stays at 0 and the file is released", async () => {
    let finish!: () => void;
    const slow = new Promise<void>((r) => (finish = r));
    let finishPreview!: () => void;
    const slowPreview = new Promise<void>((r) => (finishPreview = r));
    const { b } = book({
      digest: async () => {
        await slow;
        return "d";
      },
      // The new draft's check holds at its preview until the old batch has ended.
      toBlob: async () => (await slowPreview, new Blob([])),
    });
    await b.add("c", [native("x.bin", 5)]);
    const late = native("x.bin", 5);
    const running = b.add("c", [late, native("y.bin", 5)]);
    expect(b.get("c").checking).toBe(2);
    b.take("c");
    expect(b.get("c").checking).toBe(0);
    // A new check in the new draft: the old batch ending must not count it down.
    const next = b.add("c", [native("z.png", 7)]);
    expect(b.get("c").checking).toBe(1);
    finish();
    await running;
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
    expect(b.get("c").checking).toBe(1);
    finishPreview();
    await next;
    expect(b.get("c").checking).toBe(0);
    expect(late.release).toHaveBeenCalled();
    expect(b.get("c").attachments.map((a) => a.source.name)).toEqual(["z.png"]);
  });

  test("while a check of the new draft waits behind an old batch, the count stays above 0", async () => {
    let finish!: () => void;
    const slow = new Promise<void>((r) => (finish = r));
    const { b } = book({ toBlob: async () => (await slow, new Blob([])) });
    const old = b.add("c", [native("a.png", 5)]);
    b.take("c");
    const fresh = b.add("c", [native("b.bin", 5)]);
    finish();
    await old;
    // The old batch ended: only the new draft's own check may count it down.
    expect(b.get("c").checking).toBe(1);
    await fresh;
    expect(b.get("c").checking).toBe(0);
  });

  test("removing an attachment revokes its preview and releases its source", async () => {
    const { b, revoked } = book({ toBlob: async () => new Blob([]) });
    const pic = native("p.png", 5);
    await b.add("c", [pic]);
    b.remove("c", b.get("c").attachments[0]!.id);
    expect(pic.release).toHaveBeenCalled();
    expect(revoked).toHaveLength(1);
    expect(b.get("c").attachments).toEqual([]);
  });

  test("a duplicate needs the same name and size before anything is read", async () => {
    const digest = vi.fn(async () => "x");
    expect(await isDuplicateAttachment(native("a", 1), [native("a", 2), native("b", 1)], digest)).toBe(false);
    expect(digest).not.toHaveBeenCalled();
  });
});

describe("file bridge", () => {
  test.each([
    ["x.PNG", "image/png"],
    ["a.tar.gz", "application/octet-stream"],
    ["png", "image/png"],
    ["", "application/octet-stream"],
    ["v.mp3", "audio/mpeg"],
  ])("%s is %s", (name, type) => expect(mimeFromFileName(name)).toBe(type));

  test("outside the desktop host no stored download is asked for", async () => {
    expect(await isFileCachedLocally("u", "f")).toBe(false);
  });

  test("toBlob of a pasted file of 10 MiB reads three windows, one after the other", async () => {
    const windows: [number, number][] = [];
    let open = 0;
    const source = {
      ...native("big.bin", 10 * 1024 * 1024),
      slice: (a: number, b: number) => ({
        arrayBuffer: async () => {
          expect(open).toBe(0);
          open += 1;
          windows.push([a, b]);
          await new Promise((r) => setTimeout(r, 1));
          open -= 1;
          return new ArrayBuffer(b - a);
        },
      }),
    };
    const blob = await toBlob(source);
    expect(windows).toEqual([
      [0, 4194304],
      [4194304, 8388608],
      [8388608, 10485760],
    ]);
    expect(blob.size).toBe(10485760);
  });
});
