/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The host compiles the same file, so the page and the host agree on the
// default service address and on the font hosts the security policy admits.
interface SharedBuildSettings {
  default_service_url: string;
  font_stylesheet_host: string;
  font_file_host: string;
}
const sharedSettings = JSON.parse(
  readFileSync(new URL("../manifest/settings.json", import.meta.url), "utf8"),
) as SharedBuildSettings;

// Fills the font hosts into the page document, where no script may run.
function fontHostsInPageDocument(settings: SharedBuildSettings): Plugin {
  return {
    name: "corvane-font-hosts",
    transformIndexHtml: {
      order: "pre",
      handler: (html) =>
        html
          .replaceAll("%FONT_STYLESHEET_HOST%", settings.font_stylesheet_host)
          .replaceAll("%FONT_FILE_HOST%", settings.font_file_host),
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), fontHostsInPageDocument(sharedSettings)],
  resolve: {
    alias: [
      { find: /^react-dom\/test-utils$/, replacement: "preact/test-utils" },
      { find: /^react-dom\/client$/, replacement: "preact/compat/client" },
      { find: /^react\/jsx-(dev-)?runtime$/, replacement: "preact/jsx-runtime" },
      { find: /^react(-dom)?$/, replacement: "preact/compat" },
    ],
  },
  define: {
    __DEFAULT_SERVICE_URL__: JSON.stringify(sharedSettings.default_service_url),
  },
  build: {
    // The host hashes every script file into the policy's "script-src" and
    // allows no inline script: no preload helper, no inlined polyfill.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    // The tests render with what ships: Preact, through its testing library.
    alias: [{ find: /^@testing-library\/react$/, replacement: fileURLToPath(new URL("src/test/testingLibrary.ts", import.meta.url)) }],
    server: { deps: { inline: [/@tanstack\/react-query/, /react-router/, /lucide-react/, /preact/] } },
    restoreMocks: true,
    unstubGlobals: true,
    projects: [
      {
        extends: true,
        resolve: { conditions: ["module", "browser", "development|production"] },
        test: {
          name: "page",
          environment: "jsdom",
          globals: true,
          include: ["src/**/*.test.{ts,tsx}"],
          setupFiles: ["src/test/setup.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "service",
          environment: "node",
          include: ["tests/service/**/*.test.ts"],
        },
      },
    ],
  },
});
