// WebdriverIO against WebKitWebDriver driving the program's test build. One program per test
// file: each worker opens its own session, and WebKitWebDriver starts the binary for it.
// Started by run.sh, which sets up the environment these settings read.
import { appendFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BUNDLE_ID, env } from './support/env.js';
import { deleteKeyringEntries, keyringRunning } from './support/keyring.js';
import { startKdeStack, stopKdeStack } from './support/kde.js';
import { startPortal, stopPortal } from './support/portal.js';
import { startWatcher, stopWatcher } from './support/watcher.js';

// Test files whose program starts with an environment of its own: as on a Wayland session (the
// display stays the test's X server, with the test desktop portal on the bus before it), or under
// another locale than the harness's C.UTF-8.
const PROGRAM_ENVIRONMENTS = {
  'portal.e2e.js': { XDG_SESSION_TYPE: 'wayland' },
  'records.e2e.js': { LANG: 'C', LC_ALL: 'C' },
  // Memory the sanitizer holds back after it is freed would read as memory the program keeps.
  'tray-bus.e2e.js': { ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0:quarantine_size_mb=0' },
  // ...and pages it keeps freed for a while, which the release build's allocator is told to return.
  'tray-peer.e2e.js': {
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0:quarantine_size_mb=0:allocator_release_to_os_interval_ms=500',
  },
  // The credential store's bounds, shortened so that a test can wait them out.
  'credential-bounds.e2e.js': { TIDVARA_TEST_STORE_TIMEOUT_MS: '4000', TIDVARA_TEST_STORE_PROMPT_TIMEOUT_MS: '10000' },
};
const PORTAL_SPECS = ['portal.e2e.js'];
// Test files whose program runs on the KDE portal stack's Wayland session (support/kde.js), whose
// displays are known only once it runs.
const KDE_SPECS = ['kde-portal.e2e.js'];

// WebKitWebDriver starts the binary with its own environment: a script runs the binary with the
// file's variables set.
function binaryWith(name, variables) {
  if (!variables) return env.binary;
  const script = path.join(env.tmp, `program-${name}`);
  const assignments = Object.entries(variables).map(([key, value]) => `${key}=${value}`).join(' ');
  writeFileSync(script, `#!/bin/sh\n${assignments} exec "${env.binary}" "$@"\n`, { mode: 0o755 });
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
    if (await keyringRunning()) await deleteKeyringEntries({ service: BUNDLE_ID });
    rmSync(env.dataDir(), { recursive: true, force: true });
    await startWatcher();
    if (names.some((name) => PORTAL_SPECS.includes(name))) await startPortal();
    const kde = names.find((name) => KDE_SPECS.includes(name));
    const own = kde ?? names.find((name) => PROGRAM_ENVIRONMENTS[name]);
    const variables = kde ? (await startKdeStack()).programEnv : PROGRAM_ENVIRONMENTS[own];
    capabilities['webkitgtk:browserOptions'].binary = binaryWith(own, variables);
  },
  async afterSession() {
    await stopPortal();
    await stopKdeStack();
    await stopWatcher();
  },
};
