/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { fileURLToPath } from "node:url";

const sourceDir = fileURLToPath(new URL("./src/", import.meta.url));
// The modules of these parts of the client do nothing when imported but make
// their values (the host's event receiver aside), so the modules of them that
// the sign-in page does not use stay out of its script.
const sideEffectFree = new RegExp(
  `^${sourceDir.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}(service|crypto|host(?!/events\\.ts$)|features/(transfer|lock|notifications))/`,
);

// Pages are served from the host's own asset origin (vemora://app/), so
// absolute asset paths resolve there as they do on a plain HTTP server.
export default defineConfig({
  base: "/",
  plugins: [react()],
  // The MP3 encoder runs as a module worker of its own.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    modulePreload: { polyfill: false },
    rolldownOptions: {
      treeshake: { moduleSideEffects: (id: string) => !sideEffectFree.test(id) || id.endsWith(".css") },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "eslint/**/*.test.ts"],
    setupFiles: ["./src/test-setup.ts"],
    restoreMocks: true,
    // Times are written in the local calendar: every run uses the same zone and locale.
    env: { TZ: "Asia/Shanghai", LANG: "zh_CN.UTF-8" },
  },
});
