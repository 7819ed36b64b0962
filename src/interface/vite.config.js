import { defineConfig } from 'vite';

// The built page is embedded into the program; IVOREL_DIST names the output
// folder (the build folder), "dist" beside this file otherwise.
export default defineConfig({
  base: '/',
  build: {
    outDir: process.env.IVOREL_DIST || 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: false,
    sourcemap: false,
  },
});
