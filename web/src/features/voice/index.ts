// Voice messages: the recorder, the MP3 worker and the voice input control.
export {};
