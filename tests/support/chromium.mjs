// Debian's chromium, headless, as the browser tests drive it through playwright-core.
import { accessSync, constants } from 'node:fs';
import path from 'node:path';

// What the probe of this machine found chromium needs on a closed network.
export const CHROMIUM_FLAGS = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];

// The browser the user has: a setting, or chromium on PATH.
export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const directory of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(directory, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch { /* not here */ }
    }
  }
  throw new Error('chromium is not on PATH (scripts/ensure-packages.sh installs Debian\'s chromium), nor set in CHROMIUM');
}

// A setting the test's CMake entry puts in the environment.
export function setting(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the test's CMake entry sets it)`);
  return value;
}
