// WebdriverIO against WebKitWebDriver driving the program's test build. One program per test
// file: each worker opens its own session, and WebKitWebDriver starts the binary for it.
// Started by run.sh, which sets up the environment these settings read.
import { appendFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BUNDLE_ID, env } from './support/env.js';
import { deleteKeyringEntries, keyringRunning } from './support/keyring.js';
import { startWatcher, stopWatcher } from './support/watcher.js';

// Test files whose program starts under another locale than the harness's C.UTF-8.
const PROGRAM_LOCALES = { 'records.e2e.js': 'C' };

// WebKitWebDriver starts the binary with its own environment: a locale of its own is set by a
// script that runs the binary under it.
function binaryUnderLocale(locale) {
  if (!locale) return env.binary;
  const script = path.join(env.tmp, `program-${locale}`);
  writeFileSync(script, `#!/bin/sh\nLANG=${locale} LC_ALL=${locale} exec "${env.binary}" "$@"\n`, { mode: 0o755 });
  return script;
}

export const config = {
  runner: 'local',
  hostname: '127.0.0.1',
  port: env.driverPort,
  path: '/',
  specs: ['./specs/**/*.e2e.js'],
  maxInstances: 1,
  capabilities: [
    {
      // WebKitWebDriver speaks classic WebDriver only.
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary: env.binary, args: ['--automation'] },
      timeouts: { script: 20000, pageLoad: 20000, implicit: 0 },
    },
  ],
  logLevel: 'warn',
  bail: 0,
  // A test file whose program or dialog stalls under a loaded machine gets one fresh program more.
  specFileRetries: 1,
  waitforTimeout: 10000,
  waitforInterval: 50,
  connectionRetryTimeout: 30000,
  connectionRetryCount: 1,
  framework: 'mocha',
  reporters: ['spec'],
  mochaOpts: { ui: 'bdd', timeout: 60000 },
  // The watcher is up before the program starts, so the tray registers at once; and every
  // program starts as on its first run, signed out and in Swedish, whatever the test file
  // before it left in the keyring or in the web view's local storage.
  async beforeSession(_config, capabilities, specs) {
    const names = specs.map((spec) => path.basename(spec.startsWith('file:') ? fileURLToPath(spec) : spec));
    appendFileSync(env.driverLog, `=== program output for ${names.join(', ')}\n`);
    const locale = names.map((name) => PROGRAM_LOCALES[name]).find(Boolean);
    capabilities['webkitgtk:browserOptions'].binary = binaryUnderLocale(locale);
    if (await keyringRunning()) await deleteKeyringEntries({ service: BUNDLE_ID });
    rmSync(env.dataDir(), { recursive: true, force: true });
    await startWatcher();
  },
  async afterSession() {
    await stopWatcher();
  },
};
