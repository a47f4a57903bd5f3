/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Base address of the messaging service, fixed when the client is built. */
  readonly VITE_VEMORA_API_BASE?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
