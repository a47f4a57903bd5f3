import { describe, expect, test } from "vitest";
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { MessageFile } from "../../service";
import { BlobCache } from "./blobCache";
import { DownloadSessionStore } from "./downloadStores";
import { Downloader } from "./downloader";
import { FileMessage } from "./FileMessage";
import { TransferRegistry } from "./registry";
import { memoryStorage } from "./testing/memoryStorage";

const auth = { sessionId: "s1", deviceId: "d1", user: { id: "u1" } };

/** A picture already stored on this computer, whose save fails with `saveError`. */
function picture(saveError: string) {
  const file = {
    id: "f1",
    conversationId: "c1",
    filename: "Screenshot 2025-01-01 10:30:00.png",
    size: "4",
    mime: "image/png",
    voiceDurationMs: 0,
  } as MessageFile;
  const storage = memoryStorage();
  const downloader = new Downloader({
    blobCache: new BlobCache(),
    registry: new TransferRegistry(),
    sessions: new DownloadSessionStore(() => storage),
    isFileCachedLocally: async () => true,
    readDownloadedFile: async () => new Uint8Array([1, 2, 3, 4]).buffer,
  });
  const actions: string[] = [];
  render(
    <FileMessage
      file={file}
      auth={auth}
      services={{
        downloader,
        isFileCachedLocally: async () => true,
        storeDownloadedFile: async () => undefined,
        runDownloadedFileAction: async (verb) => {
          actions.push(verb);
          if (verb === "save") throw saveError;
          return null;
        },
        markBusy: () => () => {},
        createObjectURL: () => "blob:preview",
        revokeObjectURL: () => {},
        inDesktopHost: () => true,
      }}
    />,
  );
  return { file, actions };
}

describe("file message", () => {
  test("a failed save from the picture preview is shown in the preview itself", async () => {
    const { file, actions } = picture("文件保存失败，请检查磁盘空间和权限");
    fireEvent.click(await screen.findByRole("button", { name: `查看${file.filename}` }));
    const preview = await screen.findByRole("dialog", { name: file.filename });
    fireEvent.click(within(preview).getByRole("button", { name: "另存为" }));
    await within(preview).findByText("文件保存失败，请检查磁盘空间和权限");
    expect(actions).toEqual(["save"]);
    // Closed, the card keeps showing what went wrong.
    expect(screen.getAllByText("文件保存失败，请检查磁盘空间和权限").length).toBeGreaterThan(0);
  });

  test("a picture that does not decode shows the card's failure line instead of a broken picture", async () => {
    picture("");
    const inline = await waitFor(() => {
      const img = document.querySelector<HTMLImageElement>("img.file-preview");
      expect(img).not.toBeNull();
      return img!;
    });
    fireEvent.error(inline);
    expect(await screen.findByText("当前格式无法预览，可以另存后使用其他应用打开。")).toBeTruthy();
    expect(document.querySelector("img.file-preview")).toBeNull();
  });
});
