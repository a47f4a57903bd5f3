// Makes file-key envelopes off the page's thread for a large group.
import { wrapForDevicesHere, type WrapAnswer, type WrapRequest } from "./fileCrypto";

self.onmessage = async (event: MessageEvent<WrapRequest>) => {
  let answer: WrapAnswer;
  try {
    answer = { envelopes: await wrapForDevicesHere(event.data.fileKey, event.data.devices) };
  } catch (error) {
    answer = { error: error instanceof Error ? error.message : String(error) };
  }
  self.postMessage(answer);
};
