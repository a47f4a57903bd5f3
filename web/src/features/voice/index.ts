// Voice messages: the recorder, the MP3 worker and the voice input control.
export { VoiceInput, type VoiceInputProps, type VoicePhase, type RecorderLike } from "./VoiceInput";
export {
  VoiceRecorder,
  microphoneErrorText,
  encodingTimeLimitMs,
  type VoiceRecording,
  type VoiceRecorderEvents,
  type VoiceRecorderDeps,
} from "./VoiceRecorder";
