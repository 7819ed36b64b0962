// Copies the four fonts out of their packages under the names the page's
// style sheet uses; the build then adds its fingerprint to each name.
import { copyFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ici = dirname(fileURLToPath(import.meta.url));
const polices = [
  ['@fontsource-variable/fraunces/files/fraunces-latin-opsz-normal.woff2', 'Fraunces-Variable.woff2'],
  ['@fontsource-variable/ibm-plex-sans/files/ibm-plex-sans-latin-wght-normal.woff2', 'IBMPlexSans-Variable.woff2'],
  ['@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-400-normal.woff2', 'IBMPlexMono-Regular.woff2'],
  ['@fontsource/ibm-plex-mono/files/ibm-plex-mono-latin-500-normal.woff2', 'IBMPlexMono-Medium.woff2'],
];
const dossier = join(ici, 'src', 'polices');
mkdirSync(dossier, { recursive: true });
for (const [source, nom] of polices) copyFileSync(join(ici, 'node_modules', source), join(dossier, nom));
