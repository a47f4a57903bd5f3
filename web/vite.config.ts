/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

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
