// The recorder library's engines register themselves on the library when loaded.
declare module "recorder-core/src/engine/mp3.js";
declare module "recorder-core/src/engine/mp3-engine.js";
declare module "recorder-core/src/engine/wav.js";
