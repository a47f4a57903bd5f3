// The MP3-encoding worker: one per recording, started as a module worker.
import Recorder from "recorder-core";
import "recorder-core/src/engine/mp3.js";
import "recorder-core/src/engine/mp3-engine.js";
import { tameRecorderCore } from "./recorderCore";
import { createMp3Encoder, type EncoderAnswer } from "./mp3Encoder";

interface WorkerScope {
  postMessage(message: EncoderAnswer): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

const scope = self as unknown as WorkerScope;
const handle = createMp3Encoder(tameRecorderCore(Recorder), (answer) => scope.postMessage(answer));
scope.onmessage = (event) => handle(event.data);
