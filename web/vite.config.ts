// One multi-page build: the six pages of the application windows share
// chunks of common modules and one style sheet; each locale's texts are a
// chunk of their own, loaded on demand, and each page starts with the part of
// its locale's texts that its own code names (tools/page-texts.ts). The "gallery" mode adds the
// UI-kit gallery page that only the browser tests open; it never reaches the
// application's page table.
import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { pageTexts } from "./tools/page-texts";

const root = import.meta.dirname;
// Entry name → page. The bar page's entry is "main", like its window.
const pages: Record<string, string> = {
  main: "index.html",
  login: "login.html",
  settings: "settings.html",
  sala: "sala.html",
  agenda: "agenda.html",
  captions: "captions.html",
};

export default defineConfig(({ mode }) => {
  const input: Record<string, string> = {};
  for (const [name, file] of Object.entries(pages)) input[name] = resolve(root, file);
  if (mode === "gallery") {
    input.gallery = resolve(root, "tests/gallery/gallery.html");
    input.probe = resolve(root, "tests/gallery/probe.html");
    input.lab = resolve(root, "tests/gallery/lab.html");
    input.backend = resolve(root, "tests/gallery/backend.html");
    input.soundcheck = resolve(root, "tests/gallery/soundcheck.html");
  }
  return {
    root,
    base: "/",
    plugins: [react(), tailwindcss(), pageTexts(resolve(root, "src"))],
    server: { host: "localhost", port: 1420, strictPort: true },
    build: {
      outDir: resolve(root, "dist"),
      emptyOutDir: true,
      sourcemap: false,
      manifest: false,
      target: "es2022",
      // Every file comes from the embedded table: nothing is inlined as a data
      // address, so each asset is one entry of it.
      assetsInlineLimit: 0,
      // The web view preloads modules itself; the polyfill would only add
      // code to every page's first load.
      modulePreload: { polyfill: false },
      chunkSizeWarningLimit: 4096,
      rollupOptions: {
        input,
        treeshake: {
          moduleSideEffects: (id: string) => !/\/src\/.+\/index\.ts$/.test(id),
        },
        output: {
          // The text files of one locale, from every texts/ folder, travel as
          // one chunk that a page loads only when it shows that locale.
          manualChunks(id: string) {
            const m = /\/src\/.+\/texts\/([A-Za-z-]+)\.ts$/.exec(id);
            return m ? `texts-${m[1]}` : undefined;
          },
        },
      },
    },
  };
});
