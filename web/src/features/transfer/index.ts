// File transfer: the native file bridge, the transfer registry, uploads, downloads and the file card, attachment drafts, voice playback.
export {};
