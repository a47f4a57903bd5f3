import { bytesToBase64Url, newBlake3 } from "../../crypto";
import { fileChunkSize, type FileLike } from "./fileBridge";

const memo = new WeakMap<object, Promise<string>>();

const pause = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/**
 * BLAKE3 of a whole file, read window by window with a turn of the event loop
 * between windows. Memoised per file object; a failure is forgotten so the
 * next call reads again.
 */
export function fileDigest(file: FileLike): Promise<string> {
  const held = memo.get(file);
  if (held) return held;
  const running = (async () => {
    const hasher = newBlake3();
    for (let start = 0; start < file.size; start += fileChunkSize) {
      const end = Math.min(file.size, start + fileChunkSize);
      hasher.update(new Uint8Array(await file.slice(start, end).arrayBuffer()));
      await pause();
    }
    return bytesToBase64Url(hasher.digest());
  })();
  memo.set(file, running);
  running.catch(() => {
    if (memo.get(file) === running) memo.delete(file);
  });
  return running;
}
