// Reads the conversation list's answers off the page's thread: the page gets
// back only the records that changed since the answer before.
import { ListFingerprints, type ListWorkerMessage } from "./listFingerprints";

const prints = new ListFingerprints();
const decoder = new TextDecoder();

self.onmessage = (event: MessageEvent<ListWorkerMessage>) => {
  const message = event.data;
  if ("forget" in message) prints.forget();
  else self.postMessage(prints.diff(decoder.decode(message.bytes)));
};
