/// <reference types="vitest/config" />
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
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
  plugins: [tailwindcss(), fontHostsInPageDocument(sharedSettings)],
  // The page renders with Preact through its React layer: the sources keep
  // the React API and its types, the script carries a fraction of the size.
  // The JSX compiles as the TypeScript configuration says ("react-jsx"); with
  // no React to refresh, an edited component reloads the page in development.
  resolve: {
    alias: [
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
      // "use client" marks modules for server rendering, which the page has none of.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      output: {
        entryFileNames: "assets/index-[hash].js",
        chunkFileNames: "assets/index-[hash].js",
        assetFileNames: "assets/index-[hash][extname]",
      },
    },
  },
  test: {
    // The tests render with what ships: Preact, through its testing library.
    alias: [{ find: /^@testing-library\/react$/, replacement: fileURLToPath(new URL("src/testing/testingLibrary.ts", import.meta.url)) }],
    // Libraries that import "react" go through the aliases above only when
    // the test runner loads them itself; Node would load React.
    server: { deps: { inline: [/@tanstack\/react-query/, /react-router/, /lucide-react/, /preact/] } },
    // The icon library's modules come as one file: loaded one by one in every
    // test file, its icons cost seconds each.
    deps: { optimizer: { client: { enabled: true, include: ["lucide-react"] } } },
    restoreMocks: true,
    unstubGlobals: true,
    // Limits no test is about: far above what a test and its waits take on a
    // busy two-core machine, and every wait still ends on what it waits for.
    testTimeout: 60_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 20_000 } },
    projects: [
      {
        extends: true,
        // The page build's conditions: the test runner's own leave out "module",
        // and the router would come in its CommonJS build, which Node loads.
        resolve: { conditions: ["module", "browser", "development|production"] },
        test: {
          name: "page",
          environment: "jsdom",
          globals: true,
          include: ["src/**/*.test.{ts,tsx}"],
          setupFiles: ["src/testing/setup.ts"],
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
